#pragma once

#include <string>

namespace CLI {
class App;
}

namespace jorvane_tool {

// The bash completion script for the tool: subcommands, options, the values
// an option or argument allows, all read from the command tree itself.
std::string bashCompletion(const CLI::App& app);

// jorvane completion bash: prints that script; hidden from --help. Added last,
// when every other subcommand is there.
void addCompletionCommand(CLI::App& app);

}  // namespace jorvane_tool
