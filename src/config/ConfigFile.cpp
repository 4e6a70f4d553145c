/*
 * Reads an arm's configuration from a text stream into records for the effector, sensor
 * controllers, motors and gripper. Each key is looked up afresh: findEntryLine() rewinds and scans
 * for the section, then the subsection, then the key, valueOf() cuts out the value, and Subsection
 * converts it or refuses the entry with its line. The record readers can therefore run in any
 * order, but they share one stream position and line counter, so two lookups must not overlap. A
 * lookup that finds nothing runs the stream to its end and leaves it failed, after which further
 * lookups throw ConfigFileStateException.
 */
#include "jorvane/config/ConfigFile.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "config/ConfigFileKind.h"
#include "config/ConfigLayout.h"
#include "config/EntryLine.h"
#include "config/ValueConversion.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/CSctBase.h"

using namespace config_value;

namespace {

// The position read and the kinematics serve at most six motors.
constexpr std::int32_t kMaxMotors = 6;

// The brackets are part of these names, because a header matches only when the whole line equals
// the name.
constexpr const char* kRobotSection = "[ORVANE]";
constexpr const char* kEffectorSection = "[ENDEFFECTOR]";
constexpr const char* kGeneral = "[GENERAL]";

using config_layout::motorSection;
using config_layout::sensorControllerSection;

// Opens a file only once its kind allows it: opening a FIFO would block.
std::ifstream openChecked(const std::string& fileName) {
    const std::string refusal = config_file_kind::refusalOf(fileName);
    if (!refusal.empty()) {
        throw ConfigFileOpenException(fileName, refusal);
    }
    // A missing file gets this far and yields a failed stream instead of an exception. It shows in
    // good(), and the first lookup throws ConfigFileStateException.
    return std::ifstream(fileName);
}

}  // namespace

// stream_ refers to the object's own file_, so both kinds of input are read through the same
// member.
ConfigFile::ConfigFile(const std::string& fileName)
    : file_(openChecked(fileName)), stream_(file_), name_(fileName) {}

// The caller keeps ownership: the stream must outlive this object and must be seekable, since each
// lookup rewinds it. The name serves the exceptions only.
ConfigFile::ConfigFile(std::istream& stream, std::string name)
    : stream_(stream), name_(std::move(name)) {}

// Also false after reading a last line that has no line feed, although the next lookup rewinds and
// works.
bool ConfigFile::good() const { return stream_.good(); }

// Acts only on a file opened by this object; a stream passed in by the caller is left alone. Once
// the file is closed the rewind fails, so a later lookup throws ConfigFileStateException.
void ConfigFile::close() {
    if (file_.is_open()) {
        file_.close();
    }
}

const std::string& ConfigFile::name() const noexcept { return name_; }

bool ConfigFile::readLine(std::string& line) {
    // A buffer one longer than a line: a longer line leaves the stream
    // failed, so the lookup ends there.
    char buffer[config_line::kMaxLineLength + 1] = {};
    stream_.getline(buffer, sizeof buffer);
    if (stream_.fail()) {
        return false;
    }
    // Counted after a successful read, so lineNumber_ is the 1-based number of the line just
    // returned.
    ++lineNumber_;
    line = buffer;
    // Headers are compared as whole lines, so a carriage return left by CR LF line ends would keep
    // them from matching.
    config_line::cutAtCarriageReturn(line);
    return true;
}

// The first match wins at each of the three stages, and each stage goes on from the line where the
// previous one stopped. For "[MOT[1]]", "[INIT]", "encoderOffset" it takes the first line equal to
// [MOT[1]], the next line equal to [INIT], and the next entry for encoderOffset after that. The
// line is returned uncut, with its number.
ConfigFile::EntryLine ConfigFile::findEntryLine(const char* section, const char* subsection,
                                                const char* key) {
    if (section == nullptr || subsection == nullptr || key == nullptr) {
        throw std::invalid_argument(
            "ConfigFile::getValue: section, subsection and key are required");
    }
    // Error flags stay as they are: a stream that failed before stays failed.
    stream_.seekg(0);
    // Restarts with the rewind; otherwise line numbers in the exceptions would run on from the
    // previous lookup.
    lineNumber_ = 0;
    // The rewind drops the end-of-file mark that a last line without a line feed leaves, but not a
    // failure. So this stops a stream that never opened, was closed, or was run off its end by an
    // earlier lookup.
    if (!stream_.good()) {
        throw ConfigFileStateException(name_);
    }
    std::string line;
    // The last line counts even without a line feed after it.
    bool found = false;
    // found is tested before reading, so the loop ends with line and lineNumber_ still on the
    // match.
    while (!found && readLine(line)) {
        found = line == section;
    }
    if (!found) {
        throw ConfigFileSectionNotFoundException(section, name_);
    }
    // Remembered now, because a failed search leaves lineNumber_ at the last line read.
    const int sectionLine = lineNumber_;
    // Subsections and entries are found wherever they next occur, even past
    // the start of the next section: stored files rely on it.
    found = false;
    while (!found && readLine(line)) {
        found = line == subsection;
    }
    if (!found) {
        throw ConfigFileSubsectionNotFoundException(subsection, name_, sectionLine);
    }
    const int subsectionLine = lineNumber_;
    found = false;
    while (!found && readLine(line)) {
        found = config_line::isEntryFor(line, key);
    }
    if (!found) {
        throw ConfigFileEntryNotFoundException(key, name_, subsectionLine);
    }
    return {line, lineNumber_};
}

std::string ConfigFile::valueOf(const EntryLine& entry) const {
    config_line::ValueCut cut = config_line::cutValue(entry.text);
    if (!cut.ok) {
        throw ConfigFileSyntaxErrorException(entry.text, name_, entry.number);
    }
    return std::move(cut.value);
}

// Copies the value, null-terminated, into the caller's buffer and fills the rest with zeros. The
// buffer is written only after the lookup and the length check succeed, so an exception leaves its
// contents as they were.
void ConfigFile::getValue(char* out, std::size_t outLength, const char* section,
                          const char* subsection, const char* key) {
    if (out == nullptr) {
        throw std::invalid_argument("ConfigFile::getValue: no output buffer");
    }
    const EntryLine entry = findEntryLine(section, subsection, key);
    const std::string value = valueOf(entry);
    // Equality is refused too, because the terminating null needs a place: 8 characters need an
    // outLength of 9. An outLength of 0 always ends here.
    if (value.size() >= outLength) {
        throw ConfigFileSyntaxErrorException(entry.text, name_, entry.number);
    }
    std::memset(out, 0, outLength);
    std::memcpy(out, value.data(), value.size());
}

// One subsection of the file, read key by key in the caller's order.
class ConfigFile::Subsection {
public:
    // The section name is copied because callers pass temporaries, such as the result of
    // motorSection(). The subsection is kept as a bare pointer, so it must outlive this object;
    // string literals do.
    Subsection(ConfigFile& file, std::string section, const char* subsection)
        : file_(file), section_(std::move(section)), subsection_(subsection) {}

    // The returned reference is to value_, which the next read overwrites. entry_ is set along
    // with it, so refuse() knows which line to name.
    const std::string& text(const char* key) {
        entry_ = file_.findEntryLine(section_.c_str(), subsection_, key);
        value_ = file_.valueOf(entry_);
        return value_;
    }
    std::int32_t integer(const char* key) {
        const std::optional<std::int32_t> v = toInteger(text(key));
        if (!v) {
            refuse();
        }
        return *v;
    }
    // Not refused for its size: lowByte() decides what is kept of a larger integer. The lint is
    // what reports values outside 0 to 255.
    std::uint8_t byte(const char* key) { return lowByte(integer(key)); }
    std::int16_t word(const char* key) { return lowWord(integer(key)); }
    double real(const char* key) { return toReal(text(key)); }
    // An exact comparison that refuses nothing: "true" or a misspelling counts as false.
    bool isTrue(const char* key) { return text(key) == "TRUE"; }
    bool isYes(const char* key) { return text(key) == "YES"; }
    std::int32_t motorCommandFlag(const char* key) {
        const std::optional<std::int32_t> flag = toMotorCommandFlag(text(key));
        if (!flag) {
            refuse();
        }
        return *flag;
    }

    // An integer the arm cannot use is refused with its line.
    std::int32_t integerWithin(const char* key, std::int32_t low, std::int32_t high) {
        const std::int32_t v = integer(key);
        if (v < low || v > high) {
            refuse();
        }
        return v;
    }

    // Refuses the last entry read, with its line.
    [[noreturn]] void refuse() const {
        throw ConfigFileSyntaxErrorException(entry_.text, file_.name_, entry_.number);
    }

private:
    ConfigFile& file_;
    std::string section_;
    const char* subsection_;
    std::string value_;
    EntryLine entry_;
};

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
    // With this upper bound lowWord() loses nothing: 32767 is accepted and 32768 refused.
    group.count =
        lowWord(Subsection(*this, kRobotSection, kGeneral)
                    .integerWithin("sctcnt", 0, std::numeric_limits<std::int16_t>::max()));
    // A count of n requires the sections numbered 0 to n-1. With 0 no section is read and the list
    // stays empty.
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

// slaveIds is filled in motor order, so slaveIds[i] belongs to the section [MOT[i]].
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

// motor counts from 0 and is not compared with motcnt; an index without a section ends in
// ConfigFileSectionNotFoundException. The checks stand directly behind the reads they concern,
// because refuse() names the last entry read.
MotorInit ConfigFile::readMotorInit(int motor) {
    Subsection s(*this, motorSection(motor), "[INIT]");
    MotorInit init;
    init.encodersPerCycle = s.integer("encodersPerCycle");
    if (init.encodersPerCycle == 0) {
        s.refuse();
    }
    init.encoderOffset = s.integer("encoderOffset");
    if (!fitsEncoder(init.encoderOffset)) {
        s.refuse();
    }
    init.rotationDirection = toInitDirection(s.text("rotationDirection"));
    init.angleOffset = s.real("angleOffset");
    init.angleRange = s.real("angleRange");
    // A range the arm's 16-bit positions cannot reach, or none at all.
    if (!fitsEncoder(farEncoderEnd(init.encodersPerCycle, init.encoderOffset,
                                   init.rotationDirection, init.angleRange))) {
        // The range depends on four of the entries, but the exception names the angleRange line,
        // as that was read last.
        s.refuse();
    }
    return init;
}

// An unknown word for mcf is refused, while enable takes anything but "TRUE" as false.
MotorCalibration ConfigFile::readMotorCalibration(int motor) {
    Subsection s(*this, motorSection(motor), "[CALIBRATION]");
    MotorCalibration calibration;
    calibration.enable = s.isTrue("enable");
    calibration.order = s.word("order");
    calibration.dir = toCalibrationDirection(s.text("dir"));
    calibration.mcf = s.motorCommandFlag("mcf");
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

// The two crash limits keep the full 32 bits; the other entries are reduced to one byte.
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

// The three values go to locals first, so an exception at any of them leaves the caller's
// variables unchanged.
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
