// jorvane serve: the arm on the network. The DDS node is a program of its
// own (jorvane-serve, built when Cyclone DDS is there); this hands it every
// argument.

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"

namespace jorvane_tool {

namespace {

constexpr const char* kServeProgram = "jorvane-serve";

// Installed, both programs share a directory; in the build tree the node
// lives in serve/ below the tool; else the PATH decides.
std::vector<std::string> serveCandidates() {
    std::vector<std::string> candidates;
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string dir(self, static_cast<std::size_t>(length));
        dir.erase(dir.rfind('/') + 1);
        candidates.push_back(dir + kServeProgram);
        candidates.push_back(dir + "serve/" + kServeProgram);
    }
    candidates.push_back(kServeProgram);
    return candidates;
}

int serve(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    std::string name = kServeProgram;
    argv.push_back(name.data());
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (const std::string& program : serveCandidates()) {
        if (program.find('/') == std::string::npos || ::access(program.c_str(), X_OK) == 0) {
            ::execvp(program.c_str(), argv.data());
        }
    }
    std::fprintf(stderr,
                 "jorvane serve: %s not found (%s); it is built when CMake finds Cyclone DDS\n",
                 kServeProgram, std::strerror(errno));
    return kExitArmFailed;
}

}  // namespace

void addServeCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* command = app.add_subcommand(
        "serve", "the arm as a DDS node with ROS 2's topics (runs jorvane-serve; serve --help)");
    // Every argument, --help included, is jorvane-serve's.
    command->set_help_flag();
    command->prefix_command();
    command->callback([command, &options] { options.exitCode = serve(command->remaining()); });
}

}  // namespace jorvane_tool
