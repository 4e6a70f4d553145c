#pragma once

#include <string>
#include <vector>

namespace jorvane_tool {

struct ConfigProblem {
    int line = 0;  // 1-based; 0 when the problem belongs to no line
    bool error = true;
    std::string message;
};

struct ConfigReport {
    std::string file;
    bool readable = false;
    std::vector<ConfigProblem> problems;  // in line order

    int errors() const;
    int warnings() const;
};

// Reads a configuration file the way the library's reader does and reports
// every mistake at once: what the reader would take from another section,
// values it would read other than they look, and settings the arm cannot
// work with. The library's reading rules stay as they are; this only finds
// the places where they surprise a person.
ConfigReport checkConfigFile(const std::string& path);
// The same for a file's text (name is used in messages).
ConfigReport checkConfigText(const std::string& name, const std::string& text);

// "orvane5W.cfg:12: error: message"
std::string formatProblem(const std::string& file, const ConfigProblem& problem);

}  // namespace jorvane_tool
