// jorvane trace FILE: a captured byte stream, decoded as --trace shows it live.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "ArgumentChecks.h"
#include "Commands.h"
#include "Connection.h"
#include "FrameTrace.h"

namespace jorvane_tool {

void addTraceCommand(CLI::App& app, CommonOptions& options) {
    // CLI11 writes the path and runs the callback during parse, after this function has returned;
    // the shared pointer keeps the string alive until then.
    auto file = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("trace",
                                           "Decode a captured byte stream frame by frame: a file "
                                           "written with --capture, or the raw bytes of "
                                           "both directions as a line sniffer records them.");
    command->add_option("FILE", *file, "the capture")->required();
    command->callback([&options, file] {
        options.exitCode = runGuarded(options, [file] {
            requireReadableFile(*file, "the capture");
            FrameTrace trace([](const std::string& line) { std::printf("%s\n", line.c_str()); });
            // Runtime errors of the decoding become usage errors, which carry exit status 2: the
            // fault lies with the file given, not with an arm or a line. UsageError is itself a
            // runtime_error, so one thrown inside keeps its text.
            try {
                decodeCaptureFile(*file, trace);
            } catch (const std::runtime_error& e) {
                throw UsageError(e.what());
            }
            return kExitDone;
        });
    });
}

}  // namespace jorvane_tool
