#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the configuration says about the arm as a whole.

struct GeneralDescription {
    std::uint8_t addr = 0;  // kept; no operation uses it
    std::string modelName;  // selects the kinematics model; at most 254 characters
};

struct MotorGroup {
    std::int16_t count = 0;
    std::vector<std::uint8_t> slaveIds;  // count entries, in motor order
};

struct SensorControllerDescription {
    std::uint8_t ctrlID = 0;
    std::int16_t sens_res = 0;    // bits; 12 selects the 0xC5 read command
    std::int16_t sens_count = 0;  // 0 to 16
};

struct SensorControllerGroup {
    std::int16_t count = 0;
    std::vector<SensorControllerDescription> descriptions;  // count entries
};

// Segment lengths in the configuration's own unit, never scaled.
struct EffectorDescription {
    double segment1 = 0.0;
    double segment2 = 0.0;
    double segment3 = 0.0;
    double segment4 = 0.0;
};
