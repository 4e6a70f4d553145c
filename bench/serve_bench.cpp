// The DDS node on loopback: joint states per second and their latency (a
// position change on the virtual arm to a subscriber's receipt, the
// subscriber in its own process), and the line's exchange rate without the
// node's publishing, with it, and with it but for tf, in rounds of one run
// that take turns.
//
//   serve_bench [--seconds S] [--domain N]
//
// Runs twice: with answers paced at the line's 57600 bit/s (a real cable),
// and unpaced (the pty's own speed, where the CPU is the limit). On the paced
// line it then times the stop topic: from a stop written during a joint
// move to the virtual arm's receipt of the last motor's hold.

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RosMessages.h"
#include "RosTopics.h"
#include "ServeNode.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/kinematics/JointParameters.h"
#include "sim/ConfigSetup.h"
#include "sim/VirtualArm.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace serve = jorvane::serve;

// The node is given this name, and the subscriber process and the stop writer build their topic
// names from it, so the processes meet only while all of them use the same one.
constexpr const char* kName = "bench";
// Keep this a multiple of kModes. run() adds rate / (kRounds / kModes) for each round, an integer
// quotient of 9 / 3 = 3, so a mode's sum over its three rounds comes out as its mean.
constexpr int kRounds = 9;  // off, on, on without tf, off, ...
constexpr int kModes = 3;
// The pause between two position changes in run(). A new reading replaces the one before it, so a
// change is seen only if it is polled and published within this pause. Over 5 s it gives about 100
// changes.
constexpr auto kLatencyStep = 50ms;

// Stamps the receipts in the subscriber process. toNs() stamps the position changes in the
// measuring process in the same unit and from the same epoch, so run() can subtract one from the
// other directly.
std::int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// steady_clock is CLOCK_MONOTONIC on Linux: comparable across processes.
std::int64_t toNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// --- The subscriber process ------------------------------------------------------

// Prints "<monotonic ns> <position of joint 2>" for every joint state.
int subscribe(int domain, double seconds) {
    serve::Participant participant(domain);
    const std::string name = serve::ddsTopicName(kName, serve::kJointStatesTopic);
    const dds_entity_t topic =
        serve::checked(dds_create_topic(participant.get(), &sensor_msgs_msg_dds__JointState__desc,
                                        name.c_str(), nullptr, nullptr),
                       name);
    const dds_entity_t reader =
        serve::checked(dds_create_reader(participant.get(), topic,
                                         serve::rosDefaultQos(false).get(), nullptr),
                       name);
    const dds_entity_t waitset = dds_create_waitset(participant.get());
    // The condition matches samples in any state, so the waitset wakes whenever the reader holds
    // something to take.
    dds_waitset_attach(waitset, dds_create_readcondition(reader, DDS_ANY_STATE), 0);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::string out;
    while (Clock::now() < end) {
        // The limit of 100 ms brings the loop back to its end time even when nothing arrives, as
        // in the rounds with publishing off.
        dds_waitset_wait(waitset, nullptr, 0, DDS_MSECS(100));
        // Null pointers ask DDS to lend its own sample memory instead of filling buffers of ours.
        // What dds_take() lends has to go back through dds_return_loan() below.
        void* samples[64] = {};
        dds_sample_info_t infos[64];
        const dds_return_t n = dds_take(reader, samples, infos, 64, 64);
        // One stamp serves the whole batch. It is taken before the samples are turned into text,
        // so that work does not count as latency of this batch.
        const std::int64_t now = monotonicNs();
        for (dds_return_t i = 0; i < n; ++i) {
            const auto* m = static_cast<const sensor_msgs_msg_dds__JointState_*>(samples[i]);
            // A sample can report a mere change of state, such as a writer going away, and then
            // carries no data. The length check guards index 1, joint 2.
            if (infos[i].valid_data && m->position._length > 1) {
                // std::to_string keeps six decimals, so the printed position is off by at most
                // 5e-7. run() matches positions within 1e-5, which leaves room for this rounding.
                out += std::to_string(now) + " " + std::to_string(m->position._buffer[1]) + "\n";
            }
        }
        // Zero means there is nothing on loan, and a negative value is an error code, so only a
        // positive count is returned.
        if (n > 0) {
            dds_return_loan(reader, samples, n);
        }
    }
    // The lines are written once, after the listening time, so file output does not delay the
    // taking of samples. The file is therefore of use only after this process has ended.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// --- The measuring process --------------------------------------------------------

struct Receipt {
    std::int64_t ns;
    double position;
};

// Runs this same program again as the subscriber, with its stdout sent to a file. The constructor
// starts it and finish() collects what it received; the number of seconds, counted by the child
// itself, decides when it ends.
class SubscriberProcess {
public:
    SubscriberProcess(int domain, double seconds, const std::string& file) : file_(file) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // O_TRUNC matters because both calls of run() use the same file name: receipts of the
            // paced line must not be read as those of the unpaced one.
            const int out = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            const std::string d = std::to_string(domain);
            const std::string s = std::to_string(seconds);
            ::execl("/proc/self/exe", "serve_bench", "--subscribe", d.c_str(), s.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Blocks until the child has ended, since it writes its receipts only then, and afterwards
    // reads them in the order of arrival. Call it once, and only when the measuring is over.
    std::vector<Receipt> finish() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::vector<Receipt> all;
        std::ifstream in(file_);
        Receipt r{};
        // Reads pairs until the end of the file or the first text that is not a number. An empty
        // file gives an empty vector.
        while (in >> r.ns >> r.position) {
            all.push_back(r);
        }
        return all;
    }

private:
    pid_t pid_ = -1;
    std::string file_;
};

// Takes a copy, because it sorts the values. An empty input gives NAN, which prints as such
// instead of stopping the report.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    // The index is cut down to a whole number, without interpolation. With 10 values, p = 0.5
    // gives 0.5 * 9 = 4.5, so index 4, the fifth smallest; p = 1.0 gives index 9, the maximum.
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The bare line: the same two reads as the node's poll, nothing else.
double bareLineRate(jorvane::Arm& arm, double seconds) {
    return arm.withArm([seconds](CArmControl& a) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        std::uint64_t polls = 0;
        const auto start = Clock::now();
        // The end is checked between polls only, so the last poll may run past it. Dividing by the
        // time really spent, not by the seconds asked for, keeps the rate right.
        while (Clock::now() < end) {
            a.robotBase().readAllPositions();
            a.robotBase().readAllStatus();
            ++polls;
        }
        return static_cast<double>(polls) /
               std::chrono::duration<double>(Clock::now() - start).count();
    });
}

constexpr int kStops = 10;

// A hold: the target command 'C' to a motor's own slave ID with flag 8.
bool isHoldOf(const orvsim::LogEntry& e, std::uint8_t slave) {
    return e.request.size() >= 3 && e.request[0] == 'C' && e.request[1] == slave &&
           e.request[2] == 8;
}

// Milliseconds from each stop to the last motor's hold, over kStops joint
// moves of motor 0 between both ends of its range.
std::vector<double> stopTimes(jorvane::Arm& arm, orvsim::VirtualArm& sim, int domain) {
    // Calibration runs with the virtual arm's time sped up 50 times, to keep the wait short. The
    // factor goes back to 1 before the node starts, so the stops are timed at normal speed.
    sim.setTimeFactor(50.0);
    arm.calibrate();
    sim.setTimeFactor(1.0);

    serve::ServeNode::Settings settings;
    settings.domain = domain;
    settings.name = kName;
    settings.acceptCommands = true;
    serve::ServeNode node(arm, settings);
    node.start();
    serve::Participant participant(domain);
    const std::string name = serve::ddsTopicName(kName, serve::kStopTopic);
    const dds_entity_t topic =
        serve::checked(dds_create_topic(participant.get(), &std_msgs_msg_dds__Empty__desc,
                                        name.c_str(), nullptr, nullptr),
                       name);
    const dds_entity_t writer =
        serve::checked(dds_create_writer(participant.get(), topic, serve::rosDefaultQos(true).get(),
                                         nullptr),
                       name);
    std::this_thread::sleep_for(2s);  // discovery

    const jorvane::JointGeometry& joint = arm.geometry().joints[0];
    std::vector<std::uint8_t> slaves;  // read here: the log's condition must not call the sim
    for (int m = 0; m < sim.motorCount(); ++m) {
        slaves.push_back(sim.motor(m).slaveId);
    }
    std::vector<double> times;
    for (int stop = 0; stop < kStops; ++stop) {
        // The ends alternate, so each move heads away from the end the move before it was heading
        // for, and has way to go even after being stopped early.
        const double end = stop % 2 == 0 ? joint.upperRadians() : joint.lowerRadians();
        node.submit(serve::JointTarget{std::to_string(stop), {"joint1"}, {end}});
        // Read after the submit. The wait below measures the way travelled from here.
        const std::int32_t from = sim.motor(0).encoder;
        // Both conditions are needed: the status shows that the motor is moving, and the 300
        // encoder steps show that it is well under way, so the stop falls in the middle of a move
        // and not at its start.
        if (!sim.waitUntil(
                [&](const orvsim::VirtualArm& a) {
                    return a.motor(0).status == orvsim::kStatusMoving &&
                           std::abs(a.motor(0).encoder - from) > 300;
                },
                5000ms)) {
            throw std::runtime_error("the joint move for a stop did not start");
        }
        // Clears the log before the stop is sent, so holds from the calibration or an earlier stop
        // cannot satisfy the wait below.
        sim.clearLog();
        const auto sent = Clock::now();
        std_msgs_msg_dds__Empty_ message{0};
        dds_write(writer, &message);
        // Waits until the log holds at least one hold frame for each slave ID. One motor without a
        // frame is enough to go on waiting, up to 2 s.
        const bool held = sim.waitForLog(
            [&](const std::vector<orvsim::LogEntry>& log) {
                for (const std::uint8_t slave : slaves) {
                    if (std::none_of(log.begin(), log.end(), [&](const orvsim::LogEntry& e) {
                            return isHoldOf(e, slave);
                        })) {
                        return false;
                    }
                }
                return true;
            },
            2000ms);
        if (!held) {
            throw std::runtime_error("a stop did not hold every motor within 2 s");
        }
        Clock::time_point last = sent;
        // The latest hold frame in the log sets the time, whichever motor it was for. If three
        // motors were held 8, 11 and 15 ms after the send, this stop counts as 15 ms.
        for (const orvsim::LogEntry& e : sim.log()) {
            if (e.request.size() >= 3 && e.request[0] == 'C' && e.request[2] == 8) {
                last = std::max(last, e.time);
            }
        }
        times.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
        std::this_thread::sleep_for(300ms);
    }
    // stopTimes() runs its own node with acceptCommands set. run() has already stopped the
    // publishing node of the same name by then, so the two do not share the line.
    node.stop();
    return times;
}

// Measures one line from start to end: the bare poll rate, the rounds in turn, the latency and, on
// the paced line, the stops. The virtual arm is declared before the arm and the arm before the
// node, so they are torn down in the opposite order and the node never outlives what it uses.
void run(bool paced, int domain, double roundSeconds, const std::string& directory) {
    orvsim::Setup setup;
    orvsim::applyConfig(JORVANE_SAMPLE_CONFIG, setup);
    setup.linePacing = paced;
    orvsim::VirtualArm sim(setup);
    sim.start();
    jorvane::ArmOptions options;
    options.line = jorvane::LineAddress::device(sim.devicePath());
    options.configFile = JORVANE_SAMPLE_CONFIG;
    const std::unique_ptr<jorvane::Arm> arm = jorvane::Arm::open(options);
    // Taken before the node exists, so the loop has the line to itself.
    const double bare = bareLineRate(*arm, roundSeconds);

    serve::ServeNode::Settings settings;
    settings.domain = domain;
    settings.name = kName;
    serve::ServeNode node(*arm, settings);
    const double latencySeconds = 5.0;
    // The subscriber counts this from its own start. With 3 s rounds it is 27 + 5 + 4 = 36 s,
    // while the sleeps below come to 2 + 0.9 + 27 + 5 = 34.9 s. New waits in between must fit in
    // the remaining second, or the last changes go unseen.
    const double listen = kRounds * roundSeconds + latencySeconds + 4.0;
    SubscriberProcess subscriber(domain, listen, directory + "/receipts.txt");
    node.start();
    std::this_thread::sleep_for(2s);  // discovery

    // Rounds that take turns, so that drift of the machine falls on every side.
    double on = 0, off = 0, withoutTf = 0;
    std::uint64_t published = 0;
    double publishedSeconds = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int mode = round % kModes;
        const bool publishing = mode != 0;
        node.setPublishing(publishing);
        node.setTransforms(mode == 1);
        // Gives the new mode time to take effect before the counters are read, so polls of the
        // previous mode stay out of this round.
        std::this_thread::sleep_for(100ms);
        const std::uint64_t polls = node.polls();
        const std::uint64_t sent = node.jointStatesPublished();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(roundSeconds));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double rate = static_cast<double>(node.polls() - polls) / elapsed;
        (mode == 0 ? off : mode == 1 ? on : withoutTf) += rate / (kRounds / kModes);
        // Joint states are counted only in the rounds with everything published, and are later
        // divided by the time of just those rounds.
        if (mode == 1) {
            published += node.jointStatesPublished() - sent;
            publishedSeconds += elapsed;
        }
    }

    // Latency: joint 2 jumps to a new reading every step.
    node.setPublishing(true);
    node.setTransforms(true);
    const ZVK::JointParameters joint2 = arm->geometry().joints[1].parameters;
    std::vector<std::pair<std::int64_t, double>> changes;
    const std::int32_t from = sim.motor(1).encoder;
    const auto latencyEnd = Clock::now() + std::chrono::duration<double>(latencySeconds);
    for (int step = 1; Clock::now() < latencyEnd; ++step) {
        // The offset grows with each step and changes sign: 201, -202, 203, -204. No reading
        // occurs twice, so a received position points to exactly one change.
        const std::int32_t encoder = from + (step % 2 == 1 ? 200 + step : -200 - step);
        // Stamped before the position is set. Stamped afterwards, a quick receipt could carry an
        // earlier time than its own change and be skipped.
        const std::int64_t at = toNs(Clock::now());
        sim.setEncoderPosition(1, encoder);
        changes.emplace_back(at, ZVK::encoderToAngle(encoder, joint2));
        std::this_thread::sleep_for(kLatencyStep);
    }
    // Waits for the subscriber while the node still publishes, so that the last changes can reach
    // it. Stopping the node comes after.
    const std::vector<Receipt> receipts = subscriber.finish();
    node.stop();

    std::vector<double> latencies;
    std::size_t r = 0;
    for (const auto& [at, angle] : changes) {
        // Receipts and changes both run forward in time, so r never has to go back: a receipt
        // older than this change is older than the later ones too.
        while (r < receipts.size() && receipts[r].ns < at) {
            ++r;
        }
        // Searches from r without moving it, as the next change may have been received earlier in
        // the list. A change with no matching receipt adds no latency; it shows only as the gap
        // between the counts of changes and of seen ones.
        for (std::size_t k = r; k < receipts.size(); ++k) {
            if (std::abs(receipts[k].position - angle) < 1e-5) {
                latencies.push_back(static_cast<double>(receipts[k].ns - at) / 1e6);
                break;
            }
        }
    }
    std::printf("%s line\n", paced ? "paced (57600 bit/s)" : "unpaced (pty speed)");
    std::printf("  bare library poll (positions + status): %9.1f polls/s\n", bare);
    std::printf("  node, publishing off:                    %9.1f polls/s\n", off);
    std::printf("  node, publishing on:                     %9.1f polls/s   on/off %.3f\n", on,
                on / off);
    std::printf("  node, publishing on but for tf:          %9.1f polls/s   on/without tf %.3f\n",
                withoutTf, on / withoutTf);
    std::printf("  joint states published:                  %9.1f /s\n",
                static_cast<double>(published) / publishedSeconds);
    std::printf("  subscriber received (whole run):         %9zu samples\n", receipts.size());
    std::printf(
        "  latency, position change to receipt (%zu changes, %zu seen): median %.2f ms, "
        "p95 %.2f ms, max %.2f ms\n",
        changes.size(), latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.95),
        percentile(latencies, 1.0));
    if (paced) {
        const std::vector<double> stops = stopTimes(*arm, sim, domain);
        std::printf(
            "  stop topic to every motor held (%d stops during a joint move): median %.1f ms, "
            "max %.1f ms\n",
            kStops, percentile(stops, 0.5), percentile(stops, 1.0));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // SubscriberProcess starts the program with just these arguments. This has to come before the
    // option loop, which would otherwise run the whole benchmark in the child.
    if (args.size() == 3 && args[0] == "--subscribe") {
        return subscribe(std::atoi(args[1].c_str()), std::atof(args[2].c_str()));
    }
    double roundSeconds = 3.0;
    int domain = 231;
    // Options come in pairs. An unknown pair is passed over, and so is a last argument without a
    // value.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds") {
            roundSeconds = std::atof(args[i + 1].c_str());
        } else if (args[i] == "--domain") {
            domain = std::atoi(args[i + 1].c_str());
        }
    }
    // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/serve-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        return 1;
    }
    const std::string directory = dir;
    // A configuration set by the user is kept. The variable has to be in place before the first
    // participant is made, and the subscriber inherits it, so both processes use the same
    // settings.
    if (std::getenv("CYCLONEDDS_URI") == nullptr) {
        // Loopback only, no multicast: what the tests use.
        std::ofstream(directory + "/cyclonedds.xml")
            << "<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/>"
               "</Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery>"
               "<ParticipantIndex>auto</ParticipantIndex><Peers><Peer address=\"127.0.0.1\"/>"
               "</Peers></Discovery></Domain></CycloneDDS>\n";
        ::setenv("CYCLONEDDS_URI", ("file://" + directory + "/cyclonedds.xml").c_str(), 1);
    }
    try {
        run(true, domain, roundSeconds, directory);
        run(false, domain, roundSeconds, directory);
    } catch (const std::exception& e) {
        std::cerr << "serve_bench: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
