#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <string>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/Descriptions.h"
#include "jorvane/robot/MotorRecords.h"

// The configuration gives angles in degrees; the library works in radians.
using ZVK::kRadiansPerDegree;

// The five "[INIT]" values of a motor, angles still in degrees.
struct MotorInit {
    std::int32_t encodersPerCycle = 0;
    std::int32_t encoderOffset = 0;
    std::int32_t rotationDirection = 1;
    double angleOffset = 0.0;  // degrees
    double angleRange = 0.0;   // degrees
};

// The arm's text configuration file: entries fetched by section, subsection
// and key. Every lookup reads from the start of the file.
class ConfigFile {
public:
    // Opens a file; good() tells whether that worked.
    explicit ConfigFile(const std::string& fileName);
    // Reads a caller's stream (borrowed), for tests and tools.
    explicit ConfigFile(std::istream& stream);

    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    bool good() const;
    void close();

    // The entry's value into out, zero-terminated; never writes more than
    // outLength bytes.
    // @throw ConfigFileStateException, ConfigFileSectionNotFoundException,
    //        ConfigFileSubsectionNotFoundException, ConfigFileEntryNotFoundException,
    //        ConfigFileSyntaxErrorException
    void getValue(char* out, std::size_t outLength, const char* section, const char* subsection,
                  const char* key);

    // Record readers; each throws what getValue throws, and
    // ConfigFileSyntaxErrorException for a value the arm cannot use.
    EffectorDescription readEffector();
    SensorControllerGroup readSensorControllerGroup();
    MotorGroup readMotorGroup();
    GeneralDescription readGeneral();
    MotorInit readMotorInit(int motor);
    MotorCalibration readMotorCalibration(int motor);  // calibrated stays false
    MotorDyl readMotorDynamic(int motor);
    MotorScp readMotorStatic(int motor);
    void readGripper(bool& isPresent, std::int32_t& openEncoders, std::int32_t& closeEncoders);

private:
    class Subsection;

    // The matching entry line as read (carriage return cut off).
    std::string findEntryLine(const char* section, const char* subsection, const char* key);
    // Fills value and line for the record readers' conversions.
    void readEntry(const std::string& section, const char* subsection, const char* key,
                   std::string& value, std::string& line);

    std::ifstream file_;
    std::istream& stream_;
};
