/*
 * Throws the exceptions of configuration reading and checks what a catcher can get from them:
 * text, error number, file and line. A table covers the reader's own errors, each caught through
 * the shared base ConfigFileException. A rejected file is tested apart, because its text and line
 * are derived from a list of findings and a strictness level.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFileRejectedException.h"

namespace {

using jorvane::ConfigFinding;
using jorvane::ConfigSeverity;
using jorvane::ConfigStrictness;

// The texts are what the Java side and stored logs match; the place is new.
TEST(ConfigFileException, EveryClassKeepsItsTextAndNumberAndCarriesThePlace) {
    // The throw sits in a callable so that it happens inside the loop's try block, not while the
    // table is built.
    struct Case {
        std::function<void()> raise;
        std::string message;
        int number;
        std::string file;
        int line;
    };
    // A row raised without a file name expects an empty one, and a row raised without a line
    // expects 0.
    const std::vector<Case> cases = {
        {[] { throw ConfigFileOpenException("orvane5W.cfg"); },
         "Cannot open configuration file 'orvane5W.cfg'", -40, "orvane5W.cfg", 0},
        {[] { throw ConfigFileOpenException("/dev/zero", "it is a device, not a file"); },
         "Cannot open configuration file '/dev/zero': it is a device, not a file", -40, "/dev/zero",
         0},
        {[] { throw ConfigFileStateException(); }, "ConfigFile is not open or other failure", -41,
         "", 0},
        {[] { throw ConfigFileStateException("a.cfg"); }, "ConfigFile is not open or other failure",
         -41, "a.cfg", 0},
        {[] { throw ConfigFileSectionNotFoundException("[ORVANE]", "a.cfg"); },
         "Could not find section '[ORVANE]' in configfile", -42, "a.cfg", 0},
        {[] { throw ConfigFileSubsectionNotFoundException("[GENERAL]", "a.cfg", 3); },
         "Could not find subsection '[GENERAL]' in configfile", -43, "a.cfg", 3},
        {[] { throw ConfigFileEntryNotFoundException("motcnt"); },
         "Could not find entry 'motcnt' in configfile", -44, "", 0},
        {[] { throw ConfigFileSyntaxErrorException("maxppwm = 70;", "a.cfg", 12); },
         "Syntax error in this line: 'maxppwm = 70;'", -45, "a.cfg", 12},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            // Reached when raise returns normally. An exception outside ConfigFileException is not
            // caught here and fails the test through the framework.
            ADD_FAILURE() << "nothing thrown for " << c.message;
        } catch (const ConfigFileException& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.errorNumber(), c.number) << c.message;
            EXPECT_EQ(e.file(), c.file) << c.message;
            EXPECT_EQ(e.line(), c.line) << c.message;
        }
    }
}

TEST(ConfigFileException, DetailAndLineTextAreData) {
    EXPECT_EQ(ConfigFileOpenException("x.cfg", "it is a folder").detail(), "it is a folder");
    EXPECT_EQ(ConfigFileOpenException("x.cfg").detail(), "");
    EXPECT_EQ(ConfigFileSyntaxErrorException("kP = 10;", "x.cfg", 4).lineText(), "kP = 10;");
}

ConfigFinding finding(ConfigSeverity severity, int line, const std::string& message) {
    ConfigFinding f;
    f.severity = severity;
    f.file = "orvane5W.cfg";
    f.line = line;
    f.message = message;
    return f;
}

TEST(ConfigFileRejectedException, ListsWhatRefusedTheFileAndKeepsEveryFinding) {
    const std::vector<ConfigFinding> findings = {
        finding(ConfigSeverity::warning, 3, "unknown key \"kARV\""),
        finding(ConfigSeverity::error, 12, "\"3000O\" has characters after the number"),
        finding(ConfigSeverity::error, 0, "section [MOT[4]] is missing"),
    };
    const ConfigFileRejectedException onErrors("orvane5W.cfg", findings, ConfigStrictness::errors);
    EXPECT_STREQ(onErrors.what(),
                 "orvane5W.cfg:12: error: \"3000O\" has characters after the number\n"
                 "orvane5W.cfg: error: section [MOT[4]] is missing");
    EXPECT_EQ(onErrors.line(), 12);
    EXPECT_EQ(onErrors.file(), "orvane5W.cfg");
    EXPECT_EQ(onErrors.errorNumber(), -46);
    // The assertion ends the test before the index below could run past a shorter list.
    ASSERT_EQ(onErrors.findings().size(), 3u);
    EXPECT_EQ(onErrors.findings()[0].message, "unknown key \"kARV\"");

    // With warnings counting too, the same findings open with the warning, and the line moves from
    // 12 to 3.
    const ConfigFileRejectedException onWarnings("orvane5W.cfg", findings,
                                                 ConfigStrictness::warnings);
    EXPECT_EQ(std::string(onWarnings.what()).rfind("orvane5W.cfg:3: warning: unknown key", 0), 0u)
        << onWarnings.what();
    EXPECT_EQ(onWarnings.line(), 3);

    // One catch takes it with the reader's errors.
    EXPECT_THROW(throw onErrors, ConfigFileException);
}

}  // namespace
