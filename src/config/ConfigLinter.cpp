/*
 * Checks a configuration text and predicts what the library's reader would make of it. run() reads
 * the keys of each expected subsection through readAll(), read() and lookup(), which follow the
 * reader's search order and note the sections and lines it would use. Comparisons between entries
 * follow, then checkLines() warns about what was never used, so it depends on those notes being
 * complete. If no error was found by then, the real ConfigFile reads the text as a cross-check.
 * Findings gather in findings_, which run() sorts, rids of repeats and hands over, so an object
 * serves one run.
 */
#include "config/ConfigLinter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "config/EntryLine.h"
#include "config/Spelling.h"
#include "config/ValueConversion.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/robot/CSctBase.h"
#include "jorvane/safety/EnvelopeConfig.h"

using config_layout::Kind;
using jorvane::ConfigFinding;
using jorvane::ConfigSeverity;

namespace {

constexpr int kMaxMotors = 6;      // the library refuses more
constexpr int kMotorsLooked = 12;  // motors checked even when motcnt is wrong

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Streams use six significant digits by default: 3.0 gives "3", 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06".
std::string number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// An empty name means nothing came close, and adds nothing to the message.
std::string suggestion(const std::string& meant) {
    return meant.empty() ? "" : "; did you mean '" + meant + "'?";
}

std::vector<std::string> namesOf(const std::vector<config_layout::Key>& keys) {
    std::vector<std::string> names;
    for (const config_layout::Key& k : keys) {
        names.emplace_back(k.name);
    }
    return names;
}

}  // namespace

// lines_ is built from the member text_, as the parameter has been moved from by then; text_ must
// therefore stay declared before lines_. The text is kept for the cross-check with the library.
ConfigLinter::ConfigLinter(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text)), lines_(text_) {}

void ConfigLinter::report(ConfigSeverity severity, int index, const std::string& message,
                          std::optional<Subject> subject) {
    ConfigFinding f;
    f.severity = severity;
    f.file = name_;
    f.line = index < 0 ? 0 : index + 1;
    f.message = message;
    if (subject) {
        f.section = subject->section;
        f.subsection = subject->subsection;
        f.key = subject->key;
    } else if (index >= 0) {
        const LintText::Place place = lines_.placeOf(index);
        f.section = place.section;
        f.subsection = place.subsection;
        // A header or other line without '=' has no key to name.
        if (lines_.at(index).find('=') != std::string::npos) {
            f.key = keyOf(lines_.at(index));
        }
    }
    findings_.push_back(std::move(f));
}

void ConfigLinter::error(int index, const std::string& message, std::optional<Subject> subject) {
    report(ConfigSeverity::error, index, message, std::move(subject));
}

void ConfigLinter::warning(int index, const std::string& message, std::optional<Subject> subject) {
    report(ConfigSeverity::warning, index, message, std::move(subject));
}

// --- reading one key as the library does ------------------------------------

std::optional<ConfigLinter::Entry> ConfigLinter::lookup(const std::string& section,
                                                        const std::string& subsection,
                                                        const std::string& key) {
    // Searches as ConfigFile::findEntryLine() does, past the end of a block or section where
    // needed, but reports what went astray on the way. The result is empty when the reader would
    // find no entry at all. An entry found in a later block is reported and still returned,
    // because that is the value the arm would get.
    const int s = lines_.findLine(0, section);
    if (s < 0) {
        reportMissingSection(section);
        return std::nullopt;
    }
    // Tells checkLines() that this occurrence of the section is read.
    usedSections_.insert(s);
    const int sub = lines_.findLine(s + 1, subsection);
    const std::string block = section + " " + subsection;
    if (sub < 0) {
        // lookup() runs once per key, and insert() succeeds only the first time. A missing
        // [STATIC] thus gives one error instead of sixteen.
        if (missingSubsections_.insert(block).second) {
            error(s, section + " has no subsection " + subsection,
                  Subject{section, subsection, ""});
        }
        return std::nullopt;
    }
    // A header at or beyond the section's end belongs to a later section. The position is tested
    // first, so only borrowed blocks enter the set, and the search then goes on from that header
    // like the reader's.
    if (sub >= lines_.sectionEnd(s) && borrowedSubsections_.insert(block).second) {
        error(s,
              section + " has no subsection " + subsection + ": the reader takes the one at line " +
                  std::to_string(sub + 1) + ", in " + lines_.describePlace(sub),
              Subject{section, subsection, ""});
    }
    const int end = lines_.blockEnd(sub);
    const int e = lines_.findEntry(sub + 1, key);
    // end is the first line after the block, so an entry found there or later was taken from
    // another block.
    if (e < 0 || e >= end) {
        reportMissingKey(key, Subject{section, subsection, key}, sub, end, e);
    }
    if (e < 0) {
        return std::nullopt;
    }
    // Noted before the value is cut, so that checkLines() does not call a malformed line unknown
    // as well.
    checkedLines_.insert(e);
    Entry entry;
    entry.index = e;
    const config_line::ValueCut cut = config_line::cutValue(lines_.at(e));
    if (!cut.ok) {
        error(e, std::string("the reader cannot take a value from this line: ") + cut.why +
                     " (write it as " + key + " = \"...\";)");
        // Returned without being marked valid, so read() does not try to convert it.
        return entry;
    }
    entry.value = cut.value;
    entry.valid = true;
    return entry;
}

// Reported where the section belongs: after the one that comes before it.
void ConfigLinter::reportMissingSection(const std::string& section) {
    // Each key of the missing section leads here; one report is enough.
    if (!missingSections_.insert(section).second) {
        return;
    }
    // The expected order of sections, built from the counts run() has set so far. While the sensor
    // controllers are read the motors are not in it yet, which does no harm, as the search below
    // only looks at what comes before.
    std::vector<std::string> order = {"[ORVANE]", "[ENDEFFECTOR]"};
    for (int i = 0; i < sensorCount_; ++i) {
        order.push_back(config_layout::sensorControllerSection(i));
    }
    for (int i = 0; i < motorCount_; ++i) {
        order.push_back(config_layout::motorSection(i));
    }
    std::string why;
    if (section.rfind("[MOT[", 0) == 0) {
        why = " (motcnt " + std::to_string(motorCount_) + " asks for [MOT[0]] to " +
              config_layout::motorSection(motorCount_ - 1) + ")";
    } else if (section.rfind("[SCT[", 0) == 0) {
        why = " (sctcnt " + std::to_string(sensorCount_) + " asks for [SCT[0]] to " +
              config_layout::sensorControllerSection(sensorCount_ - 1) + ")";
    }
    // Walks back to the nearest expected section that exists. With [MOT[0]] present and [MOT[1]]
    // missing, the error lands on the last line of [MOT[0]]. A name that is not in the list starts
    // the walk from its end.
    const auto at = std::find(order.begin(), order.end(), section);
    for (auto before = at; before != order.begin();) {
        --before;
        const int line = lines_.findLine(0, *before);
        if (line >= 0) {
            error(lines_.sectionEnd(line) - 1,
                  "section " + section + " is missing" + why + ": it belongs after " + *before +
                      ", which ends here",
                  Subject{section, "", ""});
            return;
        }
    }
    // Nothing that should come before it exists either, so the first line of the file is named.
    error(0, "section " + section + " is missing" + why + ": it belongs at the start of the file",
          Subject{section, "", ""});
}

// Looks through the block for a line that explains why the key was not found, and reports on the
// first one that fits: a longer key that begins with this one, the key behind blanks, or a
// misspelling. found is where the reader finds the key later on, or negative, and the message
// tells which.
void ConfigLinter::reportMissingKey(const std::string& key, const Subject& where, int sub, int end,
                                    int found) {
    const std::string block = where.section + " " + where.subsection;
    std::string taken;
    if (found >= 0) {
        taken = ": the reader takes " + quoted(key) + " from line " + std::to_string(found + 1) +
                ", in " + lines_.describePlace(found);
    } else {
        taken = ", and no later line has it either";
    }
    const std::vector<std::string> known =
        namesOf(config_layout::keysOf(where.section, where.subsection));
    for (int i = sub + 1; i < end; ++i) {
        const std::string& line = lines_.at(i);
        const std::string name = keyOf(line);
        // For instance, maxcurr is missing and the block has maxcurr_nmp.
        if (name.size() > key.size() && name.compare(0, key.size(), key) == 0) {
            error(i,
                  quoted(key) + " is missing from " + block + "; " + quoted(name) +
                      " here only begins with it" + taken,
                  where);
            return;
        }
        std::size_t blanks = 0;
        while (blanks < line.size() && (line[blanks] == ' ' || line[blanks] == '\t')) {
            ++blanks;
        }
        if (blanks > 0 && config_line::isEntryFor(line.substr(blanks), key)) {
            error(i, quoted(key) + " has blanks before it, which the reader does not match" + taken,
                  where);
            return;
        }
        // A name that is itself a key of this block is not taken for a misspelling: with kI
        // missing, a correct kP is left alone.
        const bool unknown = std::find(known.begin(), known.end(), name) == known.end();
        if (!name.empty() && unknown && config_spelling::closestTo(name, known) == key) {
            error(i,
                  quoted(key) + " is missing from " + block + "; " + quoted(name) +
                      " here looks like a misspelling of it" + taken,
                  where);
            return;
        }
    }
    // No line explains it, so the subsection header is named.
    error(sub, quoted(key) + " is missing from " + block + taken, where);
}

// --- values -----------------------------------------------------------------

void ConfigLinter::misreadNumber(const Entry& entry, const std::string& problem,
                                 const std::string& key, const std::string& taken) {
    error(entry.index, quoted(entry.value) + problem + ": the reader takes " + key + " as " +
                           taken + suggestion(config_spelling::digitsMeant(entry.value)));
}

// Returns the number the reader would work with, even after reporting an error, so that later
// checks judge what the arm would get. Text without digits counts as 0, and "12x" as 12. Only a
// number beyond 32 bits gives no result, because there the library refuses the file.
std::optional<std::int64_t> ConfigLinter::integerOf(const Entry& entry, const std::string& key,
                                                    Kind kind) {
    const std::string& v = entry.value;
    const config_value::IntegerText text = config_value::parseInteger(v);
    if (!text.digits) {
        misreadNumber(entry, " is not a whole number", key, "0");
        return 0;
    }
    if (!text.fits) {
        error(entry.index, quoted(v) + " does not fit in 32 bits: the library refuses it");
        return std::nullopt;
    }
    const std::int64_t value = text.value;
    if (text.end != v.size()) {
        misreadNumber(entry, " has characters after the number", key, std::to_string(value));
    }
    // A byte is unsigned here and a word signed: 200 suits both kinds, -1 only the word.
    if (kind == Kind::byte && (value < 0 || value > 255)) {
        error(entry.index, std::to_string(value) +
                               " does not fit in 8 bits (0 to 255): the arm gets " +
                               std::to_string(config_value::lowByte(value)));
    } else if (kind == Kind::word && (value < INT16_MIN || value > INT16_MAX)) {
        error(entry.index, std::to_string(value) +
                               " does not fit in 16 bits (-32768 to 32767): the arm gets " +
                               std::to_string(config_value::lowWord(value)));
    }
    // Handed back at full size, not cut to the kind, so run() compares the counts as they were
    // written.
    return value;
}

// Follows integerOf(): text that is no number counts as 0 and trailing characters are reported,
// while a value out of range gives no result.
std::optional<double> ConfigLinter::realOf(const Entry& entry, const std::string& key) {
    const std::string& v = entry.value;
    const config_value::RealText text = config_value::parseReal(v);
    if (!text.number) {
        misreadNumber(entry, " is not a number", key, "0");
        return 0.0;
    }
    // The second test also stops an infinity or NaN, which would spoil later comparisons.
    if (text.outOfRange || !std::isfinite(text.value)) {
        error(entry.index, quoted(v) + " is out of range for a number");
        return std::nullopt;
    }
    if (text.end != v.size()) {
        misreadNumber(entry, " has characters after the number", key, number(text.value));
    }
    return text.value;
}

// Words must match exactly, including case. consequence says what the reader does with anything
// else, which differs from key to key.
void ConfigLinter::wordOf(const Entry& entry, const std::string& key,
                          const std::vector<std::string>& words, const std::string& consequence) {
    if (std::find(words.begin(), words.end(), entry.value) != words.end()) {
        return;
    }
    std::string list;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Puts commas between the words and "or" before the last: MCF_OFF, MCF_FREEZE or MCF_ON.
        list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
    error(entry.index, "unknown word " + quoted(entry.value) + " for " + key + " (" + list +
                           "): " + consequence +
                           suggestion(config_spelling::closestTo(entry.value, words)));
}

ConfigLinter::Value ConfigLinter::read(const std::string& section, const std::string& subsection,
                                       const config_layout::Key& key) {
    Value result;
    result.entry = lookup(section, subsection, key.name);
    // The problem is already reported; text and number are left unset, so later checks must test
    // number before using it.
    if (!result.entry || !result.entry->valid) {
        return result;
    }
    const Entry& e = *result.entry;
    result.text = e.value;
    switch (key.kind) {
        case Kind::integer:
        case Kind::byte:
        case Kind::word:
            if (const auto v = integerOf(e, key.name, key.kind)) {
                // A double holds each 32-bit integer exactly, so whole and real numbers can share
                // one field.
                result.number = static_cast<double>(*v);
            }
            break;
        case Kind::real:
            result.number = realOf(e, key.name);
            break;
        case Kind::direction:
            wordOf(e, key.name, {"DIR_POSITIVE", "DIR_NEGATIVE"},
                   "the reader takes anything but DIR_POSITIVE as the negative direction");
            break;
        case Kind::flag:
            wordOf(e, key.name, {"MCF_OFF", "MCF_FREEZE", "MCF_ON"}, "the library refuses it");
            break;
        case Kind::isTrue:
            wordOf(e, key.name, {"TRUE", "FALSE"}, "the reader takes anything but TRUE as FALSE");
            break;
        case Kind::isYes:
            wordOf(e, key.name, {"YES", "NO"}, "the reader takes anything but YES as NO");
            break;
        case Kind::model:
            wordOf(e, key.name, config_layout::modelNames(),
                   "no kinematics model matches, so move and pose cannot work");
            break;
    }
    return result;
}

// Each key of the block gets a place in the result, even if it was not found. A block without a
// list gives an empty result and no report.
ConfigLinter::Values ConfigLinter::readAll(const std::string& section,
                                           const std::string& subsection) {
    Values values;
    for (const config_layout::Key& key : config_layout::keysOf(section, subsection)) {
        values[key.name] = read(section, subsection, key);
    }
    return values;
}

// --- lines ------------------------------------------------------------------

void ConfigLinter::checkLines() {
    // Needs the marks left by lookup(), so it has to run after the last readAll(); a key read
    // later would be reported as never read.
    std::map<std::string, int> keysInBlock;
    // Starts as true so that lines before the first section header are checked too.
    bool sectionRead = true;
    for (int i = 0; i < lines_.count(); ++i) {
        const std::string& line = lines_.at(i);
        if (lines_.overlong(i)) {
            error(i,
                  "the line is longer than 255 characters: the reader stops reading the file here");
            continue;
        }
        if (lines_.isSection(i) && line == jorvane::safety::kEnvelopeSection) {
            // The reader never asks for it; checkEnvelope() reads it.
            sectionRead = false;
            continue;
        }
        if (lines_.isSection(i)) {
            // Only the occurrence that lookup() used counts as read. A second [MOT[0]] is
            // therefore not read, and first tells a repeated section from an unknown one.
            sectionRead = usedSections_.count(i) != 0;
            const int first = lines_.findLine(0, line);
            if (!sectionRead && first == i) {
                warning(i, "the reader never reads section " + line);
            } else if (!sectionRead) {
                warning(i, "section " + line +
                               " appears again: the reader reads only the first, at line " +
                               std::to_string(first + 1));
            }
        }
        // The warning at the header covers the whole section, so its lines are not reported one by
        // one.
        if (!sectionRead) {
            continue;
        }
        if (lines_.isHeader(i)) {
            // Starting afresh at each header lets the same key occur in different subsections
            // without being called a repeat.
            keysInBlock.clear();
            continue;
        }
        checkEntryLine(i, keysInBlock, lines_.placeOf(i));
    }
}

void ConfigLinter::checkEntryLine(int i, std::map<std::string, int>& keysInBlock,
                                  const LintText::Place& place) {
    const std::string& line = lines_.at(i);
    std::string trimmed = line;
    // On a line of blanks nothing is found and the erase takes everything, so such a line ends up
    // empty and is passed over.
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r") + 1);
    if (trimmed.empty()) {
        return;
    }
    // checkLines() has already dealt with proper headers, so a header seen here only became one by
    // trimming.
    if (isHeader(trimmed)) {
        warning(i,
                "blanks around " + trimmed + ": the reader does not take this line as that header");
        return;
    }
    const std::string key = keyOf(line);
    if (key.empty() || line.find('=') == std::string::npos) {
        // If lookup() came across this line, a finding for it exists already.
        if (checkedLines_.count(i) == 0) {
            warning(i, "the reader ignores this line");
        }
        return;
    }
    const std::string block = lines_.describePlace(i);
    // emplace() keeps the earlier entry when the key is known, so it->second is the first line,
    // the one the reader takes.
    const auto [it, inserted] = keysInBlock.emplace(key, i);
    if (!inserted) {
        warning(i, quoted(key) + " appears twice in " + block + ": only line " +
                       std::to_string(it->second + 1) + " counts");
    } else if (checkedLines_.count(i) == 0) {
        const std::vector<std::string> known =
            namesOf(config_layout::keysOf(place.section, place.subsection));
        warning(i, "unknown key " + quoted(key) + " in " + block + ": the reader never reads it" +
                       suggestion(config_spelling::closestTo(key, known)));
    }
    // Keys that begin with this one sort right after it.
    const auto longer = keysInBlock.upper_bound(key);
    if (longer != keysInBlock.end() && longer->first.compare(0, key.size(), key) == 0) {
        warning(i, quoted(key) + " comes after " + quoted(longer->first) + " (line " +
                       std::to_string(longer->second + 1) +
                       "): readers that match keys as prefixes take that line instead; put " +
                       quoted(key) + " first");
    }
}

// Whatever else makes the library refuse the file is reported as well, so
// that a file without errors is one the library loads.
void ConfigLinter::crossCheckWithLibrary() {
    // With an error already known the library may stop on it, which would only repeat the finding
    // in vaguer words. Warnings do not prevent the check.
    const bool anyError = std::any_of(findings_.begin(), findings_.end(),
                                      [](const ConfigFinding& f) { return f.isError(); });
    if (anyError) {
        return;
    }
    // The reader gets a stream of its own over the same text, and the same name for its messages.
    std::istringstream stream(text_);
    ConfigFile file(stream, name_);
    // The values read are discarded; what matters is whether a reader throws. The first exception
    // ends the check, so at most one finding comes from here.
    try {
        file.readEffector();
        file.readSensorControllerGroup();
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
    } catch (const ConfigFileSyntaxErrorException& e) {
        // The exception counts lines from 1 and error() from 0. This handler has to stand before
        // the one for Exception, its base, which would otherwise take the line number's place.
        error(e.line() - 1, "the library refuses this line");
    } catch (const Exception& e) {
        error(-1, std::string("the library refuses the file: ") + e.what());
    }
}

// --- the whole file ---------------------------------------------------------

std::vector<ConfigFinding> ConfigLinter::run() {
    readAll("[ENDEFFECTOR]", "[GENERAL]");
    Values general = readAll("[ORVANE]", "[GENERAL]");

    const Value& sctcnt = general["sctcnt"];
    if (sctcnt.number && *sctcnt.number < 0) {
        error(lineOf(sctcnt), "sctcnt must not be negative");
    }
    // The limit keeps a wild count from producing a flood of missing sections: 500 is treated as
    // 12, while a negative or unreadable count gives 0.
    sensorCount_ =
        sctcnt.number ? std::clamp(static_cast<int>(*sctcnt.number), 0, kMotorsLooked) : 0;
    std::vector<std::pair<int, Value>> controllerIds;
    for (int i = 0; i < sensorCount_; ++i) {
        Values sct = readAll(config_layout::sensorControllerSection(i), "[GENERAL]");
        const Value& n = sct["sens_count"];
        if (n.number && (*n.number < 0 || *n.number > CSctBase::kMaxSensors)) {
            error(lineOf(n),
                  "sens_count " + number(*n.number) +
                      ": a sensor controller delivers 0 to 16 values (the library refuses it)");
        }
        // Paired with the index, so that a clash of IDs can be traced to its controllers.
        controllerIds.emplace_back(i, sct["ctrlID"]);
    }
    checkUniqueIds(controllerIds, "sensor controller ID");

    const Value& motcnt = general["motcnt"];
    // A count that is too high is reported but not cut to six: with motcnt 9, nine motor sections
    // are still checked.
    if (motcnt.number && (*motcnt.number < 0 || *motcnt.number > kMaxMotors)) {
        error(lineOf(motcnt),
              "motcnt " + number(*motcnt.number) + ": the library drives 0 to 6 motors");
    }
    // Set before the motor sections are read, because reportMissingSection() uses it to say which
    // sections motcnt asks for.
    motorCount_ =
        motcnt.number ? std::clamp(static_cast<int>(*motcnt.number), 0, kMotorsLooked) : 0;
    std::vector<Motor> motors;
    std::vector<std::pair<int, Value>> slaveIds;
    for (int i = 0; i < motorCount_; ++i) {
        Motor m;
        m.index = i;
        m.general = readAll(config_layout::motorSection(i), "[GENERAL]");
        slaveIds.emplace_back(i, m.general["slvID"]);
        motors.push_back(std::move(m));
    }
    checkUniqueIds(slaveIds, "motor slave ID");
    for (Motor& m : motors) {
        const std::string section = config_layout::motorSection(m.index);
        m.init = readAll(section, "[INIT]");
        m.calibration = readAll(section, "[CALIBRATION]");
        readAll(section, "[DYNAMIC]");
        readAll(section, "[STATIC]");
        checkRange(m);
    }
    const Values gripper = readAll("[ORVANE]", "[GRIPPER]");

    // These compare entries across motors, so they wait until each motor has been read.
    checkOrders(motors);
    checkGripper(motors, gripper);
    checkRestingPosition(motors);
    // The gripper was the last block to be read, so the notes of used lines are complete here.
    checkLines();
    // Comes before checkEnvelope(), so errors in the envelope section, which the reader does not
    // ask for, cannot suppress the cross-check.
    crossCheckWithLibrary();
    checkEnvelope();

    std::vector<ConfigFinding> findings = std::move(findings_);
    std::stable_sort(findings.begin(), findings.end(),
                     [](const ConfigFinding& a, const ConfigFinding& b) {
                         return a.line < b.line;
                     });
    // unique() compares neighbours only, so two equal findings merge when they stand side by side
    // after sorting; a different message on the same line between them keeps both.
    findings.erase(std::unique(findings.begin(), findings.end(),
                               [](const ConfigFinding& a, const ConfigFinding& b) {
                                   return a.line == b.line && a.message == b.message;
                               }),
                   findings.end());
    return findings;
}
