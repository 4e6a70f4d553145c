/*
 * Runs the library's lint over a configuration file and prints what it found as text or JSON.
 * checkConfigFile fills a ConfigReport, whose counts are computed from the findings on each call,
 * and printReport takes the pass or fail verdict from its caller.
 */
#include "ConfigCheck.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigLint.h"

namespace jorvane_tool {

int ConfigReport::errors() const {
    return static_cast<int>(
        std::count_if(problems.begin(), problems.end(),
                      [](const jorvane::ConfigFinding& p) { return p.isError(); }));
}

// Whatever is not an error counts as a warning: five findings with two errors give three warnings.
int ConfigReport::warnings() const { return static_cast<int>(problems.size()) - errors(); }

ConfigReport checkConfigFile(const std::string& path) {
    ConfigReport report;
    report.file = path;
    try {
        report.problems = jorvane::lintConfigFile(path);
        // Reached only when the lint returns, so an open failure leaves readable false and the
        // problem list empty.
        report.readable = true;
    } catch (const ConfigFileOpenException& e) {
        report.unreadable = e.detail().empty() ? e.what() : e.detail();
    }
    return report;
}

void printReport(const ConfigReport& report, bool failed, bool json) {
    if (json) {
        // The ordered type keeps the keys in the order written here. "passed" follows the caller's
        // verdict, so it can be false with zero errors when warnings count as failures.
        nlohmann::ordered_json result{{"file", report.file},
                                      {"errors", report.errors()},
                                      {"warnings", report.warnings()},
                                      {"passed", !failed},
                                      {"problems", nlohmann::json::array()}};
        for (const jorvane::ConfigFinding& p : report.problems) {
            result["problems"].push_back(
                nlohmann::ordered_json{{"line", p.line},
                                       {"severity", p.isError() ? "error" : "warning"},
                                       {"section", p.section},
                                       {"subsection", p.subsection},
                                       {"key", p.key},
                                       {"message", p.message}});
        }
        std::printf("%s\n", result.dump(2).c_str());
        return;
    }
    for (const jorvane::ConfigFinding& p : report.problems) {
        std::printf("%s\n", jorvane::formatFinding(p).c_str());
    }
    // ": fine" means only that the check did not fail; it can follow a nonzero warning count.
    std::printf("%s: %d error(s), %d warning(s)%s\n", report.file.c_str(), report.errors(),
                report.warnings(), failed ? "" : ": fine");
}

}  // namespace jorvane_tool
