#pragma once

/// @file
/// What the configuration says about the arm as a whole.

#include <cstdint>
#include <string>
#include <vector>

/// The "[ORVANE]" "[GENERAL]" entries.
struct GeneralDescription {
    std::uint8_t addr = 0;  ///< kept; no operation uses it
    std::string modelName;  ///< selects the kinematics model; at most 254 characters
};

/// The arm's motors by slave ID.
struct MotorGroup {
    std::int16_t count = 0;              ///< number of motors
    std::vector<std::uint8_t> slaveIds;  ///< count entries, in motor order
};

/// One sensor controller's "[SCT[i]]" entries.
struct SensorControllerDescription {
    std::uint8_t ctrlID = 0;      ///< the controller's bus ID
    std::int16_t sens_res = 0;    ///< bits; 12 selects the 0xC5 read command
    std::int16_t sens_count = 0;  ///< values kept, 0 to 16
};

/// The arm's sensor controllers.
struct SensorControllerGroup {
    std::int16_t count = 0;                                 ///< number of controllers
    std::vector<SensorControllerDescription> descriptions;  ///< count entries
};

/// Segment lengths in the configuration's own unit, never scaled.
struct EffectorDescription {
    double segment1 = 0.0;  ///< first segment, from the base
    double segment2 = 0.0;  ///< second segment
    double segment3 = 0.0;  ///< third segment
    double segment4 = 0.0;  ///< fourth segment
};
