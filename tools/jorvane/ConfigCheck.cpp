/*
 * Checks the text of an arm configuration and lists the places where the library's reader would
 * take something other than what the file seems to say. Checker::split cuts the text into lines,
 * and lookup imitates the reader's forward search for section, subsection and key, recording which
 * lines it reached. run finishes its lookups before checkLines, which judges a line by those
 * records. At the end the library's own ConfigFile reads the same text, and the problems are
 * sorted by line into a ConfigReport.
 */
#include "ConfigCheck.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/kinematics/JointParameters.h"

namespace jorvane_tool {

namespace {

// Measured on the line as split leaves it, without the newline: 255 characters pass, 256 are
// reported.
constexpr std::size_t kMaxLineLength = 255;
constexpr int kMaxMotors = 6;         // the library refuses more
constexpr int kMaxSensorValues = 16;  // one read answers at most this many
constexpr int kMotorsLooked = 12;     // motors checked even when motcnt is wrong

// The Java binding's moveToRestingPosition: motors 0 to 3, degrees.
constexpr double kRestingDegrees[] = {180.0, 127.0, 53.0, 180.0};
// The resting angles are compared only on an arm of this size. kRestingDegrees has one entry
// fewer, as the gripper motor has no angle in it.
constexpr std::size_t kRestingArmMotors = 5;

const char* const kModelNames[] = {"Orvane6RG", "Orvane6RT", "Orvane6W", "Orvane5W"};

// The kind picks the test in read. kInteger, kByte and kWord share integerOf, which holds all
// three to 32 bits and the last two also to 0 to 255 and -32768 to 32767.
enum class Kind { kInteger, kByte, kWord, kReal, kText, kDirection, kFlag, kTrue, kYes, kModel };

// The name is both the text searched for in the file and the index of the result in readAll's map.
struct Key {
    const char* name;
    Kind kind;
};

// Later code fetches results by the spelling used in these tables. If "motcnt" were renamed only
// here, general["motcnt"] would make an empty Value and run would check no motors.
const Key kGeneralKeys[] = {{"sctcnt", Kind::kWord},
                            {"motcnt", Kind::kWord},
                            {"addr", Kind::kByte},
                            {"modelName", Kind::kModel}};
// The two encoder positions are looked up even when isPresent is NO; only the range test in
// checkGripper depends on it.
const Key kGripperKeys[] = {{"isPresent", Kind::kYes},
                            {"openEncoders", Kind::kInteger},
                            {"closeEncoders", Kind::kInteger}};
const Key kEffectorKeys[] = {{"segment1", Kind::kReal},
                             {"segment2", Kind::kReal},
                             {"segment3", Kind::kReal},
                             {"segment4", Kind::kReal}};
// As a kWord, sens_count is tested here for 16 bits only; run applies the tighter limit of 0 to
// 16.
const Key kSensorKeys[] = {{"ctrlID", Kind::kByte},
                           {"sens_res", Kind::kWord},
                           {"sens_count", Kind::kWord}};
const Key kMotorGeneralKeys[] = {{"slvID", Kind::kByte}};
// checkRange needs the four numbers of this table. If one has no usable value, the motor's range
// stays unknown and the checks built on it are skipped.
const Key kInitKeys[] = {{"encodersPerCycle", Kind::kInteger},
                         {"encoderOffset", Kind::kInteger},
                         {"rotationDirection", Kind::kDirection},
                         {"angleOffset", Kind::kReal},
                         {"angleRange", Kind::kReal}};
const Key kCalibrationKeys[] = {{"enable", Kind::kTrue},
                                {"order", Kind::kWord},
                                {"dir", Kind::kDirection},
                                {"mcf", Kind::kFlag},
                                {"encoderPositionAfter", Kind::kInteger}};
const Key kDynamicKeys[] = {{"maxaccel", Kind::kByte},      {"maxdecel", Kind::kByte},
                            {"minpos", Kind::kWord},        {"maxpspeed", Kind::kWord},
                            {"maxnspeed", Kind::kWord},     {"maxcurr", Kind::kByte},
                            {"maxaccel_nmp", Kind::kByte},  {"maxpspeed_nmp", Kind::kWord},
                            {"maxnspeed_nmp", Kind::kWord}, {"maxcurr_nmp", Kind::kByte}};
// Some names begin with another, such as kP and kP_speed. Whole-word matching in isEntryFor keeps
// them apart, and checkLines warns when the shorter one comes second.
const Key kStaticKeys[] = {{"maxppwm", Kind::kByte},
                           {"maxnpwm", Kind::kByte},
                           {"kP", Kind::kByte},
                           {"kI", Kind::kByte},
                           {"kD", Kind::kByte},
                           {"kARW", Kind::kByte},
                           {"kP_speed", Kind::kByte},
                           {"kI_speed", Kind::kByte},
                           {"kD_speed", Kind::kByte},
                           {"maxppwm_nmp", Kind::kByte},
                           {"maxnpwm_nmp", Kind::kByte},
                           {"kspeed_nmp", Kind::kByte},
                           {"kpos_nmp", Kind::kByte},
                           {"kI_nmp", Kind::kByte},
                           {"crash_limit_nmp", Kind::kInteger},
                           {"crash_limit_lin_nmp", Kind::kInteger}};

// N is deduced from the array, so a row added to a table is read without a count to update.
template <std::size_t N>
std::vector<Key> keys(const Key (&table)[N]) {
    return std::vector<Key>(table, table + N);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The stream's default format prints 5 as "5", where std::to_string would give "5.000000", and
// keeps six significant digits.
std::string number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// The whole line must match: "[MOT[0]]" passes, but "[MOT]" or a name with a blank beside it does
// not.
bool isSectionName(const std::string& line) {
    static const std::regex pattern(R"(\[(ORVANE|ENDEFFECTOR|MOT\[\d+\]|SCT\[\d+\])\])");
    return std::regex_match(line, pattern);
}

// Section names match here as well, so code that must tell the two apart has to test isSectionName
// first, as placeOf does.
bool isHeader(const std::string& line) {
    static const std::regex pattern(R"(\[[A-Za-z_]+(\[\d+\])?\])");
    return std::regex_match(line, pattern);
}

// The leading name of an entry-like line ("kP" of "kP = ..."), or "".
std::string keyOf(const std::string& line) {
    std::size_t n = 0;
    // The cast matters because std::isalnum is undefined for negative values, which a byte above
    // 127 has where char is signed.
    while (n < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[n])) != 0 || line[n] == '_')) {
        ++n;
    }
    return line.substr(0, n);
}

// The reader's whole-word key match.
bool isEntryFor(const std::string& line, const std::string& key) {
    // A line that holds the key and nothing else is no entry; the length test also guarantees a
    // character to look at below.
    if (line.compare(0, key.size(), key) != 0 || line.size() == key.size()) {
        return false;
    }
    const char next = line[key.size()];
    // For "kP", the line "kP_speed = ..." fails because its next character is '_', while "kP=" and
    // "kP =" pass.
    return next == ' ' || next == '\t' || next == '=';
}

// The value as the reader cuts it out, or nothing with the reason.
std::optional<std::string> valueOf(const std::string& line, std::string& why) {
    // Each search starts behind the previous hit, which fixes the order: equals sign, two quotes,
    // semicolon. In kP = "14"; they stand at 3, 5, 8 and 9, so the cut takes two characters from
    // position 6, giving 14.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        why = "no \"=\"";
        return std::nullopt;
    }
    const std::size_t open = line.find('"', equals + 1);
    if (open == std::string::npos) {
        why = "no value in double quotes after the \"=\"";
        return std::nullopt;
    }
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) {
        why = "no closing double quote";
        return std::nullopt;
    }
    if (line.find(';', close + 1) == std::string::npos) {
        why = "no \";\" after the value";
        return std::nullopt;
    }
    // An empty pair of quotes is a successful cut of an empty string; integerOf and realOf then
    // report it as no number.
    return line.substr(open + 1, close - open - 1);
}

// An entry with valid false still counts as found, so that its line number remains usable while it
// yields no value.
struct Entry {
    int line = 0;  // 1-based
    std::string value;
    bool valid = false;  // the value could be cut out
};

// One Checker serves one run: its sets only grow, and run moves the problem list out. Indices
// inside the class count from 0, with -1 for no line; problem turns them into the 1-based numbers
// that are reported.
class Checker {
public:
    // The uncut text is kept beside the lines because crossCheckWithLibrary hands it to the
    // library. split gets the member, since the parameter has been moved from.
    Checker(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {
        split(text_);
    }

    ConfigReport run();

private:
    // --- reading as the library does ------------------------------------

    void split(const std::string& text) {
        // A final newline adds no empty line after it: "a\n" gives one line, while "a\n\nb" gives
        // three with an empty one in the middle.
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string line = text.substr(start, end - start);
            if (!line.empty()) {
                // The search starts at 1, so a '\r' in first position stays and an empty line of a
                // CRLF file becomes a lone '\r'. Further on, the '\r' and whatever follows it are
                // cut off.
                const std::size_t cr = line.find('\r', 1);
                if (cr != std::string::npos) {
                    line.resize(cr);
                }
            }
            lines_.push_back(line);
            start = end + 1;
        }
    }

    int count() const { return static_cast<int>(lines_.size()); }
    const std::string& at(int index) const { return lines_[static_cast<std::size_t>(index)]; }

    // The first line from `from` on equal to name, or -1 (indices from 0).
    int findLine(int from, const std::string& name) const {
        // Equality is exact, so a header with blanks around it is not found; checkLines warns
        // about such lines.
        for (int i = from; i < count(); ++i) {
            if (at(i) == name) {
                return i;
            }
        }
        return -1;
    }

    // The search does not stop at the end of a block, which is how a missing key comes to be taken
    // from a later one. lookup compares the result with blockEnd to notice this.
    int findEntry(int from, const std::string& key) const {
        for (int i = from; i < count(); ++i) {
            if (isEntryFor(at(i), key)) {
                return i;
            }
        }
        return -1;
    }

    // Where a section's block ends: the next section line, or the end.
    int sectionEnd(int sectionLine) const {
        for (int i = sectionLine + 1; i < count(); ++i) {
            if (isSectionName(at(i))) {
                return i;
            }
        }
        return count();
    }

    // Where a subsection's block ends: the next header of any kind.
    int blockEnd(int subsectionLine) const {
        // A section name is a header too, so the last subsection of [MOT[0]] ends where [MOT[1]]
        // starts.
        for (int i = subsectionLine + 1; i < count(); ++i) {
            if (isHeader(at(i))) {
                return i;
            }
        }
        return count();
    }

    // The section (and subsection) that holds a line, for messages.
    std::string placeOf(int index) const {
        std::string section = "the start of the file";
        std::string subsection;
        for (int i = 0; i <= index; ++i) {
            if (isSectionName(at(i))) {
                section = at(i);
                // Without this, a line right after [MOT[1]] would be placed in the last subsection
                // of [MOT[0]].
                subsection.clear();
            } else if (isHeader(at(i))) {
                subsection = at(i);
            }
        }
        return subsection.empty() ? section : section + " " + subsection;
    }

    void problem(int index, bool error, const std::string& message) {
        problems_.push_back({index < 0 ? 0 : index + 1, error, message});
    }
    void error(int index, const std::string& message) { problem(index, true, message); }
    void warning(int index, const std::string& message) { problem(index, false, message); }

    // --- looking up one key ---------------------------------------------

    // The entry the library reads for section/subsection/key, after
    // reporting where the file differs from how it looks.
    std::optional<Entry> lookup(const std::string& section, const std::string& subsection,
                                const std::string& key) {
        const int s = findLine(0, section);
        if (s < 0) {
            // insert tells whether the name is new, so a missing section gives one error although
            // each of its keys comes through here.
            if (missingSections_.insert(section).second) {
                // The error goes to the last line, where the search ended. In an empty file
                // count() - 1 is -1, and the error concerns the file as a whole.
                error(count() - 1, "section " + section + " is missing");
            }
            return std::nullopt;
        }
        usedSections_.insert(s);
        const int sub = findLine(s + 1, subsection);
        const std::string block = section + " " + subsection;
        if (sub < 0) {
            if (missingSubsections_.insert(block).second) {
                error(s, section + " has no subsection " + subsection);
            }
            return std::nullopt;
        }
        // If [MOT[2]] has no [INIT], the search runs on into [MOT[3]]. The error is given once,
        // but the lookup goes on with the borrowed block, so that later checks work with the
        // values the reader would get.
        if (sub >= sectionEnd(s) && borrowedSubsections_.insert(block).second) {
            error(s, section + " has no subsection " + subsection +
                         ": the reader takes the one at line " + std::to_string(sub + 1) + ", in " +
                         placeOf(sub));
        }
        const int end = blockEnd(sub);
        const int e = findEntry(sub + 1, key);
        // A key found beyond its block is reported and still used, as the reader would use it.
        // Only a key found nowhere ends the lookup.
        if (e < 0 || e >= end) {
            reportMissingKey(key, block, sub, end, e);
        }
        if (e < 0) {
            return std::nullopt;
        }
        // Marked before the value is cut, so that checkLines does not warn again about a line
        // already reported here as unreadable.
        checkedLines_.insert(e);
        Entry entry;
        entry.line = e + 1;
        std::string why;
        const std::optional<std::string> value = valueOf(at(e), why);
        if (!value) {
            error(e, "the reader cannot take a value from this line: " + why + " (write it as " +
                         key + " = \"...\";)");
            return entry;
        }
        entry.value = *value;
        entry.valid = true;
        return entry;
    }

    void reportMissingKey(const std::string& key, const std::string& block, int sub, int end,
                          int found) {
        // Every message ends with what the reader does instead, either the later line it takes or
        // the fact that there is none.
        std::string taken;
        if (found >= 0) {
            taken = ": the reader takes " + quoted(key) + " from line " +
                    std::to_string(found + 1) + ", in " + placeOf(found);
        } else {
            taken = ", and no later line has it either";
        }
        // Looks in the block for a likely cause. The first line that fits one ends the search;
        // otherwise the error falls on the subsection's header.
        for (int i = sub + 1; i < end; ++i) {
            const std::string name = keyOf(at(i));
            if (name.size() > key.size() && name.compare(0, key.size(), key) == 0) {
                error(i, quoted(key) + " is missing from " + block + "; " + quoted(name) +
                             " here only begins with it" + taken);
                return;
            }
            std::size_t blanks = 0;
            while (blanks < at(i).size() && (at(i)[blanks] == ' ' || at(i)[blanks] == '\t')) {
                ++blanks;
            }
            // An entry without leading blanks would have been found by findEntry already, so only
            // indented lines are tried again with their blanks removed.
            if (blanks > 0 && isEntryFor(at(i).substr(blanks), key)) {
                error(i, quoted(key) + " has blanks before it, which the reader does not match" +
                             taken);
                return;
            }
        }
        error(sub, quoted(key) + " is missing from " + block + taken);
    }

    // --- values -----------------------------------------------------------

    // The value's integer as the reader takes it, after reporting text the
    // reader would skip or misread.
    std::optional<std::int64_t> integerOf(const Entry& entry, const std::string& key, Kind kind) {
        // Text without digits gives 0, the value the reader takes, so later checks carry on with
        // it. A number beyond 32 bits gives nothing, because the library refuses it.
        const std::string& v = entry.value;
        const int index = entry.line - 1;
        std::size_t i = 0;
        while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i])) != 0) {
            ++i;
        }
        std::size_t digits = i;
        if (digits < v.size() && (v[digits] == '+' || v[digits] == '-')) {
            ++digits;
        }
        std::size_t end = digits;
        while (end < v.size() && std::isdigit(static_cast<unsigned char>(v[end])) != 0) {
            ++end;
        }
        if (end == digits) {
            error(index, quoted(v) + " is not a whole number: the reader takes " + key + " as 0");
            return 0;
        }
        const std::string numeral = v.substr(i, end - i);
        std::int64_t value = 0;
        // std::from_chars accepts a minus but no plus, so a leading '+' is stepped over while a
        // '-' stays in the numeral.
        const auto [ptr, ec] = std::from_chars(numeral.data() + (numeral[0] == '+' ? 1 : 0),
                                               numeral.data() + numeral.size(), value);
        (void)ptr;
        // On overflow std::from_chars leaves value untouched at 0, which would pass the range
        // test, so ec has to be tested as well.
        if (ec != std::errc() || value < INT32_MIN || value > INT32_MAX) {
            error(index, quoted(v) + " does not fit in 32 bits: the library refuses it");
            return std::nullopt;
        }
        if (end != v.size()) {
            error(index, quoted(v) + " has characters after the number: the reader takes " + key +
                             " as " + std::to_string(value));
        }
        // The message shows what remains in the low 8 bits: 300 becomes 44 and -1 becomes 255.
        if (kind == Kind::kByte && (value < 0 || value > 255)) {
            error(index, std::to_string(value) +
                             " does not fit in 8 bits (0 to 255): the arm gets " +
                             std::to_string(static_cast<std::uint8_t>(value)));
        } else if (kind == Kind::kWord && (value < INT16_MIN || value > INT16_MAX)) {
            // The same for 16 bits, read as signed: 40000 becomes 40000 - 65536 = -25536.
            error(index,
                  std::to_string(value) +
                      " does not fit in 16 bits (-32768 to 32767): the arm gets " +
                      std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(value))));
        }
        // The number as written is returned, not the wrapped one, so range checks and their
        // messages use what the file says.
        return value;
    }

    std::optional<double> realOf(const Entry& entry, const std::string& key) {
        const std::string& v = entry.value;
        const int index = entry.line - 1;
        std::size_t i = 0;
        while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i])) != 0) {
            ++i;
        }
        bool negative = false;
        // The sign is taken by hand because std::from_chars refuses a '+'.
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
            negative = v[i] == '-';
            ++i;
        }
        double value = 0.0;
        const char* first = v.data() + i;
        const auto [ptr, ec] = std::from_chars(first, v.data() + v.size(), value);
        // std::from_chars would accept a minus of its own, so without the second test "+-5" would
        // pass as a number. Here it counts as none and gives 0.
        if (ptr == first || (i < v.size() && (v[i] == '+' || v[i] == '-'))) {
            error(index, quoted(v) + " is not a number: the reader takes " + key + " as 0");
            return 0.0;
        }
        value = negative ? -value : value;
        // std::from_chars also reads "inf" and "nan", which isfinite turns away.
        if (ec == std::errc::result_out_of_range || !std::isfinite(value)) {
            error(index, quoted(v) + " is out of range for a number");
            return std::nullopt;
        }
        // "1.5deg" is reported and kept as 1.5; a decimal comma as in "1,5" leaves 1.
        if (ptr != v.data() + v.size()) {
            error(index, quoted(v) + " has characters after the number: the reader takes " + key +
                             " as " + number(value));
        }
        return value;
    }

    void wordOf(const Entry& entry, const std::string& key, const std::vector<std::string>& words,
                const std::string& consequence) {
        // The comparison is exact, so other letter case or a blank inside the quotes makes the
        // word unknown.
        if (std::find(words.begin(), words.end(), entry.value) != words.end()) {
            return;
        }
        std::string list;
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Nothing goes before the first word, " or " before the last and a comma before the
            // others: "MCF_OFF, MCF_FREEZE or MCF_ON".
            list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
        }
        error(entry.line - 1, "unknown word " + quoted(entry.value) + " for " + key + " (" + list +
                                  "): " + consequence);
    }

    // A key's value checked for its kind; the number when it is one.
    struct Value {
        // Empty if the section, subsection or key was not found. An entry whose value could not be
        // cut is kept, so lineOf can still point at it.
        std::optional<Entry> entry;
        // Empty for words and unusable text, so it must be tested before use. A double holds any
        // 32-bit integer exactly.
        std::optional<double> number;
        std::string text;
    };

    Value read(const std::string& section, const std::string& subsection, const Key& key) {
        Value result;
        result.entry = lookup(section, subsection, key.name);
        if (!result.entry || !result.entry->valid) {
            return result;
        }
        const Entry& e = *result.entry;
        result.text = e.value;
        // The word kinds only report; their value stays in text, which is why checkRange compares
        // the text of rotationDirection.
        switch (key.kind) {
            case Kind::kInteger:
            case Kind::kByte:
            case Kind::kWord:
                if (const auto v = integerOf(e, key.name, key.kind)) {
                    result.number = static_cast<double>(*v);
                }
                break;
            case Kind::kReal:
                result.number = realOf(e, key.name);
                break;
            case Kind::kText:
                break;
            case Kind::kDirection:
                wordOf(e, key.name, {"DIR_POSITIVE", "DIR_NEGATIVE"},
                       "the reader takes anything but DIR_POSITIVE as the negative direction");
                break;
            case Kind::kFlag:
                wordOf(e, key.name, {"MCF_OFF", "MCF_FREEZE", "MCF_ON"}, "the library refuses it");
                break;
            case Kind::kTrue:
                wordOf(e, key.name, {"TRUE", "FALSE"},
                       "the reader takes anything but TRUE as FALSE");
                break;
            case Kind::kYes:
                wordOf(e, key.name, {"YES", "NO"}, "the reader takes anything but YES as NO");
                break;
            case Kind::kModel:
                wordOf(e, key.name, {std::begin(kModelNames), std::end(kModelNames)},
                       "no kinematics model matches, so move and pose cannot work");
                break;
        }
        return result;
    }

    std::map<std::string, Value> readAll(const std::string& section, const std::string& subsection,
                                         const std::vector<Key>& table) {
        // Each name in the table gets an entry even when its lookup failed, which is what lets
        // later code call at() with such a name.
        std::map<std::string, Value> values;
        for (const Key& key : table) {
            values[key.name] = read(section, subsection, key);
        }
        return values;
    }

    // --- the arm as a whole -------------------------------------------------

    struct Motor {
        // Equal to the motor's position in run's vector; checkOrders relies on that when it picks
        // a motor by this number.
        int index = 0;
        std::map<std::string, Value> general, init, calibration;
        // Set by checkRange once the four [INIT] numbers are usable. The angles and encoder limits
        // below mean nothing before that.
        bool rangeKnown = false;
        double angleOffset = 0.0, angleEnd = 0.0;  // degrees
        std::int64_t encoderMin = 0, encoderMax = 0;
    };

    void checkRange(Motor& m);
    void checkOrders(const std::vector<Motor>& motors);
    void checkGripper(const std::vector<Motor>& motors,
                      const std::map<std::string, Value>& gripper);
    void checkRestingPosition(const std::vector<Motor>& motors);
    void checkUniqueIds(const std::vector<std::pair<int, Value>>& ids, const std::string& what);
    void checkLines();
    void crossCheckWithLibrary(const std::string& text);

    // Turns the 1-based line of an Entry back into an index, with -1 for a key that was not found.
    int lineOf(const Value& v) const { return v.entry ? v.entry->line - 1 : -1; }

    std::string name_;
    std::string text_;
    std::vector<std::string> lines_;
    std::vector<ConfigProblem> problems_;
    // What has been reported already, so that a missing or borrowed block gives one error and not
    // one for each key.
    std::set<std::string> missingSections_, missingSubsections_, borrowedSubsections_;
    // Entry lines that a lookup settled on, in whichever block they stand; an entry not listed
    // here was never read.
    std::set<int> checkedLines_;
    std::set<int> usedSections_;  // section lines some lookup started from
};

std::string motorSection(int i) { return "[MOT[" + std::to_string(i) + "]]"; }

// Needs m.init and m.calibration filled. The references stay valid while operator[] adds keys,
// because std::map does not move its elements.
void Checker::checkRange(Motor& m) {
    const Value& epc = m.init["encodersPerCycle"];
    const Value& offset = m.init["encoderOffset"];
    const Value& angleOffset = m.init["angleOffset"];
    const Value& angleRange = m.init["angleRange"];
    if (!epc.number || !offset.number || !angleOffset.number || !angleRange.number) {
        return;
    }
    // With 0 counts per turn the span would shrink to nothing and positions other than the offset
    // would seem out of range, so the range stays unknown.
    if (*epc.number == 0) {
        error(lineOf(epc),
              "encodersPerCycle 0: the library refuses it (no encoder counts per turn)");
        return;
    }
    // Any text but DIR_POSITIVE counts as negative, in step with the message read gives for
    // unknown words; so does a missing key.
    const int direction = m.init["rotationDirection"].text == "DIR_POSITIVE" ? 1 : -1;
    // As the motor computes its range from the joint's angles.
    const double turns = *angleRange.number * kRadiansPerDegree / ZVK::kTwoPi;
    // With 20480 counts per turn and half a turn, counts is 10240. From an offset of 1000,
    // DIR_POSITIVE puts the far end at -9240 and DIR_NEGATIVE at 11240. The far end can lie on
    // either side, hence the min and max.
    const double counts = std::trunc(turns * *epc.number);
    const double far = *offset.number - direction * counts;
    m.encoderMin = static_cast<std::int64_t>(std::min(*offset.number, far));
    m.encoderMax = static_cast<std::int64_t>(std::max(*offset.number, far));
    m.angleOffset = *angleOffset.number;
    m.angleEnd = *angleOffset.number + *angleRange.number;
    m.rangeKnown = true;
    if (m.encoderMin < INT16_MIN || m.encoderMax > INT16_MAX) {
        // The error points at encoderOffset if that value alone breaks the limit, otherwise at
        // angleRange, whose span carries the far end out.
        const bool offsetOutside = *offset.number < INT16_MIN || *offset.number > INT16_MAX;
        error(lineOf(offsetOutside ? offset : angleRange),
              "motor " + std::to_string(m.index) + "'s encoder range " +
                  std::to_string(m.encoderMin) + " to " + std::to_string(m.encoderMax) +
                  " goes beyond 16 bits (-32768 to 32767): positions are 16-bit on the wire");
    }
    const Value& after = m.calibration["encoderPositionAfter"];
    if (after.number && (*after.number < m.encoderMin || *after.number > m.encoderMax)) {
        error(lineOf(after),
              "encoderPositionAfter " + number(*after.number) + " lies outside motor " +
                  std::to_string(m.index) + "'s encoder range " + std::to_string(m.encoderMin) +
                  " to " + std::to_string(m.encoderMax) + ": its calibration would fail there");
    }
}

void Checker::checkOrders(const std::vector<Motor>& motors) {
    const int steps = static_cast<int>(motors.size());
    std::map<int, int> firstWithOrder;  // order -> motor index
    for (const Motor& m : motors) {
        const auto it = m.calibration.find("order");
        if (it != m.calibration.end() && it->second.number) {
            // emplace keeps the first motor for an order; later motors with the same order are the
            // repeats reported below.
            firstWithOrder.emplace(static_cast<int>(*it->second.number), m.index);
        }
    }
    std::string gaps;
    // With four motors and orders 0, 1, 1, 3 the gap is 2. Motor 2 is then reported as repeating
    // motor 1's order, with the hint that no motor has order 2.
    for (int o = 0; o < steps; ++o) {
        if (firstWithOrder.count(o) == 0) {
            gaps += (gaps.empty() ? "" : ", ") + std::to_string(o);
        }
    }
    const std::string gapText = gaps.empty() ? "" : " (no motor has order " + gaps + ")";
    for (const Motor& m : motors) {
        const Value& v = m.calibration.at("order");
        // A motor without a usable order has its error from the lookup. It still counts in steps,
        // so its number can show up among the gaps.
        if (!v.number) {
            continue;
        }
        const int order = static_cast<int>(*v.number);
        const std::string motor = "motor " + std::to_string(m.index);
        if (order < 0 || order >= steps) {
            error(lineOf(v),
                  "order " + std::to_string(order) + " lies outside the calibration's steps 0 to " +
                      std::to_string(steps - 1) + ": " + motor + " is never calibrated" + gapText);
        } else if (firstWithOrder.at(order) != m.index) {
            const Motor& first = motors[static_cast<std::size_t>(firstWithOrder.at(order))];
            error(lineOf(v), "order " + std::to_string(order) + " repeats motor " +
                                 std::to_string(first.index) + "'s (line " +
                                 std::to_string(lineOf(first.calibration.at("order")) + 1) +
                                 "): " + motor + " is never calibrated" + gapText);
        }
    }
}

void Checker::checkGripper(const std::vector<Motor>& motors,
                           const std::map<std::string, Value>& gripper) {
    if (motors.empty() || gripper.at("isPresent").text != "YES") {
        return;
    }
    // The last motor is taken as the gripper's, so its range bounds both positions, limits
    // included. Without a known range there is nothing to compare.
    const Motor& last = motors.back();
    if (!last.rangeKnown) {
        return;
    }
    for (const char* key : {"openEncoders", "closeEncoders"}) {
        const Value& v = gripper.at(key);
        if (v.number && (*v.number < last.encoderMin || *v.number > last.encoderMax)) {
            error(lineOf(v), std::string(key) + " " + number(*v.number) +
                                 " lies outside the gripper motor's (motor " +
                                 std::to_string(last.index) + ") encoder range " +
                                 std::to_string(last.encoderMin) + " to " +
                                 std::to_string(last.encoderMax));
        }
    }
}

void Checker::checkRestingPosition(const std::vector<Motor>& motors) {
    // The binding's joints are those of the five-motor arm (motor 4 the gripper).
    if (motors.size() != kRestingArmMotors) {
        return;
    }
    for (std::size_t i = 0; i < std::size(kRestingDegrees) && i < motors.size(); ++i) {
        const Motor& m = motors[i];
        if (!m.rangeKnown) {
            continue;
        }
        // In radians, as the motor compares.
        const double angle = kRestingDegrees[i] * 3.141592653589793 / 180.0;
        // An angle equal to a limit draws no warning. If motor 0 ranged from 0 to 170 degrees, its
        // resting angle of 180 would be reported.
        if (angle < m.angleOffset * kRadiansPerDegree || angle > m.angleEnd * kRadiansPerDegree) {
            const auto it = m.init.find("angleRange");
            warning(lineOf(it->second),
                    "the Java resting position (moveToRestingPosition) turns motor " +
                        std::to_string(m.index) + " to " + number(kRestingDegrees[i]) +
                        " degrees, outside its range " + number(m.angleOffset) + " to " +
                        number(m.angleEnd));
        }
    }
}

void Checker::checkUniqueIds(const std::vector<std::pair<int, Value>>& ids,
                             const std::string& what) {
    // Maps each number to the first index that has it. For IDs 1, 2, 1 the third is reported
    // against index 0, and so would be a further 1.
    std::map<double, int> seen;
    for (const auto& [index, v] : ids) {
        if (!v.number) {
            continue;
        }
        const auto [it, inserted] = seen.emplace(*v.number, index);
        if (!inserted) {
            // The first word of what names the device, "motor" from "motor slave ID", so a
            // caller's text has to start with it.
            error(lineOf(v), what + " " + number(*v.number) + " is also that of " +
                                 what.substr(0, what.find(' ')) + " " + std::to_string(it->second) +
                                 ": both answer to the same address");
        }
    }
}

// Lines the reader never looks at, and keys in an order that misleads.
void Checker::checkLines() {
    // Must run after the last lookup, because a line not yet reached would look like one the
    // reader ignores.
    std::map<std::string, int> keysInBlock;
    std::string block;
    // Starts true so that lines before the first section are judged too.
    bool sectionRead = true;
    for (int i = 0; i < count(); ++i) {
        const std::string& line = at(i);
        if (line.size() > kMaxLineLength) {
            error(i,
                  "the line is longer than 255 characters: the reader stops reading the file here");
            continue;
        }
        if (isSectionName(line)) {
            sectionRead = usedSections_.count(i) != 0;
            // Either no lookup asked for this name, as with [MOT[5]] when motcnt is 5, or the line
            // repeats a section that stands earlier.
            if (!sectionRead && findLine(0, line) == i) {
                warning(i, "the reader never reads section " + line);
            } else if (!sectionRead) {
                warning(i, "section " + line +
                               " appears again: the reader reads only the first, at line " +
                               std::to_string(findLine(0, line) + 1));
            }
        }
        // An unread section has had its one warning, so the lines in it add no more.
        if (!sectionRead) {
            continue;
        }
        // Section lines arrive here as well. Clearing the keys lets the same key stand in
        // different blocks without counting as a duplicate.
        if (isHeader(line)) {
            keysInBlock.clear();
            block = placeOf(i);
            continue;
        }
        std::string trimmed = line;
        // On a line of blanks both searches give npos: the first erase empties the string, and
        // npos + 1 wraps to 0 for the second. '\r' is among the trailing characters because split
        // can leave a lone one.
        trimmed.erase(0, trimmed.find_first_not_of(" \t"));
        trimmed.erase(trimmed.find_last_not_of(" \t\r") + 1);
        if (trimmed.empty()) {
            continue;
        }
        if (isHeader(trimmed)) {
            warning(i, "blanks around " + trimmed +
                           ": the reader does not take this line as that header");
            continue;
        }
        const std::string key = keyOf(line);
        if (key.empty() || line.find('=') == std::string::npos) {
            // A line that a lookup reached, such as a key without "=", already has its error.
            if (checkedLines_.count(i) == 0) {
                warning(i, "the reader ignores this line");
            }
            continue;
        }
        // Duplicates are tested before unknown keys, because the second line of a known key is not
        // in checkedLines_ either and would be called unknown.
        const auto [it, inserted] = keysInBlock.emplace(key, i);
        if (!inserted) {
            warning(i, quoted(key) + " appears twice in " + block + ": only line " +
                           std::to_string(it->second + 1) + " counts");
        } else if (checkedLines_.count(i) == 0) {
            warning(i,
                    "unknown key " + quoted(key) + " in " + block + ": the reader never reads it");
        }
        for (const auto& [other, otherLine] : keysInBlock) {
            if (other.size() > key.size() && other.compare(0, key.size(), key) == 0) {
                warning(i,
                        quoted(key) + " comes after " + quoted(other) + " (line " +
                            std::to_string(otherLine + 1) +
                            "): readers that match keys as prefixes take that line instead; put " +
                            quoted(key) + " first");
                break;
            }
        }
    }
}

// Whatever else makes the library refuse the file is reported as well, so
// that a file this passes is one the library loads.
void Checker::crossCheckWithLibrary(const std::string& text) {
    // The values read here are dropped; only an exception from the library matters.
    std::istringstream stream(text);
    ConfigFile file(stream);
    try {
        file.readEffector();
        const SensorControllerGroup sensors = file.readSensorControllerGroup();
        const MotorGroup motors = file.readMotorGroup();
        file.readGeneral();
        for (int i = 0; i < motors.count; ++i) {
            file.readMotorInit(i);
            file.readMotorCalibration(i);
            file.readMotorDynamic(i);
            file.readMotorStatic(i);
        }
        bool present = false;
        std::int32_t open = 0;
        std::int32_t close = 0;
        file.readGripper(present, open, close);
        (void)sensors;
    } catch (const ConfigFileSyntaxErrorException& e) {
        // The refusal is added only when no error is listed yet, as one would already tell the
        // user what to change. Warnings do not count.
        if (std::none_of(problems_.begin(), problems_.end(),
                         [](const ConfigProblem& p) { return p.error; })) {
            const std::string what = e.what();
            const std::size_t open = what.find('\'');
            // Takes what lies between the first quote and the final character, so it relies on a
            // message that ends with the quoted line. From "bad 'kP'" it cuts two characters at
            // position 5, giving kP.
            const std::string line = what.substr(open + 1, what.size() - open - 2);
            const auto it = std::find(lines_.begin(), lines_.end(), line);
            error(it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin()),
                  "the library refuses this line");
        }
    } catch (const Exception& e) {
        if (std::none_of(problems_.begin(), problems_.end(),
                         [](const ConfigProblem& p) { return p.error; })) {
            error(-1, std::string("the library refuses the file: ") + e.what());
        }
    }
}

ConfigReport Checker::run() {
    readAll("[ENDEFFECTOR]", "[GENERAL]", keys(kEffectorKeys));
    std::map<std::string, Value> general = readAll("[ORVANE]", "[GENERAL]", keys(kGeneralKeys));

    const Value& sctcnt = general["sctcnt"];
    // Without a usable number the count is 0 and no sensor section is looked up.
    const int sensorCount = sctcnt.number ? static_cast<int>(*sctcnt.number) : 0;
    if (sctcnt.number && *sctcnt.number < 0) {
        error(lineOf(sctcnt), "sctcnt must not be negative");
    }
    std::vector<std::pair<int, Value>> controllerIds;
    // The cap set for motors serves here too, so a huge sctcnt does not bring an error for
    // thousands of missing sections. A negative count runs no pass.
    for (int i = 0; i < std::min(sensorCount, kMotorsLooked); ++i) {
        std::map<std::string, Value> sct =
            readAll("[SCT[" + std::to_string(i) + "]]", "[GENERAL]", keys(kSensorKeys));
        const Value& n = sct["sens_count"];
        if (n.number && (*n.number < 0 || *n.number > kMaxSensorValues)) {
            error(lineOf(n),
                  "sens_count " + number(*n.number) +
                      ": a sensor controller delivers 0 to 16 values (the library refuses it)");
        }
        controllerIds.emplace_back(i, sct["ctrlID"]);
    }
    checkUniqueIds(controllerIds, "sensor controller ID");

    const Value& motcnt = general["motcnt"];
    int motorCount = motcnt.number ? static_cast<int>(*motcnt.number) : 0;
    if (motcnt.number && (*motcnt.number < 0 || *motcnt.number > kMaxMotors)) {
        error(lineOf(motcnt),
              "motcnt " + number(*motcnt.number) + ": the library drives 0 to 6 motors");
        // Reached only for a refused count: 9 stays 9, 40 becomes 12 and -2 becomes 0, so motors
        // beyond the limit of 6 still get their sections checked.
        motorCount = std::clamp(motorCount, 0, kMotorsLooked);
    }
    std::vector<Motor> motors;
    std::vector<std::pair<int, Value>> slaveIds;
    for (int i = 0; i < motorCount; ++i) {
        Motor m;
        m.index = i;
        m.general = readAll(motorSection(i), "[GENERAL]", keys(kMotorGeneralKeys));
        // The ID is copied out before the motor is moved into the vector.
        slaveIds.emplace_back(i, m.general["slvID"]);
        motors.push_back(std::move(m));
    }
    checkUniqueIds(slaveIds, "motor slave ID");
    for (Motor& m : motors) {
        m.init = readAll(motorSection(m.index), "[INIT]", keys(kInitKeys));
        m.calibration = readAll(motorSection(m.index), "[CALIBRATION]", keys(kCalibrationKeys));
        readAll(motorSection(m.index), "[DYNAMIC]", keys(kDynamicKeys));
        readAll(motorSection(m.index), "[STATIC]", keys(kStaticKeys));
        // Comes after this motor's [INIT] and [CALIBRATION] reads, as it uses both; the gripper
        // and resting checks below need the range it sets.
        checkRange(m);
    }
    const std::map<std::string, Value> gripper =
        readAll("[ORVANE]", "[GRIPPER]", keys(kGripperKeys));

    checkOrders(motors);
    checkGripper(motors, gripper);
    checkRestingPosition(motors);
    checkLines();
    crossCheckWithLibrary(text_);

    ConfigReport report;
    report.file = name_;
    report.readable = true;
    report.problems = std::move(problems_);
    std::stable_sort(report.problems.begin(), report.problems.end(),
                     [](const ConfigProblem& a, const ConfigProblem& b) {
                         return a.line < b.line;
                     });
    // Two motors that borrow the same block can report the same fault of one line twice.
    // std::unique drops only neighbours, so the sort has to come first.
    report.problems.erase(std::unique(report.problems.begin(), report.problems.end(),
                                      [](const ConfigProblem& a, const ConfigProblem& b) {
                                          return a.line == b.line && a.message == b.message;
                                      }),
                          report.problems.end());
    return report;
}

}  // namespace

int ConfigReport::errors() const {
    return static_cast<int>(std::count_if(problems.begin(), problems.end(),
                                          [](const ConfigProblem& p) { return p.error; }));
}

int ConfigReport::warnings() const { return static_cast<int>(problems.size()) - errors(); }

ConfigReport checkConfigText(const std::string& name, const std::string& text) {
    return Checker(name, text).run();
}

ConfigReport checkConfigFile(const std::string& path) {
    // Binary mode passes '\r' through on every platform, so the line ends reach split as they
    // stand in the file.
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened gives a report with just its path; readable is set to true only
    // at the end of Checker::run.
    if (!file) {
        ConfigReport report;
        report.file = path;
        return report;
    }
    // The extra parentheses keep this from being parsed as the declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    return checkConfigText(path, text);
}

std::string formatProblem(const std::string& file, const ConfigProblem& problem) {
    std::string where = file;
    if (problem.line > 0) {
        where += ":" + std::to_string(problem.line);
    }
    return where + ": " + (problem.error ? "error: " : "warning: ") + problem.message;
}

}  // namespace jorvane_tool
