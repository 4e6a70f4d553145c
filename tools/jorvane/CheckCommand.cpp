// jorvane check FILE: every mistake of a configuration file at once.

#include <CLI/CLI.hpp>

#include <memory>

#include "Commands.h"
#include "ConfigCheck.h"
#include "Connection.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigSearch.h"

namespace jorvane_tool {

namespace {

// Adds the check subcommand, which works on a file alone and opens no line to the arm. The name
// given is resolved to a path, checkConfigFile collects the findings, and printReport shows them
// with the verdict reached here. A file that cannot be found or read leaves as a UsageError, which
// runGuarded reports.
struct CheckOptions {
    std::string file;
    bool strict = false;
};

int check(const CommonOptions& options, const CheckOptions& check) {
    std::string path;
    try {
        path = jorvane::resolveConfigFile(check.file);
    } catch (const ConfigFileOpenException& e) {
        throw UsageError("cannot read '" + check.file + "': " + e.detail());
    }
    const ConfigReport report = checkConfigFile(path);
    if (!report.readable) {
        throw UsageError("cannot read '" + path + "': " + report.unreadable);
    }
    // With no errors and two warnings the result is status 0, but with --strict it is status 2.
    // The same verdict goes to printReport, so output and exit status agree.
    const bool failed = report.errors() > 0 || (check.strict && report.warnings() > 0);
    printReport(report, failed, options.json);
    return failed ? kExitBadUsage : kExitDone;
}

}  // namespace

void addCheckCommand(CLI::App& app, CommonOptions& options) {
    auto checkOptions = std::make_shared<CheckOptions>();
    CLI::App* command = app.add_subcommand(
        "check",
        "Read a configuration file as the library does and report every problem at once, each with "
        "its line: exit 2 on errors, 0 with warnings only.");
    command
        ->add_option("FILE", checkOptions->file,
                     "the configuration file; a bare name not in the current folder is looked "
                     "for among the installed samples")
        ->required();
    command->add_flag("--strict", checkOptions->strict, "count warnings as errors");
    addJsonFlag(*command, options);
    command->callback([&options, checkOptions] {
        options.exitCode =
            runGuarded(options, [&options, checkOptions] { return check(options, *checkOptions); });
    });
}

}  // namespace jorvane_tool
