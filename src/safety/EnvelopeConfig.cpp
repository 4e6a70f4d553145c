/*
 * Reads the envelope limits out of a configuration text and checks them against an arm's shape.
 * The text is cut into lines, the first safety section is located, and each entry inside its
 * [ENVELOPE] part goes to a SectionReader, which writes limits and findings into one shared
 * EnvelopeReading. Mistakes in the text are collected as findings with their line rather than
 * thrown, so one pass reports several; envelopeLimitsOf and readEnvelopeFile turn the first error
 * among them into an exception. checkEnvelopeForArm is a separate step for the caller, because it
 * needs the arm's shape as well as the limits.
 */
#include "jorvane/safety/EnvelopeConfig.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

namespace jorvane::safety {

namespace {

constexpr std::int32_t kEnvelopeConfigNumber = -72;
// Radians in one degree: jointSpeed is written in degrees per second and stored in radians per
// second.
constexpr double kDegree = 3.141592653589793 / 180.0;

// A bracketed name on a line of its own: where the subsection's lines end.
bool isHeaderLine(const std::string& line) {
    // The size test comes first because front() and back() are undefined on an empty line, and so
    // that a lone bracket does not count.
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

std::string number(double v) {
    // A stream's default format keeps six significant digits and drops trailing zeros, so -50
    // prints as "-50" where std::to_string would give "-50.000000".
    std::ostringstream s;
    s << v;
    return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // CR LF files read like LF files, as the reader takes them.
        const std::size_t cr = line.find('\r', 1);
        if (cr != std::string::npos) {
            line.erase(cr);
        }
        lines.push_back(line);
    }
    return lines;
}

// One entry cut into copies of its parts: the key without what follows it, and the text between
// the quotes with its spaces kept.
struct Entry {
    std::string key;
    std::string value;
};

// key = "value"; as the reader cuts it; none with a reason in why.
std::optional<Entry> entryOf(const std::string& line, std::string& why) {
    // The key has to start in the first column: a line that begins with a space leaves k at 0 and
    // is refused below.
    std::size_t k = 0;
    while (k < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[k])) || line[k] == '_')) {
        ++k;
    }
    const std::size_t equals = line.find('=');
    // npos is handed on from search to search, so a missing '=' or opening quote also leaves close
    // at npos and the single test below covers all three. For floor = "-100"; k is 5 and the value
    // is -100.
    const std::size_t open = equals == std::string::npos ? equals : line.find('"', equals + 1);
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (k == 0 || close == std::string::npos || line.find(';', close + 1) == std::string::npos) {
        why = "not an entry (key = \"value\";)";
        return std::nullopt;
    }
    return Entry{line.substr(0, k), line.substr(open + 1, close - open - 1)};
}

// The value's numbers; none when a word is not a number ("-" is none).
std::optional<std::vector<std::optional<double>>> numbersOf(const std::string& text,
                                                            bool dashAllowed) {
    std::istringstream in(text);
    // Empty text yields an empty list, not "none", so callers have to check the size as well.
    std::vector<std::optional<double>> numbers;
    std::string word;
    while (in >> word) {
        if (dashAllowed && word == "-") {
            // An empty optional keeps the dash's place, so that the numbers after it stay with
            // their own motors.
            numbers.emplace_back();
            continue;
        }
        std::size_t used = 0;
        double v = 0;
        try {
            v = std::stod(word, &used);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // stod stops at the first character it cannot use: "12mm" gives 12 with used at 2 of 4,
        // and is refused here. It also accepts "inf" and "nan", which the finite test keeps out of
        // the limits.
        if (used != word.size() || !std::isfinite(v)) {
            return std::nullopt;
        }
        numbers.emplace_back(v);
    }
    return numbers;
}

// Turns one entry at a time into a limit or a finding. It holds a reference to the caller's
// EnvelopeReading, which must outlive it. Repeated keys are not noticed here, except for keep-out
// names; readEnvelopeText filters them before calling entry.
class SectionReader {
public:
    explicit SectionReader(EnvelopeReading& reading) : reading_(reading) {}

    void entry(int line, const Entry& e) {
        // Kept before any branch runs, since error() and single() take the line and key for their
        // messages from these members.
        line_ = line;
        key_ = e.key;
        if (e.key == "keepIn" || e.key == "keepOut") {
            box(e);
        } else if (e.key == "floor") {
            // The floor may be zero or negative, so it bypasses setPositive. A refused value
            // leaves the limit as it was.
            if (const auto v = single(e.value, false)) {
                reading_.limits.floor = *v;
            }
        } else if (e.key == "toolSpeed") {
            setPositive(reading_.limits.toolSpeed, e.value, 1.0);
        } else if (e.key == "linkRadius") {
            setPositive(reading_.limits.linkRadius, e.value, 1.0);
        } else if (e.key == "gripperRadius") {
            setPositive(reading_.limits.gripperRadius, e.value, 1.0);
        } else if (e.key == "jointSpeed") {
            jointSpeeds(e.value);
        } else if (e.key == "selfCollision") {
            if (e.value == "ON" || e.value == "OFF") {
                reading_.limits.selfCollision = e.value == "ON";
            } else {
                error("selfCollision is \"ON\" or \"OFF\", not \"" + e.value + "\"");
            }
        } else {
            // The key list in this message, the branches above and envelopeKeys() have to change
            // together when a key is added.
            error("the envelope takes no key '" + e.key +
                  "' (it takes keepIn, keepOut, floor, "
                  "toolSpeed, jointSpeed, selfCollision, linkRadius, gripperRadius)");
        }
    }

    void error(const std::string& message) {
        reading_.findings.push_back({true, line_, key_, message});
    }

private:
    std::optional<double> single(const std::string& value, bool positive) {
        const auto numbers = numbersOf(value, false);
        if (!numbers || numbers->size() != 1) {
            error(key_ + " takes one number, not \"" + value + "\"");
            return std::nullopt;
        }
        // The inner optional surely holds a number here, because numbersOf was told to refuse
        // dashes.
        const double v = *numbers->front();
        if (positive && !(v > 0)) {
            error(key_ + " must be above 0, not " + value);
            return std::nullopt;
        }
        return v;
    }

    void setPositive(std::optional<double>& target, const std::string& value, double scale) {
        if (const auto v = single(value, true)) {
            target = *v * scale;
        }
    }

    void box(const Entry& e) {
        std::string value = e.value;
        std::string name = "keep-in";
        if (e.key == "keepOut") {
            std::istringstream in(value);
            in >> name;
            std::getline(in, value);
            // A first word that is itself a number means the name was forgotten: in "-800 -800
            // -400 800 800 -150" the first coordinate would otherwise be taken as the name and
            // five numbers would remain.
            if (name.empty() || numbersOf(name, false)) {
                error("keepOut begins with the box's name: \"table -800 -800 -400 800 800 -150\"");
                return;
            }
        }
        const auto numbers = numbersOf(value, false);
        if (!numbers || numbers->size() != 6) {
            error(e.key +
                  " takes six numbers, the lowest corner's x y z and the highest's, not \"" +
                  e.value + "\"");
            return;
        }
        const auto& n = *numbers;
        Box b{name, {*n[0], *n[1], *n[2]}, {*n[3], *n[4], *n[5]}};
        // Equal coordinates pass, so a flat box is accepted here; checkEnvelopeForArm reports a
        // flat keep-in box later, not as an error.
        if (b.min.x > b.max.x || b.min.y > b.max.y || b.min.z > b.max.z) {
            error(e.key + " '" + name +
                  "': the lowest corner comes first, each of x y z below the "
                  "highest corner's");
            return;
        }
        if (e.key == "keepIn") {
            reading_.limits.keepIn = b;
        } else {
            for (const Box& other : reading_.limits.keepOut) {
                if (other.name == name) {
                    error("a second keep-out box named '" + name +
                          "': the messages would not tell "
                          "them apart");
                    return;
                }
            }
            reading_.limits.keepOut.push_back(b);
        }
    }

    void jointSpeeds(const std::string& value) {
        const auto numbers = numbersOf(value, true);
        if (!numbers || numbers->empty()) {
            error(
                "jointSpeed takes one number a motor, degrees per second, or \"-\" for none, "
                "not \"" +
                value + "\"");
            return;
        }
        // The caps are built aside and assigned only once all have passed, so a bad one leaves the
        // earlier limit untouched. "90 - 180" becomes about 1.571, none and 3.142. How many motors
        // there are is unknown here; checkEnvelopeForArm compares the count.
        std::vector<std::optional<double>> caps;
        for (const auto& n : *numbers) {
            if (n && !(*n > 0)) {
                error("jointSpeed: every cap must be above 0 (\"-\" for none)");
                return;
            }
            caps.push_back(n ? std::optional<double>(*n * kDegree) : std::nullopt);
        }
        reading_.limits.jointSpeed = caps;
    }

    EnvelopeReading& reading_;
    int line_ = 0;
    std::string key_;
};

std::string fileText(const std::string& path) {
    // Binary mode keeps the bytes as they are on every platform; linesOf deals with the line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw EnvelopeConfigException("'" + path + "': cannot be read for its envelope");
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

const std::vector<std::string>& envelopeKeys() {
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the reference.
    static const std::vector<std::string> keys = {"keepIn",     "keepOut",      "floor",
                                                  "toolSpeed",  "jointSpeed",   "selfCollision",
                                                  "linkRadius", "gripperRadius"};
    return keys;
}

EnvelopeReading readEnvelopeText(const std::string& text) {
    EnvelopeReading reading;
    const std::vector<std::string> lines = linesOf(text);
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != kEnvelopeSection) {
        ++i;
    }
    // A text without the section is no error: the reading goes back with its initial limits and no
    // findings.
    if (i == lines.size()) {
        return reading;
    }
    reading.sectionLine = static_cast<int>(i) + 1;
    SectionReader reader(reading);
    std::map<std::string, int> seen;
    bool inEnvelope = false;
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int number = static_cast<int>(i) + 1;
        if (line == kEnvelopeSubsection) {
            inEnvelope = true;
            continue;
        }
        if (isHeaderLine(line)) {
            // The motor and SCT headers carry more text after the second bracket, so they are
            // matched by their beginning, the others in full.
            if (line == "[ORVANE]" || line == "[ENDEFFECTOR]" || line.rfind("[MOT[", 0) == 0 ||
                line.rfind("[SCT[", 0) == 0 || line == kEnvelopeSection) {
                break;  // the next section
            }
            reading.findings.push_back(
                {true, number, "",
                 "the safety section has only the subsection [ENVELOPE], not " + line});
            // Entries under an unknown subsection are not read as limits; each is reported as
            // outside until [ENVELOPE] comes again.
            inEnvelope = false;
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        std::string why;
        const std::optional<Entry> e = entryOf(line, why);
        if (!e || !inEnvelope) {
            reading.findings.push_back(
                {true, number, "",
                 !inEnvelope ? "a line of the safety section outside its [ENVELOPE] subsection"
                             : "the envelope cannot read this line: " + why});
            continue;
        }
        // keepOut may be repeated, one entry a box; box() compares the names instead.
        if (e->key != "keepOut") {
            const auto [it, fresh] = seen.emplace(e->key, number);
            if (!fresh) {
                reading.findings.push_back({true, number, e->key,
                                            "'" + e->key + "' again: it is already set at line " +
                                                std::to_string(it->second)});
                continue;
            }
        }
        reader.entry(number, *e);
    }
    return reading;
}

std::vector<EnvelopeFinding> checkEnvelopeForArm(const EnvelopeLimits& limits,
                                                 const ArmShape& shape) {
    std::vector<EnvelopeFinding> findings;
    std::optional<Envelope> envelope;
    try {
        envelope.emplace(shape, limits);
    } catch (const std::invalid_argument& e) {
        findings.push_back(
            {true, 0, "", std::string("the envelope cannot be checked: ") + e.what()});
        return findings;
    }
    const std::size_t motors = static_cast<std::size_t>(envelope->motorCount());
    // Only a surplus is reported; a list shorter than the motor count passes.
    if (limits.jointSpeed.size() > motors) {
        findings.push_back({true, 0, "jointSpeed",
                            "jointSpeed gives " + std::to_string(limits.jointSpeed.size()) +
                                " caps for the " + std::to_string(motors) + " motors of " +
                                shape.model});
    }
    std::array<Envelope::Capsule, Envelope::kMaxLinks> links;
    envelope->capsules(std::vector<std::int32_t>(motors, 0).data(), links);
    const double radius = links[1].radius;  // the upper arm's, at the shoulder
    // With a radius of 60, a floor at -50 is refused, while one at exactly -60 passes.
    if (limits.floor && *limits.floor > -radius) {
        findings.push_back({true, 0, "floor",
                            "the floor at " + number(*limits.floor) +
                                " lies within the upper arm's radius of the shoulder (height 0): "
                                "every target would be refused"});
    }
    for (const Box& box : limits.keepOut) {
        // Distance from the origin to the box along each axis, 0 where the box spans it: x from
        // 100 to 300 gives 100, -300 to -100 also gives 100, and -50 to 50 gives 0. A box from
        // -800 -800 -400 to 800 800 -150 is thus 150 away, straight below, and is reported only if
        // the radius is larger.
        const double dx = std::max({box.min.x, 0.0, -box.max.x});
        const double dy = std::max({box.min.y, 0.0, -box.max.y});
        const double dz = std::max({box.min.z, 0.0, -box.max.z});
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < radius) {
            findings.push_back({true, 0, "keepOut",
                                "keep-out box '" + box.name +
                                    "' reaches the shoulder (the origin): every target would be "
                                    "refused"});
        }
    }
    if (limits.keepIn) {
        const Box& b = *limits.keepIn;
        if (b.min.x == b.max.x || b.min.y == b.max.y || b.min.z == b.max.z) {
            // The leading false marks a remark rather than an error.
            findings.push_back(
                {false, 0, "keepIn", "the keep-in box is flat: hardly a tool point lies in it"});
        }
    }
    return findings;
}

EnvelopeConfigException::EnvelopeConfigException(const std::string& message)
    : Exception(message, kEnvelopeConfigNumber) {}

EnvelopeLimits envelopeLimitsOf(const std::string& text, const std::string& file) {
    EnvelopeReading reading = readEnvelopeText(text);
    // Findings stand in line order, so the exception names the first faulty line; the rest are not
    // passed on.
    for (const EnvelopeFinding& f : reading.findings) {
        if (f.error) {
            throw EnvelopeConfigException("'" + file + "': line " + std::to_string(f.line) + ": " +
                                          f.message);
        }
    }
    // A member of a local is not moved on return by itself; without std::move the limits would be
    // copied.
    return std::move(reading.limits);
}

EnvelopeLimits readEnvelopeFile(const std::string& path) {
    return envelopeLimitsOf(fileText(path), path);
}

}  // namespace jorvane::safety
