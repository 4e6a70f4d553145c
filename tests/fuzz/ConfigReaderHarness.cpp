/*
 * Feeds arbitrary text to the configuration reader, the arm's loading and the lint, and throws
 * through require when one of them breaks a promise. The first input byte picks a small buffer
 * length, the rest is the configuration. The same text goes through single lookups, the record
 * readers, a full load over a recording protocol and the lint. Earlier outcomes set what later
 * ones must show: refused descriptions mean no command was sent, and a failed load means the lint
 * must report an error. Only the library's Exception counts as a refusal; other exceptions leave
 * the harness.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Harnesses.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/config/ConfigLint.h"

namespace fuzzharness {

namespace {

constexpr std::size_t kValueBuffer = 256;
constexpr std::size_t kGuardBytes = 16;
// Not zero, so that a terminator written one byte too far shows up as a changed guard byte.
constexpr char kGuard = 0x5A;

struct Lookup {
    const char* section;
    const char* subsection;
    const char* key;
};

// A spread of what loading asks for, prefix-sharing keys included.
constexpr std::array<Lookup, 14> kLookups{{
    {"[ORVANE]", "[GENERAL]", "addr"},
    {"[ORVANE]", "[GENERAL]", "modelName"},
    {"[ORVANE]", "[GENERAL]", "motcnt"},
    {"[ORVANE]", "[GENERAL]", "sctcnt"},
    {"[ORVANE]", "[GRIPPER]", "isPresent"},
    {"[ORVANE]", "[GRIPPER]", "closeEncoders"},
    {"[ENDEFFECTOR]", "[GENERAL]", "segment1"},
    {"[SCT[0]]", "[GENERAL]", "sens_count"},
    {"[MOT[0]]", "[STATIC]", "maxppwm"},
    {"[MOT[0]]", "[STATIC]", "kP"},
    {"[MOT[0]]", "[DYNAMIC]", "maxaccel"},
    {"[MOT[1]]", "[INIT]", "angleOffset"},
    {"[MOT[0]]", "[CALIBRATION]", "mcf"},
    {"[MOT[0]]", "[GENERAL]", "slvID"},
}};

// Answers every command with a plain acknowledgement and keeps what was sent.
class RecordingProtocol : public CCplBase {
public:
    bool init(CCdlBase&, std::uint8_t) override { return true; }
    void exchange(const std::uint8_t* packet, std::uint8_t* answer,
                  std::uint8_t& answerLength) override {
        // Keeps the first three bytes, so every packet must have at least that many.
        sent.emplace_back(packet, packet + 3);
        // The reply repeats the command letter in lower case: 'A', 0x41, is answered with 'a',
        // 0x61.
        answer[0] = static_cast<std::uint8_t>(packet[0] | 0x20);
        answer[1] = 1;
        answerLength = 2;
    }
    // Answers without adding to sent, so a firmware query does not count as a command in the
    // checks below.
    void getMasterFirmware(std::int16_t& version, std::int16_t& revision) const override {
        version = 4;
        revision = 42;
    }

    std::vector<std::vector<std::uint8_t>> sent;
};

struct Result {
    bool ok = false;
    std::string text;  // the value, or the exception's message
};

// One lookup into a buffer of outLength bytes followed by guard bytes.
Result lookUp(const std::string& contents, const Lookup& l, std::size_t outLength) {
    // Each lookup reads from a fresh stream and file, so no earlier lookup can influence it.
    std::istringstream stream(contents);
    ConfigFile file(stream);
    // The value's part is filled with the guard too, so a missing terminator is not hidden by
    // zeros already there.
    std::vector<char> buffer(outLength + kGuardBytes, kGuard);
    Result r;
    try {
        file.getValue(buffer.data(), outLength, l.section, l.subsection, l.key);
        r.ok = true;
    } catch (const Exception& e) {
        r.text = e.what();
    }
    // Checked after a refusal as well: a failed lookup must not write past the end either.
    require(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(outLength), buffer.end(),
                        [](char c) { return c == kGuard; }),
            std::string("getValue wrote past outLength for ") + l.key);
    if (r.ok) {
        // Searches only the bytes getValue was given, so a terminator beyond them does not count.
        const auto end = std::find(buffer.begin(),
                                   buffer.begin() + static_cast<std::ptrdiff_t>(outLength), '\0');
        require(end != buffer.begin() + static_cast<std::ptrdiff_t>(outLength),
                std::string("value of ") + l.key + " not terminated");
        r.text.assign(buffer.begin(), end);
        require(r.text.find('"') == std::string::npos, "a value holds a double quote");
    }
    return r;
}

// Runs one reader on a freshly parsed file and tells whether it threw the library's Exception.
// Callers that ignore the result still check that nothing else is thrown.
template <typename Read>
bool refuses(const std::string& contents, Read read) {
    std::istringstream stream(contents);
    ConfigFile file(stream);
    try {
        read(file);
        return false;
    } catch (const Exception&) {
        return true;
    }
}

}  // namespace

void runConfigReader(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    // Gives 1 to 16: byte 0 gives 1, room for the terminator alone, and byte 47 gives 16.
    const std::size_t smallLength = 1 + data[0] % 16;
    // Built with an explicit length, so zero bytes stay part of the text. An input of one byte
    // gives an empty configuration.
    const std::string contents(reinterpret_cast<const char*>(data) + 1, size - 1);

    for (const Lookup& l : kLookups) {
        const Result full = lookUp(contents, l, kValueBuffer);
        const Result small = lookUp(contents, l, smallLength);
        if (!full.ok) {
            // What the large buffer refuses, the small one must refuse with the same message.
            require(!small.ok && small.text == full.text,
                    std::string("lookup of ") + l.key + " depends on the buffer size");
        } else if (small.ok) {
            require(small.text == full.text, std::string("value of ") + l.key + " cut short");
        } else {
            // A value needs its length plus one byte. With smallLength 4, "100" must be accepted,
            // while "1000" may be refused.
            require(full.text.size() >= smallLength,
                    std::string("a value that fits was refused for ") + l.key);
        }
    }

    // Every record reader ends with a value or one of the library's errors.
    refuses(contents, [](ConfigFile& f) { f.readEffector(); });
    refuses(contents, [](ConfigFile& f) {
        bool present = false;
        std::int32_t open = 0;
        std::int32_t close = 0;
        f.readGripper(present, open, close);
    });
    for (int motor = 0; motor < 2; ++motor) {
        refuses(contents, [motor](ConfigFile& f) { f.readMotorInit(motor); });
        refuses(contents, [motor](ConfigFile& f) { f.readMotorCalibration(motor); });
        refuses(contents, [motor](ConfigFile& f) { f.readMotorDynamic(motor); });
        refuses(contents, [motor](ConfigFile& f) { f.readMotorStatic(motor); });
    }

    // Loading sends the motor-kind probe and nothing else, and only once the
    // descriptions it needs for creation have all been read.
    const bool descriptionsRefused =
        refuses(contents, [](ConfigFile& f) { f.readEffector(); }) ||
        refuses(contents, [](ConfigFile& f) { f.readSensorControllerGroup(); }) ||
        refuses(contents, [](ConfigFile& f) { f.readMotorGroup(); }) ||
        refuses(contents, [](ConfigFile& f) { f.readGeneral(); });
    std::istringstream stream(contents);
    ConfigFile file(stream);
    RecordingProtocol protocol;
    CArmControl arm;
    bool loaded = false;
    try {
        arm.loadFromConfig(file, protocol);
        loaded = true;
    } catch (const Exception&) {
    }
    // Holds for a load that fails later too: once the descriptions are readable, exactly one probe
    // must have gone out, whether or not loading then succeeds.
    if (descriptionsRefused) {
        require(!loaded && protocol.sent.empty(), "a refused configuration sent a command");
    } else {
        const std::vector<std::uint8_t> probe{'A', 0, 0};
        require(protocol.sent.size() == 1 && protocol.sent[0] == probe,
                "loading sent something other than the one probe");
    }

    // The lint ends on any text, points only at lines that are there, and
    // passes nothing that loading refuses.
    const std::vector<jorvane::ConfigFinding> findings =
        jorvane::lintConfigText("fuzz.cfg", contents);
    // Text without a newline is one line, and "a\nb" is two. After a final newline, the empty line
    // behind it counts as well.
    const auto lines = std::count(contents.begin(), contents.end(), '\n') + 1;
    bool anyError = false;
    for (const jorvane::ConfigFinding& f : findings) {
        require(f.line >= 0 && f.line <= lines, "a finding points past the end of the file");
        anyError = anyError || f.isError();
    }
    // Works in one direction only: the lint may report errors in a file that loads, but must not
    // pass one that loading refuses.
    require(anyError || loaded, "the lint found no error in a file that loading refuses");
}

}  // namespace fuzzharness
