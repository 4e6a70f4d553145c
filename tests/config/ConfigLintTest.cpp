/*
 * Edits a sample configuration as text, one mistake at a time, and checks what the linter reports
 * against what the lenient reader does with the same text. A Mutation closure makes the edit, and
 * lineOf finds the line a finding should name, counted in the edited text. The table from typos()
 * feeds one loop that writes the text to a scratch file, expects checkConfigFile to reject it,
 * then runs the case's lenient check. The later tests pass text straight to lintConfigText and
 * pick out single findings with findingAt. A helper that cannot find its target throws, so a
 * changed sample cannot turn a case into a silent pass.
 */
#include "jorvane/config/ConfigLint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/ScratchFolder.h"
#include "config/SampleConfig.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"

namespace {

using jorvane::ConfigFinding;
using jorvane::ConfigSeverity;
using jorvane::ConfigStrictness;
using jorvane_test::sampleConfigText;
using jorvane_test::ScratchFolder;

using Mutation = std::function<std::string(const std::string&)>;

// The occurrence-th old (1 first) replaced by new.
Mutation replace(const std::string& old, const std::string& replacement, int occurrence = 1) {
    // Captures by value because the closure outlives this call: the table stores it, while old and
    // replacement may refer to temporaries. occurrence must be at least 1, since the loop is what
    // sets at.
    return [=](const std::string& text) {
        std::size_t at = std::string::npos;
        for (int i = 0; i < occurrence; ++i) {
            // The first search starts at 0 and later ones start one character past the previous
            // match, so overlapping matches count: the second "aa" in "aaa" is at 1.
            at = text.find(old, at == std::string::npos ? 0 : at + 1);
            if (at == std::string::npos) {
                throw std::logic_error("no " + old + " to replace");
            }
        }
        // Other occurrences stay as they are. Cases rely on this: once motor 0's line is removed,
        // the same search finds motor 1's.
        return text.substr(0, at) + replacement + text.substr(at + old.size());
    };
}

// Index i holds line i + 1 of the text. Blank lines are kept, so numbers stay true, and a final
// newline adds no empty entry: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Undoes linesOf, except that a last line without a newline gains one. No lines give an empty
// text.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Without the occurrence-th subsection block that starts with header.
Mutation deleteBlock(const std::string& header, int occurrence) {
    return [=](const std::string& text) {
        std::vector<std::string> lines = linesOf(text);
        int seen = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The header must be the whole line, and seen grows only on a match because && skips
            // the increment otherwise.
            if (lines[i] == header && ++seen == occurrence) {
                std::size_t end = i + 1;
                // The block runs to the next line with '[' in its first column, or to the end of
                // the text. Blank lines and indented brackets do not end it.
                while (end < lines.size() && lines[end].rfind('[', 0) != 0) {
                    ++end;
                }
                // The range takes in the header and stops before the line at end, so the next
                // section or subsection stays.
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                            lines.begin() + static_cast<std::ptrdiff_t>(end));
                return joined(lines);
            }
        }
        throw std::logic_error("no " + header);
    };
}

// 1-based line of the occurrence-th line that contains needle.
int lineOf(const std::string& text, const std::string& needle, int occurrence = 1) {
    const std::vector<std::string> lines = linesOf(text);
    int seen = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Counts matching lines, not matches: a line that holds needle twice counts once. The
        // needle may be any part of a line, so it has to be specific enough not to hit an earlier
        // one.
        if (lines[i].find(needle) != std::string::npos && ++seen == occurrence) {
            return static_cast<int>(i) + 1;
        }
    }
    throw std::logic_error("no line with " + needle);
}

// What the lenient reader makes of a file, read in loading's order.
struct Loaded {
    std::string refusal;  // the reader's message when it refused the file
    // Stays 0 unless the reader refuses the file.
    int refusedLine = 0;
    GeneralDescription general;
    std::vector<MotorInit> init;
    std::vector<MotorCalibration> calibration;
    std::vector<MotorScp> scp;
    bool gripperPresent = false;
    std::int32_t gripperOpen = 0;
    std::int32_t gripperClose = 0;
};

// Reads the whole text and turns a refusal into data instead of an exception. What was read before
// the refusal is kept, so the vectors can be shorter than the motor count; callers use at(), which
// throws on a missing motor instead of reading past the end.
Loaded readLeniently(const std::string& text) {
    std::istringstream stream(text);
    ConfigFile file(stream, "orvane5W.cfg");
    Loaded r;
    try {
        file.readEffector();
        file.readSensorControllerGroup();
        const MotorGroup motors = file.readMotorGroup();
        r.general = file.readGeneral();
        // The count comes from the file itself. Each result is appended in motor order, so index i
        // in the three vectors is motor i.
        for (int i = 0; i < motors.count; ++i) {
            r.init.push_back(file.readMotorInit(i));
            r.calibration.push_back(file.readMotorCalibration(i));
            // The values are not compared anywhere here, but the call keeps its place between
            // calibration and static, so the sequence of reads stays that of loading.
            file.readMotorDynamic(i);
            r.scp.push_back(file.readMotorStatic(i));
        }
        file.readGripper(r.gripperPresent, r.gripperOpen, r.gripperClose);
    } catch (const ConfigFileException& e) {
        r.refusal = e.what();
        r.refusedLine = e.line();
    }
    return r;
}

// Uses line twice: word for word in the expected message, and as the needle for the expected
// number. It must therefore be the full text the reader quotes, and the refused line must be the
// first one that contains it.
void expectRefusedAt(const Loaded& r, const std::string& text, const std::string& line) {
    EXPECT_EQ(r.refusal, "Syntax error in this line: '" + line + "'");
    EXPECT_EQ(r.refusedLine, lineOf(text, line));
}

// One row of the table. mutate gets the untouched sample, while needle and occurrence are looked
// up in the text it returns. One single finding must hold all the words, and severity also decides
// which strictness the file is checked under.
struct Typo {
    const char* name;
    Mutation mutate;
    const char* needle;  // the reported line holds it
    int occurrence;
    std::vector<std::string> words;  // of the message
    ConfigSeverity severity;
    // What the lenient reader makes of the changed text: as it always has.
    std::function<void(const std::string& text)> lenient;
};

// The mistakes `jorvane check` reports, each in the sample 5W file.
std::vector<Typo> typos() {
    return {
        {"trailing characters",
         replace("encodersPerCycle = \"30000\";", "encodersPerCycle = \"3000O\";"),
         "\"3000O\"",
         1,
         {"\"3000O\" has characters after the number", "takes encodersPerCycle as 3000"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // The number ends at the first character that is not a digit, here the letter O, so
             // "3000O" loads as 3000 without a refusal.
             EXPECT_EQ(readLeniently(text).init.at(0).encodersPerCycle, 3000);
         }},
        {"key only past its section",
         replace("kARW = \"10\";\n", ""),
         "[STATIC]",
         1,
         {"\"kARW\" is missing from [MOT[0]] [STATIC]", "in [MOT[1]] [STATIC]"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // Motor 1's value, marked to tell it apart.
             const Loaded r = readLeniently(replace("kARW = \"10\";", "kARW = \"17\";")(text));
             // Motor 0's own kARW is gone, so the first one left is motor 1's. Finding 17 in motor
             // 0 proves that the reader ran past the end of its section to get a value.
             EXPECT_EQ(r.scp.at(0).kARW, 17);
         }},
        {"key only as a prefix",
         replace("maxppwm = \"70\";\n", ""),
         "maxppwm_nmp",
         1,
         {"\"maxppwm\" is missing from [MOT[0]] [STATIC]",
          "\"maxppwm_nmp\" here only begins with it"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // The search text has " = " right after the key, so it skips maxppwm_nmp and marks
             // motor 1's maxppwm, the first one left.
             const Loaded r =
                 readLeniently(replace("maxppwm = \"70\";", "maxppwm = \"71\";")(text));
             // 71 and not 100 shows that the lenient reader compares whole keys: it passes over
             // motor 0's maxppwm_nmp and goes on to motor 1's maxppwm.
             EXPECT_EQ(r.scp.at(0).maxppwm, 71);
             EXPECT_EQ(r.scp.at(0).maxppwm_nmp, 100);
         }},
        {"unknown rotation direction",
         replace("rotationDirection = \"DIR_POSITIVE\";", "rotationDirection = \"DIR_POSITIV\";"),
         "DIR_POSITIV",
         1,
         {"unknown word \"DIR_POSITIV\" for rotationDirection"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // Taken as negative, which turns motor 0's range past 16 bits.
             expectRefusedAt(readLeniently(text), text, "angleRange = \"355\";");
         }},
        {"unknown calibration direction",
         replace("dir = \"DIR_NEGATIVE\";", "dir = \"DIR_NEG\";"),
         "\"DIR_NEG\"",
         1,
         {"unknown word \"DIR_NEG\" for dir"},
         ConfigSeverity::error,
         [](const std::string& text) { EXPECT_EQ(readLeniently(text).calibration.at(1).dir, 1); }},
        {"unknown motor command flag",
         replace("mcf = \"MCF_ON\";", "mcf = \"MCF_ONN\";", 2),
         "MCF_ONN",
         1,
         {"unknown word \"MCF_ONN\" for mcf", "the library refuses it"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // Unlike the unknown words for dir, enable and isPresent, which load as some value,
             // this one stops the reader at its own line.
             expectRefusedAt(readLeniently(text), text, "mcf = \"MCF_ONN\";");
         }},
        {"yes/no word for enable",
         replace("enable = \"TRUE\";", "enable = \"true\";", 3),
         "\"true\"",
         1,
         {"unknown word \"true\" for enable", "as FALSE"},
         ConfigSeverity::error,
         [](const std::string& text) {
             const Loaded r = readLeniently(text);
             // The comparison is case-sensitive, so "true" loads as false. The third enable in the
             // file is motor 2's.
             EXPECT_FALSE(r.calibration.at(2).enable);
             // The neighbour still loads as true, so the false above comes from the changed word.
             EXPECT_TRUE(r.calibration.at(1).enable);
         }},
        {"yes/no word for isPresent",
         replace("isPresent = \"YES\";", "isPresent = \"Yes\";"),
         "isPresent",
         1,
         {"unknown word \"Yes\" for isPresent"},
         ConfigSeverity::error,
         [](const std::string& text) { EXPECT_FALSE(readLeniently(text).gripperPresent); }},
        {"unknown model name",
         replace("modelName = \"Orvane5W\";", "modelName = \"Orvane5w\";"),
         "modelName",
         1,
         {"unknown word \"Orvane5w\" for modelName", "move and pose cannot work"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // The reader keeps the name as written, with its small w, and does not compare it
             // with known models.
             EXPECT_EQ(readLeniently(text).general.modelName, "Orvane5w");
         }},
        {"encoder range beyond 16 bits",
         replace("encodersPerCycle = \"30000\";", "encodersPerCycle = \"90000\";"),
         "angleRange",
         1,
         {"motor 0's encoder range -58750 to 30000 goes beyond 16 bits"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // 355 of 360 degrees at 90000 encoders per turn is 88750 encoders, and 30000 - 88750
             // = -58750, below the 16-bit minimum of -32768. The refusal names the angleRange line
             // although the edit was made to encodersPerCycle.
             expectRefusedAt(readLeniently(text), text, "angleRange = \"355\";");
         }},
        {"calibration orders repeat",
         replace("order = \"3\";", "order = \"4\";"),
         "order = \"4\"",
         2,
         {"order 4 repeats motor 0's", "motor 1 is never calibrated", "no motor has order 3"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // Motor 0 already has order 4, which is why the finding is expected on the second
             // such line, motor 1's. The reader stores the repeat without comparing motors.
             EXPECT_EQ(readLeniently(text).calibration.at(1).order, 4);
         }},
        {"calibration orders leave a gap",
         replace("order = \"0\";", "order = \"7\";"),
         "order = \"7\"",
         1,
         {"order 7 lies outside the calibration's steps 0 to 4", "motor 4 is never calibrated",
          "no motor has order 0"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // Five motors allow orders 0 to 4. The reader loads 7 all the same, so the check is
             // the linter's alone.
             EXPECT_EQ(readLeniently(text).calibration.at(4).order, 7);
         }},
        {"gripper open position outside the last motor's range",
         replace("openEncoders = \"10000\";", "openEncoders = \"13000\";"),
         "openEncoders",
         1,
         {"openEncoders 13000 lies outside the gripper motor's (motor 4) encoder range 0 to "
          "12000"},
         ConfigSeverity::error,
         [](const std::string& text) { EXPECT_EQ(readLeniently(text).gripperOpen, 13000); }},
        {"gripper close position outside the last motor's range",
         replace("closeEncoders = \"1000\";", "closeEncoders = \"-5\";"),
         "closeEncoders",
         1,
         {"closeEncoders -5 lies outside"},
         ConfigSeverity::error,
         [](const std::string& text) { EXPECT_EQ(readLeniently(text).gripperClose, -5); }},
        {"Java resting position outside a range",
         replace("angleRange = \"170\";", "angleRange = \"120\";"),
         "angleRange = \"120\"",
         1,
         {"resting position", "turns motor 1 to 127 degrees, outside its range -20 to 100"},
         ConfigSeverity::warning,
         [](const std::string& text) {
             // The narrowed range of 120 degrees runs from -20 to 100 and no longer holds 127. The
             // reader loads the value unchanged.
             EXPECT_EQ(readLeniently(text).init.at(1).angleRange, 120.0);
         }},
        {"subsection only past its section",
         deleteBlock("[CALIBRATION]", 2),
         "[MOT[1]]",
         1,
         {"[MOT[1]] has no subsection [CALIBRATION]", "in [MOT[2]] [CALIBRATION]"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // Motor 2's calibration.
             const Loaded r = readLeniently(text);
             // With motor 1's block deleted, the next [CALIBRATION] lies in another motor's
             // section, and its values land in motor 1's slot with no refusal.
             EXPECT_EQ(r.calibration.at(1).order, 2);
             EXPECT_EQ(r.calibration.at(1).encoderPositionAfter, 10500);
         }},
        {"value beyond its field",
         replace("maxppwm = \"70\";", "maxppwm = \"300\";"),
         "\"300\"",
         1,
         {"300 does not fit in 8 bits", "the arm gets 44"},
         ConfigSeverity::error,
         [](const std::string& text) { EXPECT_EQ(readLeniently(text).scp.at(0).maxppwm, 44); }},
        {"value without quotes",
         replace("kP = \"10\";", "kP = 10;"),
         "kP = 10;",
         1,
         {"cannot take a value from this line"},
         ConfigSeverity::error,
         [](const std::string& text) { expectRefusedAt(readLeniently(text), text, "kP = 10;"); }},
        {"unknown key",
         replace("kARW = \"10\";\n", "kARW = \"10\";\nkARV = \"10\";\n"),
         "kARV",
         1,
         {"unknown key \"kARV\" in [MOT[0]] [STATIC]: the reader never reads it"},
         ConfigSeverity::warning,
         [](const std::string& text) {
             const Loaded r = readLeniently(text);
             // An empty refusal shows that the reader skips the extra line and still gets through
             // the whole file.
             EXPECT_EQ(r.refusal, "");
             EXPECT_EQ(r.scp.at(0).kARW, 10);
         }},
        {"key given twice",
         replace("kARW = \"10\";\n", "kARW = \"10\";\nkARW = \"11\";\n"),
         "kARW = \"11\"",
         1,
         {"\"kARW\" appears twice in [MOT[0]] [STATIC]"},
         ConfigSeverity::warning,
         [](const std::string& text) { EXPECT_EQ(readLeniently(text).scp.at(0).kARW, 10); }},
        {"shorter key after the longer one",
         [](const std::string& text) {
             // The inner replace runs first and takes out motor 0's kP line; the outer one puts it
             // back directly below kP_speed.
             return replace("kP_speed = \"5\";\n", "kP_speed = \"5\";\nkP = \"10\";\n")(
                 replace("kP = \"10\";\n", "")(text));
         },
         "kP = \"10\"",
         1,
         {"\"kP\" comes after \"kP_speed\"", "readers that match keys as prefixes take that line"},
         ConfigSeverity::warning,
         [](const std::string& text) {
             const Loaded r = readLeniently(text);
             // A lookup by prefix would stop at kP_speed and give 5. Getting 10 here and 5 below
             // shows that the lenient reader copes with either order of the two keys, which is why
             // the case is a warning.
             EXPECT_EQ(r.scp.at(0).kP, 10);
             EXPECT_EQ(r.scp.at(0).kP_speed, 5);
         }},
        {"start position outside the range",
         replace("encoderPositionAfter = \"15833\";", "encoderPositionAfter = \"100\";"),
         "encoderPositionAfter = \"100\"",
         1,
         {"encoderPositionAfter 100 lies outside motor 0's encoder range 417 to 30000"},
         ConfigSeverity::error,
         [](const std::string& text) {
             // The range starts at 417 because 355 of 360 degrees of 30000 encoders is about
             // 29583, and 30000 - 29583 = 417. The reader does not compare the position with it.
             EXPECT_EQ(readLeniently(text).calibration.at(0).encoderPositionAfter, 100);
         }},
    };
}

// True when a single message holds all the words as plain substrings, in any order. An empty list
// matches any finding.
bool says(const ConfigFinding& f, const std::vector<std::string>& words) {
    return std::all_of(words.begin(), words.end(), [&f](const std::string& w) {
        return f.message.find(w) != std::string::npos;
    });
}

// One formatted finding per line, and an empty string for no findings, which the sample file test
// compares against.
std::string listed(const std::vector<ConfigFinding>& findings) {
    std::string text;
    for (const ConfigFinding& f : findings) {
        text += jorvane::formatFinding(f) + "\n";
    }
    return text;
}

// Runs each row of the table three ways: through the strict check that must reject it, for
// warnings also through the default check, and finally through the lenient reader.
TEST(ConfigStrictCheck, EveryTypoRefusesTheFileWithItsLine) {
    const std::string sample = sampleConfigText("orvane5W.cfg");
    ScratchFolder folder;
    for (const Typo& t : typos()) {
        SCOPED_TRACE(t.name);
        const std::string text = t.mutate(sample);
        // Stops a mutation that changes nothing from passing for a mistake. As an ASSERT it ends
        // the whole test, so the remaining rows do not run.
        ASSERT_NE(text, sample);
        const std::string path = folder.write("orvane5W.cfg", text);
        const int line = lineOf(text, t.needle, t.occurrence);
        // The prefix a finding has in the exception's text: path, line and severity, as in
        // "orvane5W.cfg:12: error: " with the folder in front.
        const std::string where =
            path + ":" + std::to_string(line) +
            (t.severity == ConfigSeverity::error ? ": error: " : ": warning: ");
        // Picks the strictness at which this severity leads to rejection: errors is enough for an
        // error, but a warning needs the tighter setting.
        const ConfigStrictness strictness = t.severity == ConfigSeverity::error
                                                ? ConfigStrictness::errors
                                                : ConfigStrictness::warnings;
        try {
            jorvane::checkConfigFile(path, strictness);
            // Records the failure without leaving the loop body, so the lenient check below still
            // runs for this row.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigFileRejectedException& e) {
            const std::vector<ConfigFinding>& findings = e.findings();
            // One edit can cause several findings, so it is enough that one of them matches. Line,
            // severity, file and words must all fit that same finding.
            EXPECT_TRUE(std::any_of(findings.begin(), findings.end(),
                                    [&](const ConfigFinding& f) {
                                        return f.line == line && f.severity == t.severity &&
                                               f.file == path && says(f, t.words);
                                    }))
                << "wanted line " << line << ", got:\n"
                << listed(findings);
            // The exception's text must carry the location too, for callers that print what() and
            // never look at findings().
            EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
            EXPECT_EQ(e.file(), path);
        }
        if (t.severity == ConfigSeverity::warning) {
            // Under the default strictness a warning is handed back, not refused.
            const std::vector<ConfigFinding> handed = jorvane::checkConfigFile(path);
            EXPECT_TRUE(std::any_of(handed.begin(), handed.end(), [&](const ConfigFinding& f) {
                return f.line == line && says(f, t.words);
            })) << listed(handed);
        }
        // Runs last and on the same text, tying each finding to what the reader really does with
        // that mistake.
        t.lenient(text);
    }
}

// Uses the tightest setting, where even a warning rejects the file. Comparing the listing with an
// empty string, and not a count with 0, makes a mismatch print the findings.
TEST(ConfigStrictCheck, SampleFilesPassWithoutAFinding) {
    for (const char* name : {"orvane5W.cfg", "orvane6W.cfg", "orvane6RG.cfg", "orvane6RT.cfg"}) {
        EXPECT_EQ(listed(jorvane::checkConfigFile(jorvane_test::sampleConfigPath(name),
                                                  ConfigStrictness::warnings)),
                  "")
            << name;
    }
}

// The first finding on the 1-based line, or a failure.
ConfigFinding findingAt(const std::vector<ConfigFinding>& findings, int line,
                        const std::string& words) {
    for (const ConfigFinding& f : findings) {
        // The words are needed besides the line because one line can carry two findings, as a
        // misspelt key does.
        if (f.line == line && f.message.find(words) != std::string::npos) {
            return f;
        }
    }
    ADD_FAILURE() << "nothing on line " << line << " saying " << words << ":\n" << listed(findings);
    // The failure is already recorded. The empty finding lets the caller go on, and its own
    // expectations then fail as well.
    return {};
}

// One misspelling gives two findings on the same line: an error for the key that is now missing
// and a warning for the key nobody reads.
TEST(ConfigLint, MisspeltKeyIsNamedWithTheKeyMeant) {
    const std::string text = replace("encoderOffset = \"500\";",
                                     "encoderOfset = \"500\";")(sampleConfigText("orvane5W.cfg"));
    const int line = lineOf(text, "encoderOfset");
    const std::vector<ConfigFinding> findings = jorvane::lintConfigText("a.cfg", text);

    // Motor 1's offset would be motor 2's: an error at the misspelt line.
    const ConfigFinding missing = findingAt(findings, line, "looks like a misspelling of it");
    EXPECT_TRUE(missing.isError());
    EXPECT_EQ(missing.section, "[MOT[1]]");
    EXPECT_EQ(missing.subsection, "[INIT]");
    // key differs between the two findings: here it is the key that was meant, while the
    // unknown-key warning below holds the spelling in the file.
    EXPECT_EQ(missing.key, "encoderOffset");
    EXPECT_NE(missing.message.find("in [MOT[2]] [INIT]"), std::string::npos) << missing.message;

    const ConfigFinding unknown = findingAt(findings, line, "unknown key \"encoderOfset\"");
    EXPECT_EQ(unknown.severity, ConfigSeverity::warning);
    EXPECT_NE(unknown.message.find("did you mean 'encoderOffset'?"), std::string::npos);
    EXPECT_EQ(unknown.key, "encoderOfset");
}

TEST(ConfigLint, LetterInANumberIsShownAsTheNumberMeant) {
    struct Case {
        const char* value;
        const char* words;
    };
    // Reading stops at the letter O: "36O00" gives 36 and "3600O" gives 3600, and both become
    // 36000 once O is taken as zero. A lone "O" has no digit in front, so it gives 0.
    const Case cases[] = {
        {"36O00", "takes encodersPerCycle as 36; did you mean '36000'?"},
        {"3600O", "takes encodersPerCycle as 3600; did you mean '36000'?"},
        {"O", "is not a whole number: the reader takes encodersPerCycle as 0"},
    };
    for (const Case& c : cases) {
        const std::string text = replace("encodersPerCycle = \"36000\";",
                                         std::string("encodersPerCycle = \"") + c.value +
                                             "\";")(sampleConfigText("orvane5W.cfg"));
        // The needle includes the quotes, since a bare O would match many earlier lines. The
        // section expected below is motor 1 because its encodersPerCycle is the first 36000 in the
        // sample.
        const ConfigFinding f =
            findingAt(jorvane::lintConfigText("a.cfg", text),
                      lineOf(text, std::string("\"") + c.value + "\""), c.words);
        EXPECT_TRUE(f.isError()) << c.value;
        EXPECT_EQ(f.section, "[MOT[1]]") << c.value;
        EXPECT_EQ(f.key, "encodersPerCycle") << c.value;
    }
}

TEST(ConfigLint, MissingSectionIsReportedWhereItBelongs) {
    const std::string sample = sampleConfigText("orvane5W.cfg");
    struct Case {
        const char* section;
        const char* next;  // the section that follows it in the sample
        const char* after;
    };
    const Case cases[] = {
        {"[MOT[3]]", "[MOT[4]]", "it belongs after [MOT[2]], which ends here"},
        {"[SCT[0]]", "[MOT[0]]", "it belongs after [ENDEFFECTOR], which ends here"},
    };
    for (const Case& c : cases) {
        // The section line and its block up to the next section.
        std::vector<std::string> lines = linesOf(sample);
        const auto from = std::find(lines.begin(), lines.end(), c.section);
        // The search for the following section starts at from, so next has to come later in the
        // sample than section.
        const auto to = std::find(from, lines.end(), c.next);
        // Removes the section with all its subsections but leaves the line of next, which the
        // expected position is measured from.
        lines.erase(from, to);
        const std::string text = joined(lines);

        const std::vector<ConfigFinding> findings = jorvane::lintConfigText("a.cfg", text);
        const ConfigFinding f = findingAt(findings, lineOf(text, c.next) - 1,
                                          std::string("section ") + c.section + " is missing");
        EXPECT_TRUE(f.isError());
        EXPECT_EQ(f.section, c.section);
        EXPECT_NE(f.message.find(c.after), std::string::npos) << f.message;
    }
}

TEST(ConfigLint, ValueFindingsNameTheirSectionAndKey) {
    // The second maxppwm of 70 is motor 1's. 300 is over the 8-bit maximum of 255 and would wrap
    // to 300 - 256 = 44.
    const std::string text =
        replace("maxppwm = \"70\";", "maxppwm = \"300\";", 2)(sampleConfigText("orvane5W.cfg"));
    const ConfigFinding f = findingAt(jorvane::lintConfigText("a.cfg", text),
                                      lineOf(text, "maxppwm = \"300\""), "does not fit in 8 bits");
    // The name is the label passed in with the text; the test writes no file called that.
    EXPECT_EQ(f.file, "a.cfg");
    EXPECT_EQ(f.section, "[MOT[1]]");
    EXPECT_EQ(f.subsection, "[STATIC]");
    EXPECT_EQ(f.key, "maxppwm");
}

}  // namespace
