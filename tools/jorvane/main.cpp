// jorvane: the command-line tool for the people who set up and service an
// arm. One subcommand per task; see jorvane --help.

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>

#include "Commands.h"
#include "CommonOptions.h"
#include "Interrupt.h"
#include "jorvane/common/Version.h"

namespace {

constexpr const char* kExitStatusText =
    "Exit status:\n"
    "  0    done\n"
    "  1    the arm or the line failed (no answer, bad CRCs, a motor refused or crashed)\n"
    "  2    bad usage or a bad configuration (nothing was sent to the arm)\n"
    "  130  interrupted by Ctrl-C (moving motors were told to hold where they stand)\n"
    "\n"
    "The line: --port N opens the device named by $JORVANE_COM<N> (else /dev/ttyS<N>),\n"
    "--device PATH a device directly. The configuration: --config FILE (default ./orvane5W.cfg).";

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
    addUrdfCommand(app, options);
    addRos2ConfigCommand(app, options);
    for (CLI::App* command : app.get_subcommands({})) {
        command->footer(kExitStatusText);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kExitDone : kExitBadUsage;
    }
    return options.exitCode;
}
