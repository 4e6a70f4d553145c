// jorvane: the command-line tool for the people who set up and service an
// arm. One subcommand per task; see jorvane --help.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "Commands.h"
#include "CommonOptions.h"
#include "CompletionCommand.h"
#include "Interrupt.h"
#include "jorvane/common/Version.h"

namespace {

constexpr const char* kExitStatusText =
    "Exit status:\n"
    "  0    done\n"
    "  1    the arm or the line failed (no device, no answer, bad CRCs, a motor that refused,\n"
    "       crashed or did not arrive), or the arm's position made the command impossible\n"
    "  2    bad usage or a bad configuration: refused before the line was opened, nothing sent\n"
    "  130  interrupted by Ctrl-C (moving motors were told to hold where they stand)\n"
    "\n"
    "The line: --port N opens the device named by $JORVANE_COM<N> (else /dev/ttyS<N>),\n"
    "--device PATH a device directly. The configuration: --config FILE (default ./orvane5W.cfg).\n"
    "Through jorvane-serve, which holds the line: --node NAME (and --domain N) before or after\n"
    "the subcommand; the service's configuration counts then.";

// Every parse error in one line on standard error, as the tool's other
// messages are: the subcommand's help says the rest.
std::string oneLineFailure(const CLI::App* app, const CLI::Error& e) {
    const std::vector<CLI::App*> parsed = app->get_subcommands();
    if (parsed.empty()) {
        return std::string("jorvane: ") + e.what() + " (see jorvane --help)\n";
    }
    const std::string command = parsed.front()->get_name();
    return "jorvane: " + command + ": " + e.what() + " (see jorvane " + command + " --help)\n";
}

// CLI11 takes a mistyped subcommand for an extra argument and only says that
// one is required: the first word that is no option names the subcommand.
std::string unknownSubcommand(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        names.push_back(command->get_name());
    }
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            break;
        }
        if (!word.empty() && word[0] == '-') {
            // The tool's own options with a value (--node NAME) take the next word.
            const CLI::Option* option = app.get_option_no_throw(word);
            if (option != nullptr && option->get_items_expected_max() > 0) {
                ++i;
            }
            continue;
        }
        if (std::find(names.begin(), names.end(), word) != names.end()) {
            return "";
        }
        const std::string nearest = jorvane_tool::nearestName(word, names);
        return "unknown subcommand '" + word + "'" +
               (nearest.empty() ? " (jorvane --help lists them)"
                                : ": did you mean '" + nearest + "'?");
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace jorvane_tool;
    installInterruptHandler();
    // A closed pipe must not end a calibration half-way: writes fail instead.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app("jorvane: set up, check and service an Orvane arm", "jorvane");
    app.set_version_flag("--version", std::string("jorvane ") + jorvane::kVersion);
    app.footer(kExitStatusText);
    app.require_subcommand(1);

    CommonOptions options;
    addNodeOptions(app, options);
    addProbeCommand(app, options);
    addCheckCommand(app, options);
    addMonitorCommand(app, options);
    addCalibrateCommand(app, options);
    addJogCommand(app, options);
    addMoveCommand(app, options);
    addPoseCommand(app, options);
    addGripperCommand(app, options);
    addSensorsCommand(app, options);
    addPositionsCommand(app, options);
    addTraceCommand(app, options);
    addPlotCommand(app, options);
    addServeCommand(app, options);
    addStopCommand(app, options);
    addUrdfCommand(app, options);
    addRos2ConfigCommand(app, options);
    for (CLI::App* command : app.get_subcommands({})) {
        command->footer(kExitStatusText);
    }
    addCompletionCommand(app);

    app.failure_message(oneLineFailure);

    const std::string unknown = unknownSubcommand(app, argc, argv);
    if (!unknown.empty()) {
        std::fprintf(stderr, "jorvane: %s\n", unknown.c_str());
        return kExitBadUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kExitDone : kExitBadUsage;
    }
    return options.exitCode;
}
