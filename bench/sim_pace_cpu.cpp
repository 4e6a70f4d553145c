// The CPU that orvane-sim --pace takes while a client polls it at full rate
// ('D' reads through the library's device and protocol), from the process's
// utime + stime in /proc/<pid>/stat, and the poll rate the client gets; then
// the CPU it takes idle, serving a line nobody writes to. Every program given
// runs in turn, round after round, and the medians are compared with the
// first program's: give an older build first to see what a change did.
//
//   sim_pace_cpu [--seconds S] [--rounds N] [ORVANE_SIM ...]
//
// Without a program it measures this build's orvane-sim. The scheduler's
// own account (schedstat, in nanoseconds) is printed beside utime + stime as
// a check on their 10 ms ticks, with the sim's context switches per poll:
// how often it woke. Each round ends with the machine's own price of that
// many wake-ups: a thread of this bench that only sleeps in ppoll, woken as
// often as the last program was.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the process has used so far, summed over its threads.
struct Usage {
    Clock::time_point at;
    double statSeconds = 0;   // utime + stime
    double schedSeconds = 0;  // schedstat's time on a CPU
    long switches = 0;        // voluntary and involuntary context switches
};

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Usage usageOf(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    Usage usage;
    usage.at = Clock::now();
    // The fields after the program's name, which may hold blanks: state is
    // field 3, utime 14 and stime 15.
    const std::string stat = readAll(proc / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        throw std::runtime_error("cannot read " + (proc / "stat").string());
    }
    std::istringstream fields(stat.substr(close + 1));
    const std::vector<std::string> rest{std::istream_iterator<std::string>(fields),
                                        std::istream_iterator<std::string>()};
    usage.statSeconds = static_cast<double>(std::stol(rest.at(11)) + std::stol(rest.at(12))) /
                        static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator(proc / "task")) {
        std::istringstream schedstat(readAll(task.path() / "schedstat"));
        double ns = 0;
        if (schedstat >> ns) {
            usage.schedSeconds += ns * 1e-9;
        }
        std::istringstream status(readAll(task.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                usage.switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return usage;
}

struct Phase {
    double wall = 0;
    double cpuPercent = 0;       // from utime + stime
    double schedCpuPercent = 0;  // from schedstat
    long switches = 0;
};

Phase between(const Usage& before, const Usage& after) {
    Phase phase;
    phase.wall = std::chrono::duration<double>(after.at - before.at).count();
    phase.cpuPercent = 100.0 * (after.statSeconds - before.statSeconds) / phase.wall;
    phase.schedCpuPercent = 100.0 * (after.schedSeconds - before.schedSeconds) / phase.wall;
    phase.switches = after.switches - before.switches;
    return phase;
}

struct Run {
    double pollsPerSecond = 0;
    double switchesPerPoll = 0;
    Phase polling;
    Phase idle;
};

Run measure(const std::string& program, double seconds) {
    jorvane_test::SimProcess sim(program, {"--pace", "--no-control", "--motors", "5"});
    const std::string path = sim.waitForDevice();
    CCdlCOM device(jorvane::kArmLine, path);
    CCplSerialCRC protocol;
    if (!protocol.init(device, jorvane::kMasterBusAddress)) {
        throw std::runtime_error(program + " did not answer the firmware query");
    }
    std::array<std::uint8_t, kAnswerBufferSize> packet{'D', 1};
    std::array<std::uint8_t, kAnswerBufferSize> answer{};
    std::uint8_t length = 0;
    const auto exchange = [&] { protocol.exchange(packet.data(), answer.data(), length); };
    for (int i = 0; i < 20; ++i) {
        exchange();
    }
    const auto span =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

    Run run;
    const Usage start = usageOf(sim.pid());
    long polls = 0;
    while (Clock::now() < start.at + span) {
        exchange();
        ++polls;
    }
    const Usage polled = usageOf(sim.pid());
    run.polling = between(start, polled);
    run.pollsPerSecond = static_cast<double>(polls) / run.polling.wall;
    run.switchesPerPoll = static_cast<double>(run.polling.switches) / static_cast<double>(polls);

    std::this_thread::sleep_for(span);
    run.idle = between(polled, usageOf(sim.pid()));
    return run;
}

// The CPU, from schedstat, of a thread that does nothing but sleep in
// ppoll, wakesPerSecond times a second.
double sleeperPercent(double wakesPerSecond, double seconds) {
    double percent = 0;
    std::thread sleeper([&] {
        const std::string schedstat =
            "/proc/self/task/" + std::to_string(::gettid()) + "/schedstat";
        const auto onCpu = [&] {
            std::istringstream in(readAll(schedstat));
            double ns = 0;
            in >> ns;
            return ns * 1e-9;
        };
        const long periodNs = static_cast<long>(1e9 / wakesPerSecond);
        const timespec period{periodNs / 1000000000, periodNs % 1000000000};
        const double before = onCpu();
        const Clock::time_point start = Clock::now();
        const auto span =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < start + span) {
            ::ppoll(nullptr, 0, &period, nullptr);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        percent = 100.0 * (onCpu() - before) / wall;
    });
    sleeper.join();
    return percent;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int usage() {
    std::fprintf(stderr, "usage: sim_pace_cpu [--seconds S] [--rounds N] [ORVANE_SIM ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int rounds = 3;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            programs.push_back(arg);
        }
    }
    if (programs.empty()) {
        programs.push_back(ORVANE_SIM_PATH);
    }
    if (!(seconds > 0) || rounds < 1) {
        return usage();
    }

    std::printf(
        "orvane-sim --pace: 'D' polls at full rate for %.0f s, then idle for %.0f s; "
        "%d rounds\n",
        seconds, seconds, rounds);
    std::vector<std::vector<Run>> runs(programs.size());
    std::vector<double> sleepers;
    try {
        for (int round = 1; round <= rounds; ++round) {
            for (std::size_t p = 0; p < programs.size(); ++p) {
                const Run run = measure(programs[p], seconds);
                runs[p].push_back(run);
                std::printf(
                    "round %d  %s\n  polling %7.1f polls/s %6.2f %% CPU (schedstat %.2f %%), "
                    "%.2f switches/poll; idle %6.2f %% CPU (schedstat %.2f %%)\n",
                    round, programs[p].c_str(), run.pollsPerSecond, run.polling.cpuPercent,
                    run.polling.schedCpuPercent, run.switchesPerPoll, run.idle.cpuPercent,
                    run.idle.schedCpuPercent);
                std::fflush(stdout);
            }
            const Run& last = runs.back().back();
            const double wakes = last.pollsPerSecond * last.switchesPerPoll;
            sleepers.push_back(sleeperPercent(wakes, seconds));
            std::printf("round %d  a thread that only sleeps, %.0f wake-ups/s: %.2f %% CPU\n",
                        round, wakes, sleepers.back());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim_pace_cpu: %s\n", e.what());
        return 1;
    }

    std::printf("medians:\n");
    struct Medians {
        double rate, cpu, idle;
    };
    std::vector<Medians> medians;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::vector<double> rate, cpu, idle;
        for (const Run& run : runs[p]) {
            rate.push_back(run.pollsPerSecond);
            cpu.push_back(run.polling.cpuPercent);
            idle.push_back(run.idle.cpuPercent);
        }
        medians.push_back({median(rate), median(cpu), median(idle)});
        const Medians& m = medians.back();
        std::printf("  %s\n    %7.1f polls/s at %.2f %% CPU, idle %.2f %% CPU", programs[p].c_str(),
                    m.rate, m.cpu, m.idle);
        if (p > 0) {
            const Medians& first = medians.front();
            std::printf("; against the first: polls/s x%.3f, CPU polling x%.3f",
                        m.rate / first.rate, first.cpu > 0 ? m.cpu / first.cpu : 0.0);
        }
        std::printf("\n");
    }
    std::printf("  a thread that only sleeps, woken as often as the last: %.2f %% CPU\n",
                median(sleepers));
    return 0;
}
