#pragma once

#include <string>
#include <vector>

#include "jorvane/config/ConfigFinding.h"

namespace jorvane_tool {

// The library's findings on one file, for the tool to show.
struct ConfigReport {
    std::string file;
    bool readable = false;
    std::string unreadable;                        // why not, when not readable
    std::vector<jorvane::ConfigFinding> problems;  // in line order

    int errors() const;
    int warnings() const;
};

// Lints path with the library; a file that cannot be read is a report that
// says why, not an exception.
ConfigReport checkConfigFile(const std::string& path);

// The report as `jorvane check` prints it on standard output: a line a
// finding and a summary, or one JSON document.
void printReport(const ConfigReport& report, bool failed, bool json);

}  // namespace jorvane_tool
