// jorvane-serve's clients on a line paced at 57600 bit/s, every program on
// loopback, each client a process of its own:
//   - the line's exchange rate with 10 observing clients against none, in
//     rounds that take turns;
//   - a command's way to the line: from the client's send to the first 'C'
//     frame the arm decodes, median and 99th percentile, beside the poll
//     period;
//   - a position read through the service against the same read on the line.
//
//   service_bench [--seconds S] [--domain N] [--commands K]

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RemoteArm.h"
#include "ServeNode.h"
#include "ServiceProtocol.h"
#include "jorvane/arm/Arm.h"
#include "sim/ConfigSetup.h"
#include "sim/VirtualArm.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kName = "bench";
constexpr int kObservers = 10;
// Keep this even: the means divide by kRounds / 2 = 5 rounds for each side, and odd rounds are the
// observed ones.
constexpr int kRounds = 10;  // none, observers, none, ...
// After the observers have their first state: their discovery is over.
constexpr auto kSettle = 1s;
// The count of position reads both on the line and through the service, so the two medians rest on
// samples of equal size.
constexpr int kReads = 200;

// steady_clock is CLOCK_MONOTONIC on Linux: comparable across processes.
std::int64_t nsOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Shared by both kinds of client process. The timeout is long because ten observers may be
// starting and discovering the node at the same moment.
std::unique_ptr<jorvane::client::RemoteArm> connect(int domain, const std::string& who) {
    jorvane::client::ConnectOptions options;
    options.node = kName;
    options.domain = domain;
    options.clientName = who;
    options.timeout = 20s;
    return jorvane::client::RemoteArm::connect(options);
}

// --- The client processes ------------------------------------------------------------

// Takes every state until SIGTERM; prints "ready" once the first came.
int observe(int domain) {
    const auto arm = connect(domain, "observer");
    if (!arm->waitForState(0, 20s)) {
        return 1;
    }
    std::printf("ready\n");
    // Stdout is a file here and so is buffered in full. Without the flush, the measuring process
    // would not see the line it waits for, as this process ends by a signal and never flushes.
    std::fflush(stdout);
    for (;;) {
        // Asks for a state after the one just seen. The limit of 1 s only brings the loop round
        // again when none comes.
        arm->waitForState(arm->snapshot().sequence, 1s);
    }
}

// Moves joint 0 back and forth count times, printing the monotonic time of
// each send; then times position reads, printing "read <seconds>" each.
int command(int domain, int count) {
    const auto arm = connect(domain, "commander");
    arm->waitForState(0, 20s);
    // Short moves about where joint 0 stands, inside its range.
    const jorvane::JointGeometry& joint = arm->geometry().joints[0];
    // The margin of 400 exceeds the 300 of each move, so targets stay at least 100 steps inside
    // the range. With a range of 0 to 4000 and the joint at 50, the middle becomes 400 and the
    // targets are 700 and 100. The range must be at least 800 steps wide for the clamp to be
    // valid.
    const std::int32_t middle =
        std::clamp(arm->readEncoder(0), joint.encoderMin + 400, joint.encoderMax - 400);
    for (int i = 0; i < count; ++i) {
        // Each at a random point of the poll, as commands come.
        std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 15000));
        const std::int32_t target = middle + (i % 2 == 0 ? 300 : -300);
        // Taken just before the call, so the client's own work counts as part of the way to the
        // line. The printing waits until the call has returned, to stay out of that way.
        const Clock::time_point sent = Clock::now();
        const jorvane::client::RemoteMotion motion = arm->moveEncoder(0, target);
        std::printf("sent %lld\n", static_cast<long long>(nsOf(sent)));
        // A failed motion throws out to main(), which makes the exit status 1; measure() passes
        // that status on.
        motion.throwIfFailed();
    }
    // Runs only after the moves, as measure() sorts the output by the first word of each line. Six
    // decimals of a second keep the times to the microsecond.
    for (int i = 0; i < kReads; ++i) {
        const Clock::time_point start = Clock::now();
        arm->readEncoder(0);
        std::printf("read %.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::fflush(stdout);
    return 0;
}

// --- The measuring process --------------------------------------------------------------

class Child {
public:
    // Forks and runs this same program with the given arguments, its stdout going to the output
    // file. The redirection outlasts the exec because the new program inherits the open
    // descriptor.
    Child(const std::vector<std::string>& args, const std::string& output) : output_(output) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::freopen(output.c_str(), "w", stdout);
            std::vector<char*> argv;
            // execv() takes pointers to writable characters, so the arguments are copied first.
            // The copy must live until the exec, since argv only points into it.
            std::vector<std::string> copy = args;
            std::string self = "service_bench";
            argv.push_back(self.data());
            for (std::string& a : copy) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv("/proc/self/exe", argv.data());
            ::_exit(127);
        }
    }
    // Ends the child along with the object. The observers of a round go this way when their vector
    // leaves scope, before the next round starts.
    ~Child() { stop(); }
    void stop() {
        // The check makes a second stop, or a stop after wait(), do nothing. It matters: kill()
        // with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Waits for the child to end by itself and returns its exit status, or -1 if a signal ended
    // it. Clearing pid_ keeps the destructor from signalling a process already collected.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Opens the file anew on each call, so it can be asked again and again while the child still
    // writes, as the wait for "ready" does.
    std::vector<std::string> lines() const {
        std::ifstream in(output_);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) {
            all.push_back(line);
        }
        return all;
    }

private:
    pid_t pid_ = -1;
    std::string output_;
};

// Counts the entries the virtual arm's log gains during the wait. The log must not be cleared
// meanwhile, or the unsigned difference wraps round.
double exchangesPerSecond(const orvsim::VirtualArm& sim, double seconds) {
    const std::size_t before = sim.log().size();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(sim.log().size() - before) / elapsed;
}

// Runs the three measurements one after another against a single node: direct reads, rounds with
// and without observers, then one commander. The result is the commander's exit status.
int measure(int domain, double roundSeconds, int commands) {
    const std::string directory = "/tmp/service_bench." + std::to_string(::getpid());
    std::system(("mkdir -p " + directory).c_str());
    orvsim::Setup setup;
    orvsim::applyConfig(JORVANE_SAMPLE_CONFIG, setup);
    setup.linePacing = true;  // 57600 bit/s, as on the cable
    setup.timeFactor = 20;
    orvsim::VirtualArm sim(setup);
    sim.start();
    jorvane::ArmOptions options;
    options.line = jorvane::LineAddress::device(sim.devicePath());
    options.configFile = JORVANE_SAMPLE_CONFIG;
    options.motorKind = true;  // no probe: nothing to calibrate for
    const std::unique_ptr<jorvane::Arm> arm = jorvane::Arm::open(options);

    // The same read on the line, the tool holding it.
    std::vector<double> direct;
    // Done before the node starts, so no poller competes for the line. This is the base for the
    // ratio of read times at the end.
    for (int i = 0; i < kReads; ++i) {
        const Clock::time_point start = Clock::now();
        arm->readEncoder(0);
        direct.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }

    jorvane::service::joinDomain(domain, false);
    jorvane::serve::ServeNode::Settings settings;
    settings.domain = domain;
    settings.name = kName;
    settings.acceptCommands = true;
    settings.configFile = JORVANE_SAMPLE_CONFIG;
    jorvane::serve::ServeNode node(*arm, settings);
    node.start();
    std::this_thread::sleep_for(1s);

    double none = 0;
    double observed = 0;
    std::vector<double> rates;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<Child>> observers;
        if (round % 2 == 1) {
            for (int i = 0; i < kObservers; ++i) {
                observers.push_back(
                    std::make_unique<Child>(std::vector<std::string>{"--observe",
                                                                     std::to_string(domain)},
                                            directory + "/observer" + std::to_string(i) + ".txt"));
            }
            // The observers were all started above and get ready side by side, so this waits for
            // about as long as the slowest takes. The 30 s limit is counted anew for each of them.
            for (const auto& o : observers) {
                const Clock::time_point until = Clock::now() + 30s;
                while (o->lines().empty() && Clock::now() < until) {
                    std::this_thread::sleep_for(50ms);
                }
            }
        }
        std::this_thread::sleep_for(kSettle);
        const double rate = exchangesPerSecond(sim, roundSeconds);
        (round % 2 == 1 ? observed : none) += rate / (kRounds / 2);
        rates.push_back(rate);
        std::printf("round %d: %2zu observing clients, %6.1f exchanges/s\n", round,
                    observers.size(), rate);
        std::fflush(stdout);
    }

    // The poll period is measured after the last round, when its observers have ended, and before
    // the commander starts. For example, 100 polls in 2 s give 1000 * 2 / 100 = 20 ms.
    const std::uint64_t polls = node.polls();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(2s);
    const double pollPeriodMs = 1000.0 *
                                std::chrono::duration<double>(Clock::now() - start).count() /
                                static_cast<double>(node.polls() - polls);

    // Empties the log after the rounds, so the 'C' frames found later date from the commander's
    // time.
    sim.clearLog();
    Child commander({"--command", std::to_string(domain), std::to_string(commands)},
                    directory + "/commander.txt");
    // The commander's output is read only after it has ended, when the file is complete.
    const int status = commander.wait();
    std::vector<std::int64_t> sends;
    std::vector<double> viaService;
    for (const std::string& line : commander.lines()) {
        if (line.rfind("sent ", 0) == 0) {
            sends.push_back(std::stoll(line.substr(5)));
        } else if (line.rfind("read ", 0) == 0) {
            viaService.push_back(std::stod(line.substr(5)));
        }
    }
    std::vector<std::int64_t> frames;
    for (const orvsim::LogEntry& e : sim.log()) {
        if (!e.request.empty() && e.request[0] == 'C') {
            frames.push_back(nsOf(e.time));
        }
    }
    std::vector<double> toLine;
    // Pairs each send with the first 'C' frame at or after it. The search needs the frames in
    // order of time, which is the log's order. With frames at 8, 14 and 30 ms, a send at 10 ms
    // gets 14 and counts as 4 ms. A send with no later frame is left out, so the printed count can
    // be below the number of commands.
    for (std::int64_t sent : sends) {
        const auto first = std::lower_bound(frames.begin(), frames.end(), sent);
        if (first != frames.end()) {
            toLine.push_back(static_cast<double>(*first - sent) / 1e6);
        }
    }
    node.stop();

    // Each observed round against the rounds either side of it.
    std::vector<double> ratios;
    // Only observed rounds with a neighbour on both sides count: rounds 1, 3, 5 and 7 of ten.
    // Rates of 100, 90 and 110 give 2 * 90 / 210 = 0.857. A steady drift cancels out, as the mean
    // of the neighbours stands for the same moment.
    for (std::size_t r = 1; r + 1 < rates.size(); r += 2) {
        ratios.push_back(2 * rates[r] / (rates[r - 1] + rates[r + 1]));
    }
    std::printf(
        "\nline exchanges/s: none %.1f, %d observing clients %.1f: ratio %.3f "
        "(round by round %.3f to %.3f)\n",
        none, kObservers, observed, observed / none,
        *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
    // The goal is printed for comparison only; missing it does not change the exit status.
    std::printf(
        "command to first frame (%zu commands): median %.1f ms, p99 %.1f ms; "
        "poll period %.1f ms (goal: p99 <= %.1f ms)\n",
        toLine.size(), percentile(toLine, 0.5), percentile(toLine, 0.99), pollPeriodMs,
        pollPeriodMs + 5.0);
    std::printf(
        "position read: direct median %.2f ms, through the service median %.2f ms "
        "(p99 %.2f ms): %.2f times\n",
        1000 * percentile(direct, 0.5), 1000 * percentile(viaService, 0.5),
        1000 * percentile(viaService, 0.99), percentile(viaService, 0.5) / percentile(direct, 0.5));
    std::system(("rm -rf " + directory).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // The forms Child starts come first. Anything else goes on to the options and the full
        // measurement.
        if (args.size() == 2 && args[0] == "--observe") {
            return observe(std::stoi(args[1]));
        }
        if (args.size() == 3 && args[0] == "--command") {
            return command(std::stoi(args[1]), std::stoi(args[2]));
        }
        double seconds = 5.0;
        int domain = 97;
        int commands = 200;
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            if (args[i] == "--seconds") {
                seconds = std::stod(args[i + 1]);
            } else if (args[i] == "--domain") {
                domain = std::stoi(args[i + 1]);
            } else if (args[i] == "--commands") {
                commands = std::stoi(args[i + 1]);
            }
        }
        return measure(domain, seconds, commands);
    } catch (const std::exception& e) {
        std::cerr << "service_bench: " << e.what() << std::endl;
        return 1;
    }
}
