#include "jorvane/config/ConfigFile.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "config/ValueConversion.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/CSctBase.h"

using namespace config_value;

namespace {

// A line holds at most 255 characters; the buffer keeps its terminator.
constexpr std::size_t kLineBufferSize = 256;

// The position read and the kinematics serve at most six motors.
constexpr std::int32_t kMaxMotors = 6;

constexpr const char* kRobotSection = "[ORVANE]";
constexpr const char* kEffectorSection = "[ENDEFFECTOR]";
constexpr const char* kGeneral = "[GENERAL]";

std::string motorSection(int motor) { return "[MOT[" + std::to_string(motor) + "]]"; }
std::string sensorControllerSection(int index) { return "[SCT[" + std::to_string(index) + "]]"; }

using Line = char[kLineBufferSize];

// Reads the next line into a zeroed buffer. False when no line could be read:
// at the end of the file, or when the line is too long for the buffer (which
// leaves the stream failed, so the lookup ends there).
bool readLine(std::istream& stream, Line& line) {
    std::memset(line, 0, kLineBufferSize);
    stream.getline(line, kLineBufferSize);
    if (stream.fail()) {
        return false;
    }
    // CR LF files read like LF files; a line that starts with CR keeps it.
    if (line[0] != '\0') {
        if (char* cr = std::strchr(line + 1, '\r')) {
            *cr = '\0';
        }
    }
    return true;
}

// A key matches only as a whole word, so "maxppwm" does not take the line of
// "maxppwm_nmp".
bool isEntryFor(const Line& line, const char* key) {
    const std::size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0) {
        return false;
    }
    const char next = line[n];
    return next == ' ' || next == '\t' || next == '=';
}

// Cuts the value out of an entry line: after the first "=", between the next
// two double quotes, with a ";" after the closing quote.
std::string extractValue(const std::string& line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        throw ConfigFileSyntaxErrorException(line);
    }
    const std::size_t open = line.find('"', equals + 1);
    if (open == std::string::npos) {
        throw ConfigFileSyntaxErrorException(line);
    }
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) {
        throw ConfigFileSyntaxErrorException(line);
    }
    if (line.find(';', close + 1) == std::string::npos) {
        throw ConfigFileSyntaxErrorException(line);
    }
    return line.substr(open + 1, close - open - 1);
}

}  // namespace

ConfigFile::ConfigFile(const std::string& fileName) : file_(fileName), stream_(file_) {}

ConfigFile::ConfigFile(std::istream& stream) : stream_(stream) {}

bool ConfigFile::good() const { return stream_.good(); }

void ConfigFile::close() {
    if (file_.is_open()) {
        file_.close();
    }
}

std::string ConfigFile::findEntryLine(const char* section, const char* subsection,
                                      const char* key) {
    if (section == nullptr || subsection == nullptr || key == nullptr) {
        throw std::invalid_argument(
            "ConfigFile::getValue: section, subsection and key are required");
    }
    // Error flags stay as they are: a stream that failed before stays failed.
    stream_.seekg(0);
    if (!stream_.good()) {
        throw ConfigFileStateException();
    }
    Line line;
    // The last line counts even without a line feed after it.
    bool found = false;
    while (!found && readLine(stream_, line)) {
        found = std::strcmp(line, section) == 0;
    }
    if (!found) {
        throw ConfigFileSectionNotFoundException(section);
    }
    // Subsections and entries are found wherever they next occur, even past
    // the start of the next section: stored files rely on it.
    found = false;
    while (!found && readLine(stream_, line)) {
        found = std::strcmp(line, subsection) == 0;
    }
    if (!found) {
        throw ConfigFileSubsectionNotFoundException(subsection);
    }
    found = false;
    while (!found && readLine(stream_, line)) {
        found = isEntryFor(line, key);
    }
    if (!found) {
        throw ConfigFileEntryNotFoundException(key);
    }
    return line;
}

void ConfigFile::getValue(char* out, std::size_t outLength, const char* section,
                          const char* subsection, const char* key) {
    if (out == nullptr) {
        throw std::invalid_argument("ConfigFile::getValue: no output buffer");
    }
    const std::string line = findEntryLine(section, subsection, key);
    const std::string value = extractValue(line);
    if (value.size() >= outLength) {
        throw ConfigFileSyntaxErrorException(line);
    }
    std::memset(out, 0, outLength);
    std::memcpy(out, value.data(), value.size());
}

void ConfigFile::readEntry(const std::string& section, const char* subsection, const char* key,
                           std::string& value, std::string& line) {
    line = findEntryLine(section.c_str(), subsection, key);
    value = extractValue(line);
}

// One subsection of the file, read key by key in the caller's order.
class ConfigFile::Subsection {
public:
    Subsection(ConfigFile& file, std::string section, const char* subsection)
        : file_(file), section_(std::move(section)), subsection_(subsection) {}

    // The last entry's line, for refusals that concern it.
    const std::string& line() const { return line_; }

    const std::string& text(const char* key) {
        file_.readEntry(section_, subsection_, key, value_, line_);
        return value_;
    }
    std::int32_t integer(const char* key) { return toInteger(text(key), line_); }
    std::uint8_t byte(const char* key) { return lowByte(integer(key)); }
    std::int16_t word(const char* key) { return lowWord(integer(key)); }
    double real(const char* key) { return toReal(text(key)); }
    bool isTrue(const char* key) { return text(key) == "TRUE"; }
    bool isYes(const char* key) { return text(key) == "YES"; }

    // An integer the arm cannot use is refused with its line.
    std::int32_t integerWithin(const char* key, std::int32_t low, std::int32_t high) {
        const std::int32_t v = integer(key);
        if (v < low || v > high) {
            throw ConfigFileSyntaxErrorException(line_);
        }
        return v;
    }

private:
    ConfigFile& file_;
    std::string section_;
    const char* subsection_;
    std::string value_;
    std::string line_;
};

namespace {

bool fitsEncoder(double v) {
    return v >= std::numeric_limits<std::int16_t>::min() &&
           v <= std::numeric_limits<std::int16_t>::max();
}

}  // namespace

EffectorDescription ConfigFile::readEffector() {
    Subsection s(*this, kEffectorSection, kGeneral);
    EffectorDescription effector;
    effector.segment1 = s.real("segment1");
    effector.segment2 = s.real("segment2");
    effector.segment3 = s.real("segment3");
    effector.segment4 = s.real("segment4");
    return effector;
}

SensorControllerGroup ConfigFile::readSensorControllerGroup() {
    SensorControllerGroup group;
    group.count =
        lowWord(Subsection(*this, kRobotSection, kGeneral)
                    .integerWithin("sctcnt", 0, std::numeric_limits<std::int16_t>::max()));
    for (int i = 0; i < group.count; ++i) {
        Subsection s(*this, sensorControllerSection(i), kGeneral);
        SensorControllerDescription d;
        d.ctrlID = s.byte("ctrlID");
        d.sens_res = s.word("sens_res");
        // One read command answers at most this many values.
        d.sens_count = lowWord(s.integerWithin("sens_count", 0, CSctBase::kMaxSensors));
        group.descriptions.push_back(d);
    }
    return group;
}

MotorGroup ConfigFile::readMotorGroup() {
    MotorGroup group;
    group.count =
        lowWord(Subsection(*this, kRobotSection, kGeneral).integerWithin("motcnt", 0, kMaxMotors));
    for (int i = 0; i < group.count; ++i) {
        group.slaveIds.push_back(Subsection(*this, motorSection(i), kGeneral).byte("slvID"));
    }
    return group;
}

GeneralDescription ConfigFile::readGeneral() {
    Subsection s(*this, kRobotSection, kGeneral);
    GeneralDescription general;
    general.addr = s.byte("addr");
    // A line of 255 characters cannot hold more than the 254 that fit.
    general.modelName = s.text("modelName");
    return general;
}

MotorInit ConfigFile::readMotorInit(int motor) {
    Subsection s(*this, motorSection(motor), "[INIT]");
    MotorInit init;
    init.encodersPerCycle = s.integer("encodersPerCycle");
    if (init.encodersPerCycle == 0) {
        throw ConfigFileSyntaxErrorException(s.line());
    }
    init.encoderOffset = s.integer("encoderOffset");
    if (!fitsEncoder(init.encoderOffset)) {
        throw ConfigFileSyntaxErrorException(s.line());
    }
    init.rotationDirection = toInitDirection(s.text("rotationDirection"));
    init.angleOffset = s.real("angleOffset");
    init.angleRange = s.real("angleRange");
    // The far end of the range, computed as the motor will compute it; the
    // arm's positions are 16-bit on the wire.
    const double cycles = ZVK::degreesToRadians(init.angleRange) / ZVK::kTwoPi;
    const double counts = std::trunc(cycles * init.encodersPerCycle);
    const double farEnd = init.encoderOffset - init.rotationDirection * counts;
    if (!std::isfinite(counts) || !fitsEncoder(farEnd)) {
        throw ConfigFileSyntaxErrorException(s.line());
    }
    return init;
}

MotorCalibration ConfigFile::readMotorCalibration(int motor) {
    Subsection s(*this, motorSection(motor), "[CALIBRATION]");
    MotorCalibration calibration;
    calibration.enable = s.isTrue("enable");
    calibration.order = s.word("order");
    calibration.dir = toCalibrationDirection(s.text("dir"));
    calibration.mcf = toMotorCommandFlag(s.text("mcf"), s.line());
    calibration.encoderPositionAfter = s.integer("encoderPositionAfter");
    return calibration;
}

MotorDyl ConfigFile::readMotorDynamic(int motor) {
    Subsection s(*this, motorSection(motor), "[DYNAMIC]");
    MotorDyl dyl;
    dyl.maxaccel = s.byte("maxaccel");
    dyl.maxdecel = s.byte("maxdecel");
    dyl.minpos = s.word("minpos");
    dyl.maxpspeed = s.word("maxpspeed");
    dyl.maxnspeed = s.word("maxnspeed");
    dyl.maxcurr = s.byte("maxcurr");
    dyl.maxaccel_nmp = s.byte("maxaccel_nmp");
    dyl.maxpspeed_nmp = s.word("maxpspeed_nmp");
    dyl.maxnspeed_nmp = s.word("maxnspeed_nmp");
    dyl.maxcurr_nmp = s.byte("maxcurr_nmp");
    return dyl;
}

MotorScp ConfigFile::readMotorStatic(int motor) {
    Subsection s(*this, motorSection(motor), "[STATIC]");
    MotorScp scp;
    scp.maxppwm = s.byte("maxppwm");
    scp.maxnpwm = s.byte("maxnpwm");
    scp.kP = s.byte("kP");
    scp.kI = s.byte("kI");
    scp.kD = s.byte("kD");
    scp.kARW = s.byte("kARW");
    scp.kP_speed = s.byte("kP_speed");
    scp.kI_speed = s.byte("kI_speed");
    scp.kD_speed = s.byte("kD_speed");
    scp.maxppwm_nmp = s.byte("maxppwm_nmp");
    scp.maxnpwm_nmp = s.byte("maxnpwm_nmp");
    scp.kspeed_nmp = s.byte("kspeed_nmp");
    scp.kpos_nmp = s.byte("kpos_nmp");
    scp.kI_nmp = s.byte("kI_nmp");
    scp.crash_limit_nmp = s.integer("crash_limit_nmp");
    scp.crash_limit_lin_nmp = s.integer("crash_limit_lin_nmp");
    return scp;
}

void ConfigFile::readGripper(bool& isPresent, std::int32_t& openEncoders,
                             std::int32_t& closeEncoders) {
    Subsection s(*this, kRobotSection, "[GRIPPER]");
    const bool present = s.isYes("isPresent");
    const std::int32_t open = s.integer("openEncoders");
    const std::int32_t close = s.integer("closeEncoders");
    isPresent = present;
    openEncoders = open;
    closeEncoders = close;
}
