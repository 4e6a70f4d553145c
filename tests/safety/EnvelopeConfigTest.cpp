/*
 * Feeds configuration text to the envelope reader and to the configuration lint, and checks the
 * limits, findings and line numbers that come back. The text is either a sample arm file, with or
 * without a section appended, or a bare section of a few lines. The reader gathers mistakes as
 * findings, while envelopeLimitsOf throws for the same text. One test compares the section's names
 * with those the arm's own reader searches for, since both work on the same file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfigLayout.h"
#include "jorvane/config/ConfigLint.h"
#include "jorvane/safety/EnvelopeConfig.h"

namespace {

constexpr double kPi = 3.141592653589793;

using jorvane::safety::readEnvelopeText;

// A file that cannot be opened gives an empty string here, not a test failure.
std::string sampleText(const std::string& name) {
    std::ifstream in(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Appended straight to a sample's text, so the sample must end in a newline for the first header
// to start its own line. The values differ from the defaults where that matters: selfCollision is
// on unless written, so only OFF shows that the key was read.
const char* kSection =
    "[SAFETY]\n"
    "[ENVELOPE]\n"
    "keepIn = \"-450 -450 -100 450 450 600\";\n"
    "keepOut = \"table -800 -800 -400 800 800 -150\";\n"
    "keepOut = \"wall 300 -800 -400 400 800 800\";\n"
    "floor = \"-150\";\n"
    "toolSpeed = \"80\";\n"
    "jointSpeed = \"45 45 - 90\";\n"
    "selfCollision = \"OFF\";\n"
    "linkRadius = \"20\";\n"
    "gripperRadius = \"30\";\n";

TEST(EnvelopeConfig, ReadsEveryKeyOfTheSection) {
    const auto reading = readEnvelopeText(sampleText("orvane6W.cfg") + kSection);
    ASSERT_TRUE(reading.findings.empty()) << reading.findings.front().message;
    const auto& l = reading.limits;
    ASSERT_TRUE(l.keepIn);
    EXPECT_EQ(l.keepIn->max.z, 600);
    ASSERT_EQ(l.keepOut.size(), 2u);
    EXPECT_EQ(l.keepOut[1].name, "wall");
    EXPECT_EQ(l.keepOut[1].min.x, 300);
    EXPECT_EQ(l.floor, -150);
    EXPECT_EQ(l.toolSpeed, 80);
    // "45 45 - 90" makes four entries. The dash keeps its place as an empty optional, so 90 still
    // belongs to the fourth joint and becomes 90 * pi / 180 = pi / 2.
    ASSERT_EQ(l.jointSpeed.size(), 4u);
    EXPECT_NEAR(*l.jointSpeed[3], kPi / 2, 1e-12) << "degrees per second in the file";
    EXPECT_FALSE(l.jointSpeed[2]);
    EXPECT_FALSE(l.selfCollision);
    EXPECT_EQ(l.gripperRadius, 30);
    EXPECT_GT(reading.sectionLine, 0);
}

TEST(EnvelopeConfig, WithoutTheSectionOnlySelfCollisionIsOn) {
    const auto reading = readEnvelopeText(sampleText("orvane5W.cfg"));
    EXPECT_TRUE(reading.findings.empty());
    EXPECT_FALSE(reading.limits.anyWritten());
    EXPECT_TRUE(reading.limits.selfCollision);
    // Line numbers count from 1, which leaves 0 free to mean that the section is absent.
    EXPECT_EQ(reading.sectionLine, 0);
}

TEST(EnvelopeConfig, MalformedLinesAreErrorsAtTheirLine) {
    struct Case {
        std::string line;
        std::string says;
    };
    // Each line holds one mistake, so exactly one finding is expected. In the second, the x range
    // runs from 0 down to -1; 'keepout' differs from a real key only in the case of one letter;
    // the "-100" line lacks its semicolon.
    const Case cases[] = {
        {"keepIn = \"1 2 3 4 5\";", "six numbers"},
        {"keepIn = \"0 0 0 -1 1 1\";", "lowest corner"},
        {"keepOut = \"-1 -1 -1 1 1 1\";", "name"},
        {"floor = \"low\";", "one number"},
        {"toolSpeed = \"0\";", "above 0"},
        {"jointSpeed = \"30 -5\";", "above 0"},
        {"selfCollision = \"yes\";", "\"ON\" or \"OFF\""},
        {"keepout = \"t 0 0 0 1 1 1\";", "no key 'keepout'"},
        {"floor = \"-100\"", "cannot read"},
        {"[LIMITS]", "only the subsection"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("[SAFETY]\n[ENVELOPE]\n") + c.line + "\n";
        const auto reading = readEnvelopeText(text);
        ASSERT_EQ(reading.findings.size(), 1u) << c.line;
        EXPECT_TRUE(reading.findings[0].error);
        EXPECT_EQ(reading.findings[0].line, 3) << c.line;
        EXPECT_NE(reading.findings[0].message.find(c.says), std::string::npos)
            << c.line << ": " << reading.findings[0].message;
        EXPECT_THROW(jorvane::safety::envelopeLimitsOf(text, "arm.cfg"),
                     jorvane::safety::EnvelopeConfigException);
    }
    const auto twice = readEnvelopeText("[SAFETY]\n[ENVELOPE]\nfloor = \"-1\";\nfloor = \"-2\";\n");
    ASSERT_EQ(twice.findings.size(), 1u);
    EXPECT_EQ(twice.findings[0].line, 4);
}

// The arm's reader finds an entry by the key's characters at the start of a
// line, and looks past the end of a section when a key is missing: none of
// the section's names may be one it asks for, nor begin with one.
TEST(EnvelopeConfig, NoNameOfTheSectionIsOneTheArmsReaderLooksFor) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> blocks = {
        {"[ORVANE]", {"[GENERAL]", "[GRIPPER]"}},
        {"[ENDEFFECTOR]", {"[GENERAL]"}},
        {"[SCT[0]]", {"[GENERAL]"}},
        {"[MOT[0]]", {"[GENERAL]", "[INIT]", "[CALIBRATION]", "[DYNAMIC]", "[STATIC]"}},
    };
    for (const auto& [section, subsections] : blocks) {
        EXPECT_NE(section, jorvane::safety::kEnvelopeSection);
        for (const std::string& sub : subsections) {
            EXPECT_NE(sub, jorvane::safety::kEnvelopeSubsection);
            for (const auto& readerKey : config_layout::keysOf(section, sub)) {
                for (const std::string& key : jorvane::safety::envelopeKeys()) {
                    // rfind with position 0 can match only at the start of the key, so it returns
                    // 0 exactly when the key equals the reader's name or begins with it. A
                    // reader's name "flo" would therefore clash with "floor".
                    EXPECT_NE(key.rfind(readerKey.name, 0), 0u)
                        << key << " begins with the reader's " << readerKey.name;
                }
            }
        }
    }
}

TEST(EnvelopeConfig, TheLintTakesTheSectionAndReportsItsMistakes) {
    const std::string good = sampleText("orvane6W.cfg") + kSection;
    const auto clean = jorvane::lintConfigText("arm.cfg", good);
    for (const auto& f : clean) {
        ADD_FAILURE() << jorvane::formatFinding(f);
    }
    const std::string arm = sampleText("orvane6W.cfg");
    const std::string bad = arm + "[SAFETY]\n[ENVELOPE]\nfloor = \"-5\";\ntoolSped = \"3\";\n";
    // With N newlines in the arm's text, [SAFETY] is line N + 1, [ENVELOPE] N + 2 and the floor
    // entry N + 3.
    const int floorLine = static_cast<int>(std::count(arm.begin(), arm.end(), '\n')) + 3;
    const auto findings = jorvane::lintConfigText("arm.cfg", bad);
    std::vector<std::string> seen;
    for (const auto& f : findings) {
        seen.push_back(jorvane::formatFinding(f));
    }
    // The floor of -5 is well formed but must still be refused, with a message about the shoulder;
    // the misspelt key on the next line is the second error. All findings are printed if the count
    // is off.
    ASSERT_EQ(findings.size(), 2u) << ::testing::PrintToString(seen);
    EXPECT_EQ(findings[0].line, floorLine) << seen[0];
    EXPECT_NE(findings[0].message.find("shoulder"), std::string::npos) << seen[0];
    EXPECT_EQ(findings[1].line, floorLine + 1) << seen[1];
    EXPECT_TRUE(findings[0].isError() && findings[1].isError());
    EXPECT_EQ(findings[1].section, "[SAFETY]");
}

}  // namespace
