// The arm session's poller on a line paced at 57600 bit/s: its exchange rate
// beside a bare loop of the same two reads and beside the byte-count limit,
// the CPU it costs, and how old a snapshot is when a reader takes it. The
// virtual arm runs as a process of its own, so that this process's CPU time
// is the poller's alone.
//
//   build/bench/session_bench [seconds per round, default 5] [turnaround in us, default 1000]

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/arm/Arm.h"
#include "jorvane/transport/CCdlBase.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Ten bit times for each byte, as with a start bit, eight data bits and a stop bit: 5760 bytes a
// second.
constexpr double kCharactersPerSecond = 57600.0 / 10.0;

// Counts the bytes that pass, for the byte-count limit.
class CountingDevice : public CCdlBase {
public:
    // Keeps references only, so the port and the counter must outlive this object. In main() the
    // counter is declared before the arm for that reason.
    explicit CountingDevice(CCdlBase& inner, std::atomic<long>& bytes)
        : inner_(inner), bytes_(bytes) {}
    std::int32_t write(const std::uint8_t* buffer, std::int32_t count) override {
        // Both directions add to the same counter, since requests and answers take their turns on
        // the line and share its time. The counter is atomic because the poller may use the device
        // on another thread than the one that reads the total.
        bytes_ += count;
        return inner_.write(buffer, count);
    }
    std::int32_t read(std::uint8_t* buffer, std::int32_t count) override {
        const std::int32_t got = inner_.read(buffer, count);
        // Adds the number of bytes returned, not the number asked for, so bytes that did not come
        // are not counted.
        bytes_ += got;
        return got;
    }
    // Passed on so that the inner device still learns where an exchange begins. It moves no
    // counted bytes.
    void beginExchange() override { inner_.beginExchange(); }

private:
    CCdlBase& inner_;
    std::atomic<long>& bytes_;
};

// Runs the simulator for as long as the object lives. The constructor returns once the link can be
// reached, so the arm can be opened right after it.
class SimProcess {
public:
    SimProcess(const std::string& link, const std::string& turnaroundUs) : link_(link) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // Keeps the simulator's own output out of the report.
            std::freopen("/dev/null", "w", stdout);
            ::execl(ORVANE_SIM_PATH, "orvane-sim", "--config", JORVANE_SAMPLE_CONFIG, "--link",
                    link.c_str(), "--pace", "--turnaround-us", turnaroundUs.c_str(), "--no-control",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Looks every 20 ms, for 4 s at most. access() follows a symbolic link, so a link without
        // its target does not count as ready.
        for (int i = 0; i < 200 && ::access(link.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(20ms);
        }
    }
    // Asks the simulator to end and waits for it, so no process is left behind when the benchmark
    // returns.
    ~SimProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    std::string link_;
    pid_t pid_ = -1;
};

// User and system time of all threads of this process, the poller's thread included. The simulator
// is a separate process and is not part of it.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Sorts its own copy and cuts the index down to a whole number: of 5 values, p = 0.5 gives index
// 2, the middle one. An empty input gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

struct PollerRound {
    double rate = 0.0;
    double cpuPercent = 0.0;
    double ageMedianMs = 0.0;
    double ageP99Ms = 0.0;
};

// Measures one polling period in two parts: first the rate and the CPU time while this thread
// sleeps, then the age of snapshots taken at random moments. It starts and stops the poller
// itself, so calls with different periods can follow each other.
PollerRound runPoller(jorvane::Arm& arm, std::chrono::microseconds period, double seconds) {
    arm.startPolling(period);
    // Lets the poller get going before the first counters are read, so its start does not lower
    // the rate.
    std::this_thread::sleep_for(300ms);
    const std::uint64_t first = arm.snapshot().sequence;
    const double cpu = cpuSeconds();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    PollerRound round;
    // The gain in sequence numbers over the time really passed: 250 in 5.0 s make 50 polls a
    // second.
    round.rate = static_cast<double>(arm.snapshot().sequence - first) / elapsed;
    // Must be taken before the reading loop below, whose wake-ups would add to this process's CPU
    // time.
    round.cpuPercent = 100.0 * (cpuSeconds() - cpu) / elapsed;

    // A reader at random moments; its own cost stays out of the CPU figure.
    std::mt19937 random(7);
    // Gaps of 0.5 to 3 ms keep the reader from falling into step with the poller, which would show
    // it snapshots of one age only. The fixed seed gives the same row of gaps each time.
    std::uniform_int_distribution<int> gap(500, 3000);
    std::vector<double> ages;
    // The cast is needed because adding a duration in double gives another type of time point.
    // Half the round's time is enough here.
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(seconds / 2));
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
        const jorvane::ArmState state = arm.snapshot();
        // The age runs from the time stored in the state to just after the snapshot was taken, so
        // the cost of taking it is included.
        ages.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - state.time).count());
    }
    round.ageMedianMs = percentile(ages, 0.5);
    round.ageP99Ms = percentile(ages, 0.99);
    arm.stopPolling();
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const std::string link = "/tmp/session-bench-" + std::to_string(::getpid());
    const std::string turnaround = argc > 2 ? argv[2] : "1000";
    // Declared before the arm and so destroyed after it: the arm closes its line while the
    // simulator still runs.
    SimProcess sim(link, turnaround);
    std::atomic<long> bytes{0};
    jorvane::ArmOptions options;
    options.line = jorvane::LineAddress::device(link);
    options.configFile = JORVANE_SAMPLE_CONFIG;
    // Puts the counter between the session and its port, so the bytes of the bare loop and of the
    // poller pass through it alike.
    options.wrap = [&bytes](CCdlCOM& port) -> std::unique_ptr<CCdlBase> {
        return std::make_unique<CountingDevice>(port, bytes);
    };
    std::unique_ptr<jorvane::Arm> arm = jorvane::Arm::open(options);

    // The bare loop of the same two reads, one thread, no session around it.
    double bare = 0.0;
    double bareCpu = 0.0;
    double bytesPerPoll = 0.0;
    // Runs before any polling is started, so the CPU time and the bytes counted belong to this
    // loop alone.
    arm->withArm([&](CArmControl& a) {
        const double cpu = cpuSeconds();
        const long before = bytes.load();
        const Clock::time_point start = Clock::now();
        long polls = 0;
        while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
            a.robotBase().readAllPositions();
            a.robotBase().readAllStatus();
            ++polls;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        bare = static_cast<double>(polls) / elapsed;
        bareCpu = 100.0 * (cpuSeconds() - cpu) / elapsed;
        // The mean over the whole loop, requests and answers together.
        bytesPerPoll = static_cast<double>(bytes.load() - before) / static_cast<double>(polls);
    });
    // The rate if bytes followed each other without a gap. At 100 bytes a poll it would be 5760 /
    // 100 = 57.6 polls/s. The turnaround time is not taken off, so even the bare loop stays below
    // it.
    const double limit = kCharactersPerSecond / bytesPerPoll;

    // A period of zero makes the poller go on without a pause, which is the figure to hold against
    // the bare loop. The second round shows the cost and the snapshot age at a set pace.
    const PollerRound full = runPoller(*arm, 0us, seconds);
    const PollerRound paced = runPoller(*arm, 20000us, seconds);  // 50 polls a second

    std::printf(
        "session poller on a paced line (57600 bit/s, %.0f bytes a poll, turnaround %s us)\n",
        bytesPerPoll, turnaround.c_str());
    std::printf("  byte-count limit:            %7.1f polls/s\n", limit);
    std::printf(
        "  bare loop of the two reads:  %7.1f polls/s   %.1f %% of the limit, CPU %.2f %% of a "
        "core\n",
        bare, 100.0 * bare / limit, bareCpu);
    std::printf(
        "  poller, back to back:        %7.1f polls/s   %.1f %% of the limit, %.2f of the bare "
        "loop\n",
        full.rate, 100.0 * full.rate / limit, full.rate / bare);
    std::printf(
        "    CPU %.2f %% of a core; snapshot age median %.2f ms, p99 %.2f ms (poll period "
        "%.2f ms)\n",
        full.cpuPercent, full.ageMedianMs, full.ageP99Ms, 1000.0 / full.rate);
    std::printf("  poller at 50 polls/s:        %7.1f polls/s\n", paced.rate);
    std::printf(
        "    CPU %.2f %% of a core; snapshot age median %.2f ms, p99 %.2f ms (poll period "
        "%.2f ms)\n",
        paced.cpuPercent, paced.ageMedianMs, paced.ageP99Ms, 1000.0 / paced.rate);
    return 0;
}
