// The long fault soak: soak [exchanges] [seed] [fault probability]. Prints
// the counts and fails (exit 1) on any wrong answer, misframed exchange,
// unexpected error, or growth of descriptors.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "FaultSoak.h"

int main(int argc, char** argv) {
    soak::SoakOptions options;
    options.exchanges = argc > 1 ? std::atoi(argv[1]) : 20000;
    options.seed = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
    const double p = argc > 3 ? std::atof(argv[3]) : 0.02;
    options.drop = options.badCrc = options.truncate = options.late = options.garbage = p;
    options.warmUp = options.exchanges / 20;

    try {
        const soak::SoakReport r = soak::runFaultSoak(options);
        std::printf("%s", soak::describe(r).c_str());
        const bool sound = r.wrongAnswers == 0 && r.misframed == 0 && r.otherErrors == 0 &&
                           r.fdsAfter == r.fdsBefore;
        std::printf("%s\n", sound ? "sound" : "FAULTS FOUND");
        return sound ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 2;
    }
}
