/*
 * Feeds small configuration texts to ConfigFile and checks which value a lookup returns or which
 * exception it throws. A lookup runs in three stages, section line, subsection line, then key, and
 * the exception type tells which stage failed. Most tests go through helpers that build a new
 * stream and reader per lookup; the others keep one reader to show what one lookup leaves behind
 * for the next. The rest covers line length, error places, the output buffer's limit and a file
 * that cannot be opened.
 */
#include "jorvane/config/ConfigFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "jorvane/common/Exception.h"

namespace {

constexpr std::size_t kValueSize = 256;

// Looks one key up in an in-memory file.
std::string lookup(const std::string& text, const char* section, const char* subsection,
                   const char* key) {
    // The reader works on this stream, so the stream is declared first and outlives it. When
    // getValue throws, the exception leaves before the unfilled buffer is read.
    std::istringstream stream(text);
    ConfigFile file(stream);
    char value[kValueSize];
    file.getValue(value, sizeof value, section, subsection, key);
    return value;
}

std::string motorStatic(const std::vector<std::string>& lines) {
    std::string text = "[MOT[0]]\n[STATIC]\n";
    for (const std::string& line : lines) {
        // Each line gets its own line feed; cases about a last line without one build their text
        // by hand.
        text += line + "\n";
    }
    return text;
}

std::string lookupMaxppwm(const std::string& text) {
    return lookup(text, "[MOT[0]]", "[STATIC]", "maxppwm");
}

TEST(ConfigFileEntryLine, ValueIsCutOutOfTheLine) {
    struct Case {
        const char* line;
        const char* value;
    };
    // The value is what stands between the quotes. Blanks, a tab or a stray character before the
    // opening quote do no harm, nor does text after the semicolon, and empty quotes give an empty
    // value rather than an error.
    const Case cases[] = {
        {"maxppwm = \"70\";", "70"},  {"maxppwm=\"70\" ; any text", "70"},
        {"maxppwm = x\"70\";", "70"}, {"maxppwm = \"\";", ""},
        {"maxppwm\t= \"70\";", "70"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookupMaxppwm(motorStatic({c.line})), c.value) << c.line;
    }
}

TEST(ConfigFileEntryLine, MalformedLineIsASyntaxErrorNamingIt) {
    const char* lines[] = {
        "maxppwm = 70;",      // no quotes
        "maxppwm = \"70\"",   // no semicolon
        "maxppwm \"70\";",    // no "="
        "maxppwm = \"70;",    // no closing quote
        "maxppwm = ;\"70\"",  // the semicolon must follow the closing quote
    };
    for (const char* line : lines) {
        try {
            lookupMaxppwm(motorStatic({line}));
            ADD_FAILURE() << "accepted: " << line;
        } catch (const ConfigFileSyntaxErrorException& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Syntax error in this line: '") + line + "'");
            EXPECT_EQ(e.errorNumber(), -45);
        }
    }
}

TEST(ConfigFileEntryLine, KeyMatchesOnlyAsAWholeWord) {
    // The longer key stands first on purpose: a match by prefix would stop there and return 90
    // instead of 70.
    EXPECT_EQ(lookupMaxppwm(motorStatic({"maxppwm_nmp = \"90\";", "maxppwm = \"70\";"})), "70");
    EXPECT_EQ(lookup(motorStatic({"kP_speed = \"5\";", "kP = \"10\";"}), "[MOT[0]]", "[STATIC]",
                     "kP"),
              "10");
    // A longer key is not found by its prefix either.
    EXPECT_THROW(lookup(motorStatic({"kP = \"10\";"}), "[MOT[0]]", "[STATIC]", "kP_speed"),
                 ConfigFileEntryNotFoundException);
    // Leading blanks keep a line from matching.
    EXPECT_THROW(lookupMaxppwm(motorStatic({" maxppwm = \"70\";"})),
                 ConfigFileEntryNotFoundException);
}

TEST(ConfigFileSearch, EntryIsFoundPastTheStartOfTheNextSection) {
    const std::string text =
        "[MOT[0]]\n[STATIC]\nkP = \"1\";\n"
        "[MOT[1]]\n[STATIC]\nkP = \"2\";\nkARW = \"22\";\n";
    // The search for a key does not stop at the next section header. The first section has no
    // kARW, so the lookup runs on and returns 22 from the second.
    EXPECT_EQ(lookup(text, "[MOT[0]]", "[STATIC]", "kARW"), "22");
    // The search starts below the requested section's line, so the earlier kP with value 1 is not
    // seen.
    EXPECT_EQ(lookup(text, "[MOT[1]]", "[STATIC]", "kP"), "2");
}

TEST(ConfigFileSearch, CarriageReturnLineEndsReadLikeLineFeeds) {
    const std::string lf = "[ORVANE]\n[GENERAL]\nmotcnt = \"5\";\nmodelName = \"Orvane5W\";\n";
    std::string crlf;
    for (char c : lf) {
        // Both branches must have one type, hence the one-character string for all that is not a
        // line feed.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    for (const char* key : {"motcnt", "modelName"}) {
        EXPECT_EQ(lookup(crlf, "[ORVANE]", "[GENERAL]", key),
                  lookup(lf, "[ORVANE]", "[GENERAL]", key));
    }
    // A line that begins with a carriage return keeps it and matches nothing.
    EXPECT_THROW(lookup("\r[ORVANE]\n[GENERAL]\nmotcnt = \"5\";\n", "[ORVANE]", "[GENERAL]",
                        "motcnt"),
                 ConfigFileSectionNotFoundException);
}

TEST(ConfigFileSearch, SectionAndSubsectionLinesMatchExactly) {
    const std::string tail = "[GENERAL]\nmotcnt = \"5\";\n";
    try {
        // One blank after the bracket is enough to miss the section, even though the rest of the
        // text is complete.
        lookup("[ORVANE] \n" + tail, "[ORVANE]", "[GENERAL]", "motcnt");
        ADD_FAILURE() << "section with a trailing blank matched";
    } catch (const ConfigFileSectionNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Could not find section '[ORVANE]' in configfile");
    }
    EXPECT_THROW(lookup("[orvane]\n" + tail, "[ORVANE]", "[GENERAL]", "motcnt"),
                 ConfigFileSectionNotFoundException);
    try {
        lookup("[ORVANE]\n [GENERAL]\nmotcnt = \"5\";\n", "[ORVANE]", "[GENERAL]", "motcnt");
        ADD_FAILURE() << "subsection with a leading blank matched";
    } catch (const ConfigFileSubsectionNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Could not find subsection '[GENERAL]' in configfile");
    }
}

TEST(ConfigFileSearch, MissingKeyIsReportedByName) {
    try {
        lookup("[ORVANE]\n[GENERAL]\nmodelName = \"Orvane5W\";\n", "[ORVANE]", "[GENERAL]",
               "motcnt");
        ADD_FAILURE() << "no exception";
    } catch (const ConfigFileEntryNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Could not find entry 'motcnt' in configfile");
        EXPECT_EQ(e.errorNumber(), -44);
    }
}

TEST(ConfigFileSearch, LastLineWithoutLineFeedCounts) {
    EXPECT_EQ(lookup("[ORVANE]\n[GENERAL]\nmotcnt = \"5\";", "[ORVANE]", "[GENERAL]", "motcnt"),
              "5");
    // A section or subsection on the last line is found, and then the entry
    // below it is missing.
    EXPECT_THROW(lookup("[ORVANE]\n[GENERAL]", "[ORVANE]", "[GENERAL]", "motcnt"),
                 ConfigFileEntryNotFoundException);
    // With nothing after the section line, the search already ends at the subsection stage, so the
    // exception differs from the one above.
    EXPECT_THROW(lookup("[ORVANE]", "[ORVANE]", "[GENERAL]", "motcnt"),
                 ConfigFileSubsectionNotFoundException);
}

TEST(ConfigFileSearch, EveryLookupStartsAtTheBeginning) {
    std::istringstream stream("[A]\n[S]\nfirst = \"1\";\nsecond = \"2\";");
    ConfigFile file(stream);
    char value[kValueSize];
    // The second lookup reads the last line, which has no line feed; the
    // third must still find an earlier one.
    for (const char* key : {"second", "first", "second", "first"}) {
        // Reading a last line without a line feed sets the stream's end-of-file state. A lookup
        // after a success must clear that and go back to the start, or "first" would not be found
        // after "second".
        file.getValue(value, sizeof value, "[A]", "[S]", key);
        EXPECT_EQ(std::string(value), key == std::string("first") ? "1" : "2");
    }
}

TEST(ConfigFileSearch, LookupAfterANotFoundFindsTheStreamSpent) {
    std::istringstream stream("[A]\n[S]\nkey = \"1\";\n");
    ConfigFile file(stream);
    char value[kValueSize];
    EXPECT_THROW(file.getValue(value, sizeof value, "[A]", "[S]", "other"),
                 ConfigFileEntryNotFoundException);
    // Unlike a successful lookup, a failed one leaves the reader unusable: the key asked for next
    // is in the text, yet the result is a state error. Further lookups need a new reader.
    EXPECT_FALSE(file.good());
    EXPECT_THROW(file.getValue(value, sizeof value, "[A]", "[S]", "key"), ConfigFileStateException);
}

TEST(ConfigFileSearch, OverlongLineEndsTheLookupAtItsLevel) {
    const std::string longLine(300, 'x');
    // 11 characters before the digits, 250 digits and 2 after them make 263, too long for one
    // line.
    const std::string longEntry = "maxppwm = \"" + std::string(250, '7') + "\";";
    // The same 300-character line is placed before the section, the subsection and the key in
    // turn. The wanted lines follow it each time, but the search ends there and reports the stage
    // it was in.
    EXPECT_THROW(lookup(longLine + "\n[A]\n[S]\nkey = \"1\";\n", "[A]", "[S]", "key"),
                 ConfigFileSectionNotFoundException);
    EXPECT_THROW(lookup("[A]\n" + longLine + "\n[S]\nkey = \"1\";\n", "[A]", "[S]", "key"),
                 ConfigFileSubsectionNotFoundException);
    EXPECT_THROW(lookup("[A]\n[S]\n" + longLine + "\nkey = \"1\";\n", "[A]", "[S]", "key"),
                 ConfigFileEntryNotFoundException);
    // An overlong entry counts as not found, not as a syntax error, even though its key matches.
    EXPECT_THROW(lookupMaxppwm(motorStatic({longEntry})), ConfigFileEntryNotFoundException);

    // 255 characters still fit, the line feed aside.
    const std::string value(255 - 15, '7');
    // 11 characters, 240 digits, the quote and semicolon, and two blanks make exactly 255. The
    // blanks fill the line without changing the value.
    const std::string fullLine = "maxppwm = \"" + value + "\";  ";
    ASSERT_EQ(fullLine.size(), 255u);
    EXPECT_EQ(lookupMaxppwm(motorStatic({fullLine})), value);
    // The limit is the same when the full line ends the text without a line feed.
    EXPECT_EQ(lookupMaxppwm("[MOT[0]]\n[STATIC]\n" + fullLine), value);
}

// Each error names the file and the line it concerns: the entry's own line,
// or the section or subsection the search started from.
TEST(ConfigFileErrors, CarryTheFileAndTheLine) {
    const std::string text =
        "[A]\n"            // 1
        "[S]\n"            // 2
        "good = \"1\";\n"  // 3
        "bad = 1;\n"       // 4
        "[B]\n";           // 5
    struct Case {
        const char* section;
        const char* subsection;
        const char* key;
        int line;
    };
    // A malformed entry reports its own line, 4. A missing key reports its subsection, 2, and a
    // missing subsection its section, 5. An unknown section has no line to start from and gives 0.
    const Case cases[] = {
        {"[A]", "[S]", "bad", 4},
        {"[A]", "[S]", "missing", 2},
        {"[B]", "[S]", "good", 5},
        {"[C]", "[S]", "good", 0},
    };
    for (const Case& c : cases) {
        // Every case fails by design and would leave the stream spent, so each gets a new one.
        std::istringstream stream(text);
        ConfigFile file(stream, "arm.cfg");
        char value[kValueSize];
        try {
            file.getValue(value, sizeof value, c.section, c.subsection, c.key);
            ADD_FAILURE() << "found " << c.key;
        } catch (const ConfigFileException& e) {
            EXPECT_EQ(e.file(), "arm.cfg") << c.key;
            EXPECT_EQ(e.line(), c.line) << c.section << " " << c.key << ": " << e.what();
        }
    }
}

TEST(ConfigFileGetValue, NeverWritesPastOutLength) {
    const std::string text = motorStatic({"maxppwm = \"12345\";"});
    std::istringstream stream(text);
    ConfigFile file(stream);

    char buffer[16];
    // The filler shows which bytes a call has touched.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // Five digits and the terminator fill the six bytes exactly, so the byte at index 6 must keep
    // its filler.
    file.getValue(buffer, 6, "[MOT[0]]", "[STATIC]", "maxppwm");
    EXPECT_STREQ(buffer, "12345");
    EXPECT_EQ(buffer[6], '#');

    std::fill(std::begin(buffer), std::end(buffer), '#');
    try {
        // With five bytes the terminator no longer fits. The lookup then throws instead of cutting
        // the value short, and nothing from index 5 on may change.
        file.getValue(buffer, 5, "[MOT[0]]", "[STATIC]", "maxppwm");
        ADD_FAILURE() << "a value without room for its terminator was accepted";
    } catch (const ConfigFileSyntaxErrorException& e) {
        EXPECT_STREQ(e.what(), "Syntax error in this line: 'maxppwm = \"12345\";'");
    }
    for (int i = 5; i < 16; ++i) {
        EXPECT_EQ(buffer[i], '#') << i;
    }
}

TEST(ConfigFileOpen, MissingFileIsNotGood) {
    // Opening a missing file does not throw in the constructor. The failure shows in good() and as
    // a state error at the first lookup.
    ConfigFile file(std::string("/nonexistent/dir/orvane5W.cfg"));
    EXPECT_FALSE(file.good());
    char value[kValueSize];
    EXPECT_THROW(file.getValue(value, sizeof value, "[ORVANE]", "[GENERAL]", "motcnt"),
                 ConfigFileStateException);
}

}  // namespace
