#pragma once

#include "CommonOptions.h"

namespace CLI {
class App;
}

namespace jorvane_tool {

// Each subcommand adds itself to the tool; a new one is a new file with one
// more of these, called from main.
void addProbeCommand(CLI::App& app, CommonOptions& options);
void addCheckCommand(CLI::App& app, CommonOptions& options);
void addMonitorCommand(CLI::App& app, CommonOptions& options);
void addCalibrateCommand(CLI::App& app, CommonOptions& options);
void addJogCommand(CLI::App& app, CommonOptions& options);
void addMoveCommand(CLI::App& app, CommonOptions& options);
void addPoseCommand(CLI::App& app, CommonOptions& options);
void addGripperCommand(CLI::App& app, CommonOptions& options);
void addSensorsCommand(CLI::App& app, CommonOptions& options);
void addPositionsCommand(CLI::App& app, CommonOptions& options);
void addTraceCommand(CLI::App& app, CommonOptions& options);
void addPlotCommand(CLI::App& app, CommonOptions& options);
void addServeCommand(CLI::App& app, CommonOptions& options);
void addStopCommand(CLI::App& app, CommonOptions& options);
void addUrdfCommand(CLI::App& app, CommonOptions& options);
void addRos2ConfigCommand(CLI::App& app, CommonOptions& options);

}  // namespace jorvane_tool
