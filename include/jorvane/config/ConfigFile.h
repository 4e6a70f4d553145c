#pragma once

/// @file
/// The reader of the arm's configuration file.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <string>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/Descriptions.h"
#include "jorvane/robot/MotorRecords.h"

namespace jorvane {
/// Configurations are a few KiB; a larger file is refused before reading.
constexpr std::size_t kMaxConfigFileSize = std::size_t{1} << 20;
}  // namespace jorvane

/// The configuration gives angles in degrees; the library works in radians.
using ZVK::kRadiansPerDegree;

/// The five "[INIT]" values of a motor, angles still in degrees.
struct MotorInit {
    std::int32_t encodersPerCycle = 0;   ///< counts per turn, not 0
    std::int32_t encoderOffset = 0;      ///< counts at angleOffset; one end of the range
    std::int32_t rotationDirection = 1;  ///< +1 for "DIR_POSITIVE", else -1
    double angleOffset = 0.0;            ///< degrees
    double angleRange = 0.0;             ///< degrees
};

/// The arm's text configuration file: entries fetched by section, subsection
/// and key. Every lookup reads from the start of the file. Its errors carry
/// the file's name and the line they concern.
class ConfigFile {
public:
    /// Opens a file; good() tells whether that worked.
    /// @throw ConfigFileOpenException, before reading anything, for a folder,
    ///        a FIFO, a device or a file over jorvane::kMaxConfigFileSize
    explicit ConfigFile(const std::string& fileName);
    /// Reads a caller's stream (borrowed), for tests and tools; name is the
    /// file named in errors.
    explicit ConfigFile(std::istream& stream, std::string name = {});

    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    /// True while the file or stream is open and readable.
    bool good() const;
    /// Closes a file the object opened; a caller's stream is left alone.
    void close();
    /// The file's name as given; empty for an unnamed stream.
    const std::string& name() const noexcept;

    /// The entry's value into out, zero-terminated; never writes more than
    /// outLength bytes.
    /// @throw ConfigFileStateException, ConfigFileSectionNotFoundException,
    ///        ConfigFileSubsectionNotFoundException, ConfigFileEntryNotFoundException,
    ///        ConfigFileSyntaxErrorException
    void getValue(char* out, std::size_t outLength, const char* section, const char* subsection,
                  const char* key);

    /// @name Record readers
    /// Each throws what getValue throws, and ConfigFileSyntaxErrorException
    /// for a value the arm cannot use.
    /// @{

    /// The "[ENDEFFECTOR]" segment lengths.
    EffectorDescription readEffector();
    /// "sctcnt" and every "[SCT[i]]" controller.
    SensorControllerGroup readSensorControllerGroup();
    /// "motcnt" and every motor's "slvID".
    MotorGroup readMotorGroup();
    /// "addr" and "modelName".
    GeneralDescription readGeneral();
    /// Motor motor's "[INIT]" geometry.
    MotorInit readMotorInit(int motor);
    /// Motor motor's "[CALIBRATION]" entries; calibrated stays false.
    MotorCalibration readMotorCalibration(int motor);
    /// Motor motor's "[DYNAMIC]" limits.
    MotorDyl readMotorDynamic(int motor);
    /// Motor motor's "[STATIC]" controller parameters.
    MotorScp readMotorStatic(int motor);
    /// The "[GRIPPER]" entries.
    void readGripper(bool& isPresent, std::int32_t& openEncoders, std::int32_t& closeEncoders);
    /// @}

private:
    class Subsection;
    struct EntryLine {
        std::string text;  ///< as read, carriage return cut off
        int number = 0;    ///< 1-based
    };

    /// The matching entry line.
    EntryLine findEntryLine(const char* section, const char* subsection, const char* key);
    /// Reads the next line into line; false at the end or for an overlong line.
    bool readLine(std::string& line);
    /// The value of an entry line.
    /// @throw ConfigFileSyntaxErrorException for a malformed line
    std::string valueOf(const EntryLine& entry) const;

    std::ifstream file_;
    std::istream& stream_;
    std::string name_;
    int lineNumber_ = 0;  ///< of the line read last
};
