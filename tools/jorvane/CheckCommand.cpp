// jorvane check FILE: every mistake of a configuration file at once.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "Commands.h"
#include "ConfigCheck.h"
#include "Connection.h"

namespace jorvane_tool {

namespace {

struct CheckOptions {
    std::string file;
    bool strict = false;
};

int check(const CommonOptions& options, const CheckOptions& check) {
    const ConfigReport report = checkConfigFile(check.file);
    // An unreadable file is not reported as a problem in the list: it leaves by exception, before
    // any output, and is left to runGuarded.
    if (!report.readable) {
        throw UsageError("cannot read '" + check.file + "'");
    }
    // Warnings fail the check only under --strict: a file with 0 errors and 2 warnings passes
    // without the flag and fails with it.
    const bool failed = report.errors() > 0 || (check.strict && report.warnings() > 0);
    if (options.json) {
        // The ordered type keeps the keys in the order written here. "problems" starts as an
        // explicit array, so a file without any yields [] instead of null.
        nlohmann::ordered_json result{{"file", report.file},
                                      {"errors", report.errors()},
                                      {"warnings", report.warnings()},
                                      {"passed", !failed},
                                      {"problems", nlohmann::json::array()}};
        for (const ConfigProblem& p : report.problems) {
            result["problems"].push_back(
                nlohmann::ordered_json{{"line", p.line},
                                       {"severity", p.error ? "error" : "warning"},
                                       {"message", p.message}});
        }
        std::printf("%s\n", result.dump(2).c_str());
    } else {
        for (const ConfigProblem& p : report.problems) {
            std::printf("%s\n", formatProblem(report.file, p).c_str());
        }
        // The summary ends in ": fine" whenever the check passed, even with warnings, for example
        // "0 error(s), 2 warning(s): fine" without --strict.
        std::printf("%s: %d error(s), %d warning(s)%s\n", report.file.c_str(), report.errors(),
                    report.warnings(), failed ? "" : ": fine");
    }
    return failed ? kExitBadUsage : kExitDone;
}

}  // namespace

void addCheckCommand(CLI::App& app, CommonOptions& options) {
    // Held by shared pointer because both the parser's bindings and the callback use it after this
    // function returns; the callback's copy keeps it alive.
    auto checkOptions = std::make_shared<CheckOptions>();
    CLI::App* command = app.add_subcommand(
        "check",
        "Read a configuration file as the library does and report every problem at once, each with "
        "its line: exit 2 on errors, 0 with warnings only.");
    command->add_option("FILE", checkOptions->file, "the configuration file")->required();
    command->add_flag("--strict", checkOptions->strict, "count warnings as errors");
    addJsonFlag(*command, options);
    command->callback([&options, checkOptions] {
        options.exitCode =
            runGuarded(options, [&options, checkOptions] { return check(options, *checkOptions); });
    });
}

}  // namespace jorvane_tool
