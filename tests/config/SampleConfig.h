/*
 * Loads the sample files as text and makes edited copies for the tests, leaving the files
 * themselves alone. withValue() and withoutEntry() both go through replaceEntry(), which copies
 * the text line by line and swaps or drops one entry.
 */
#pragma once

// The sample configuration files of config/, and edited copies of them.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace jorvane_test {

// The build must define JORVANE_SAMPLE_CONFIG_DIR as a string.
inline std::string sampleConfigPath(const std::string& name) {
    return std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + name;
}

inline std::string sampleConfigText(const std::string& name) {
    std::ifstream file(sampleConfigPath(name), std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + sampleConfigPath(name));
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text with the first line of key after the section line replaced by
// replacement (nothing: the line is dropped).
inline std::string replaceEntry(const std::string& text, const std::string& section,
                                const std::string& key, const std::string* replacement) {
    std::istringstream in(text);
    std::string out;
    std::string line;
    bool inSection = false;
    bool done = false;
    while (std::getline(in, line)) {
        // Stays true once the section line has been seen. A key missing from that section is
        // therefore replaced in a later one, much as a lookup would find it there.
        inSection = inSection || line == section;
        // The " =" after the key keeps kP from matching kP_speed, but it also requires exactly one
        // blank before the equals sign.
        if (!done && inSection && line.rfind(key + " =", 0) == 0) {
            done = true;
            if (replacement != nullptr) {
                out += *replacement + "\n";
            }
            continue;
        }
        out += line + "\n";
    }
    if (!done) {
        // Without this, a mistyped key would hand the test an unedited text.
        throw std::logic_error("no " + key + " after " + section);
    }
    return out;
}

inline std::string withValue(const std::string& text, const std::string& section,
                             const std::string& key, const std::string& value) {
    const std::string line = key + " = \"" + value + "\";";
    return replaceEntry(text, section, key, &line);
}

inline std::string withoutEntry(const std::string& text, const std::string& section,
                                const std::string& key) {
    return replaceEntry(text, section, key, nullptr);
}

}  // namespace jorvane_test
