#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Many exchanges through the real serial device over the virtual arm's pty
// with the arm's seeded faults on, each exchange checked against the arm's
// own log of what it answered to which frame.
namespace soak {

struct SoakOptions {
    int exchanges = 1000;
    // Probability of each fault per answer.
    double drop = 0.02;
    double badCrc = 0.02;
    double truncate = 0.02;
    double late = 0.02;
    double garbage = 0.02;
    std::uint32_t seed = 1;
    // Exchanges before resources are first counted, so that buffers reach
    // their working size.
    int warmUp = 200;
};

struct SoakReport {
    int exchanges = 0;
    int answered = 0;
    int readNotComplete = 0;
    int wrongCrc = 0;
    int otherErrors = 0;
    long attempts = 0;  // frames written; each beyond an exchange's first is a retry
    long faultsInjected = 0;
    int wrongAnswers = 0;  // an answer the arm did not send for that exchange's frame
    int refusedGood = 0;   // an exception although some attempt was answered plainly
    int misframed = 0;     // the arm saw a frame other than the one sent
    double longestExchangeSeconds = 0.0;
    long fdsBefore = 0;
    long fdsAfter = 0;
    long rssBeforeKb = 0;
    long rssAfterKb = 0;
    double seconds = 0.0;
    std::vector<std::string> findings;  // the first few faults, described

    long retries() const { return attempts - exchanges; }
};

// Throws std::runtime_error when the arm cannot be started or the protocol
// not brought up; every other failure is counted in the report.
SoakReport runFaultSoak(const SoakOptions& options);

std::string describe(const SoakReport& report);

}  // namespace soak
