/*
 * Drives a seeded mix of commands through the real protocol and serial device while the virtual
 * arm spoils some of its answers, and judges each exchange by the arm's own log. CountingDevice
 * sits between protocol and port and supplies the frames written and the raw bytes last read. For
 * each command, runFaultSoak waits until the arm has logged those frames, takes and clears the
 * log, then compares. The log must be emptied between exchanges, since its entries carry no
 * exchange number. Past logs are kept for a while so that a foreign answer can be traced to its
 * origin.
 */
#include "FaultSoak.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "sim/VirtualArm.h"

namespace soak {

namespace {

using jorvane::kMasterBusAddress;
using Clock = std::chrono::steady_clock;

constexpr int kMotors = 6;
constexpr std::uint8_t kSensorController = 15;
// Frames the protocol writes before it gives up; a failed exchange with any other number is
// reported as an error.
constexpr int kAttempts = 4;
// Limits the texts only; the counters in the report go on.
constexpr std::size_t kFindingsKept = 10;
constexpr std::size_t kHistoryKept = 64;
constexpr auto kLogWait = std::chrono::seconds(2);

// The directory iterator holds a descriptor of its own, which is counted too. It is there in both
// readings, so their difference is right.
long openDescriptors() {
    long n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// The second field of statm is the resident size in pages: 1000 pages of 4096 bytes give 4000 kB.
// An unreadable file gives 0.
long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Passes everything to the serial port and keeps count of frames and of the
// bytes of the last complete answer.
class CountingDevice : public CCdlBase {
public:
    explicit CountingDevice(CCdlBase& inner) : inner_(inner) {}

    std::int32_t write(const std::uint8_t* buffer, std::int32_t count) override {
        const std::int32_t n = inner_.write(buffer, count);
        // One write call counts as one frame. A write that throws is not counted.
        ++frames;
        return n;
    }
    std::int32_t read(std::uint8_t* buffer, std::int32_t count) override {
        const std::int32_t n = inner_.read(buffer, count);
        // Each read replaces the bytes of the one before, so after a successful exchange these are
        // the bytes the protocol accepted. A read that throws leaves the earlier content in place.
        lastAnswer.assign(buffer, buffer + n);
        return n;
    }

    long frames = 0;
    std::vector<std::uint8_t> lastAnswer;  // CRC included

private:
    CCdlBase& inner_;
};

// The commands the arm object sends in its work, with changing arguments so
// that answers differ from one exchange to the next.
class CommandMix {
public:
    // The arm's faults are seeded with the plain seed. The XOR gives the commands another one, so
    // that the two sequences do not start alike.
    explicit CommandMix(std::uint32_t seed) : rng_(seed ^ 0x9E3779B9U) {}

    std::array<std::uint8_t, 256> next() {
        // As large as a command can need and zeroed; the assignments below also set every byte
        // they do not name to 0.
        std::array<std::uint8_t, 256> p{};
        const auto slave = static_cast<std::uint8_t>(pick(1, kMotors));
        // Ten equally likely draws: three in ten are state reads, and each other command has one
        // in ten.
        switch (pick(0, 9)) {
            case 0:
            case 1:
            case 2:  // state read, position changes while moving
                p = {'D', slave};
                break;
            case 3: {  // target
                const auto target = static_cast<std::int16_t>(pick(-6000, 6000));
                // Positions go high byte first: -6000 is 0xE890, sent as E8 90.
                p = {'C', slave, 24, hi(target), lo(target)};
                break;
            }
            case 4:
                p = {'N', 1, 0};
                break;
            case 5:
                p = {'N', 3, 0};
                break;
            case 6:
                p = {'V', slave, static_cast<std::uint8_t>(pick(1, 2))};
                break;
            case 7:
                p = {'E', kSensorController};
                break;
            case 8: {  // controller parameters
                p = {'K', slave};
                for (int i = 2; i < 11; ++i) p[i] = static_cast<std::uint8_t>(pick(1, 100));
                break;
            }
            default: {  // dynamic limits
                const auto speed = static_cast<std::int16_t>(pick(50, 300));
                // The values in a braced list are evaluated left to right, so the random draws
                // keep a fixed order and a seed repeats its commands.
                p = {'O',       slave,     static_cast<std::uint8_t>(pick(5, 60)),
                     0,         0,         0,
                     hi(speed), lo(speed), hi(speed),
                     lo(speed), 0,         static_cast<std::uint8_t>(pick(5, 30))};
                break;
            }
        }
        return p;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    static std::uint8_t hi(std::int16_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }
    static std::uint8_t lo(std::int16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

    std::mt19937 rng_;
};

struct PastExchange {
    int index = 0;
    std::vector<orvsim::LogEntry> entries;
};

// What the arm did with each frame of an exchange, with times relative to now.
std::string timeline(const std::vector<orvsim::LogEntry>& entries, Clock::time_point now) {
    std::string text;
    for (const orvsim::LogEntry& e : entries) {
        // Past times come out negative. A positive answer time means that the answer was still to
        // come when the text was made.
        const auto ms = [now](Clock::time_point t) {
            return std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count());
        };
        text += " [frame " + ms(e.time) + " ms, answer " + ms(e.answerDue) + " ms" +
                (e.why.empty() ? "" : ", " + e.why) + "]";
    }
    return text;
}

// Searches from the newest exchange back, because equal answers can occur more than once and the
// latest is the likelier source. The comparison covers all bytes, CRC included.
std::string whereFrom(const std::vector<std::uint8_t>& answer,
                      const std::deque<PastExchange>& history) {
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        for (const orvsim::LogEntry& e : it->entries) {
            if (e.answered && e.answer == answer) {
                return "the answer to exchange " + std::to_string(it->index) + " (" + e.decoded +
                       (e.why.empty() ? "" : ", " + e.why) + ");" +
                       timeline(it->entries, Clock::now());
            }
        }
    }
    return "no recent answer";
}

void note(SoakReport& report, const std::string& finding) {
    if (report.findings.size() < kFindingsKept) {
        report.findings.push_back(finding);
    }
}

}  // namespace

SoakReport runFaultSoak(const SoakOptions& options) {
    orvsim::Setup setup = orvsim::Setup::arm(kMotors);
    setup.faultSeed = options.seed;
    orvsim::VirtualArm arm(setup);
    arm.start();

    // The order of these declarations matters: each object uses the one before it and is destroyed
    // first.
    CCdlCOM com(jorvane::kArmLine, arm.devicePath());
    CountingDevice device(com);
    CCplSerialCRC protocol;
    if (!protocol.init(device, kMasterBusAddress)) {
        throw std::runtime_error("the virtual arm did not answer the firmware query");
    }
    {
        // Sent before any fault is set, so bringing up the arm cannot fail by a planned fault.
        const std::uint8_t allOn[3] = {'A', 1, 1};
        std::uint8_t answer[kAnswerBufferSize];
        std::uint8_t length = 0;
        protocol.exchange(allOn, answer, length);
    }
    // Drops the frames of the bring-up, which would otherwise count as frames of exchange 0.
    arm.clearLog();
    const std::pair<orvsim::FaultKind, double> faults[] = {
        {orvsim::FaultKind::kDrop, options.drop},
        {orvsim::FaultKind::kCorruptCrc, options.badCrc},
        {orvsim::FaultKind::kTruncate, options.truncate},
        {orvsim::FaultKind::kLate, options.late},
        {orvsim::FaultKind::kGarbage, options.garbage},
    };
    for (const auto& [kind, probability] : faults) {
        if (probability > 0.0) {
            // The first -1 stands for every command code, the second for no limit on the number of
            // faults.
            arm.injectFault(orvsim::FaultRule{kind, -1, -1, probability});
        }
    }

    SoakReport report;
    CommandMix mix(options.seed);
    std::deque<PastExchange> history;
    const Clock::time_point start = Clock::now();
    const long framesBefore = device.frames;

    for (int i = 0; i < options.exchanges; ++i) {
        // With a warm-up of 20 the first reading is taken after exchanges 0 to 19 and before
        // exchange 20.
        if (i == options.warmUp) {
            report.fdsBefore = openDescriptors();
            report.rssBeforeKb = residentKb();
        }
        const std::array<std::uint8_t, 256> packet = mix.next();
        const std::size_t n = protocol.sendLength(packet[0]);
        std::array<std::uint8_t, kAnswerBufferSize> answer{};
        std::uint8_t answerLength = 0;
        const long framesAtStart = device.frames;
        // Keeps an answer of the previous exchange from being judged as this one's when nothing is
        // read.
        device.lastAnswer.clear();

        enum class End { kAnswer, kReadNotComplete, kWrongCrc, kOther } end = End::kAnswer;
        const Clock::time_point began = Clock::now();
        // Handlers are tried in order, so the two expected failures stand before the general
        // Exception.
        try {
            protocol.exchange(packet.data(), answer.data(), answerLength);
        } catch (const ReadNotCompleteException&) {
            end = End::kReadNotComplete;
        } catch (const WrongCRCException&) {
            end = End::kWrongCrc;
        } catch (const Exception& e) {
            end = End::kOther;
            note(report, "exchange " + std::to_string(i) + ": " + e.what());
        }
        report.longestExchangeSeconds =
            std::max(report.longestExchangeSeconds,
                     std::chrono::duration<double>(Clock::now() - began).count());
        const long frames = device.frames - framesAtStart;

        // The arm logs each frame as it decodes it; all of this exchange's
        // frames have gone out by now.
        const auto logged = [frames](const std::vector<orvsim::LogEntry>& log) {
            return static_cast<long>(log.size()) >= frames;
        };
        // The result can be ignored, as a log that stays short fails the comparison of frame
        // counts below. Without the wait, an entry could arrive after the clearing and be charged
        // to the next exchange.
        arm.waitForLog(logged, std::chrono::duration_cast<std::chrono::milliseconds>(kLogWait));
        PastExchange past{i, arm.log()};
        arm.clearLog();

        const std::string name =
            "exchange " + std::to_string(i) + " (" +
            orvsim::hex({packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n)}) + ")";
        bool framesMatch = static_cast<long>(past.entries.size()) == frames;
        for (const orvsim::LogEntry& e : past.entries) {
            // The size is compared first, so that a longer request is not compared past the
            // command's end. request holds the command without its CRC, as n does.
            framesMatch = framesMatch && e.request.size() == n &&
                          std::equal(e.request.begin(), e.request.end(), packet.begin());
            // A prefix test: reasons such as "other address" are not injected faults.
            if (e.why.rfind("fault:", 0) == 0) {
                ++report.faultsInjected;
            }
        }
        if (!framesMatch) {
            ++report.misframed;
            note(report, name + ": the arm logged " + std::to_string(past.entries.size()) +
                             " frames for " + std::to_string(frames) + " written");
        }
        const bool plainlyAnswered =
            std::any_of(past.entries.begin(), past.entries.end(),
                        [](const orvsim::LogEntry& e) { return e.answered && e.why.empty(); });

        switch (end) {
            case End::kAnswer: {
                ++report.answered;
                // Any frame of this exchange will do, not just the last: an answer to the first
                // attempt that is read during the second still belongs to this command.
                const bool sent =
                    std::any_of(past.entries.begin(), past.entries.end(),
                                [&](const orvsim::LogEntry& e) {
                                    return e.answered && e.answer == device.lastAnswer;
                                });
                if (!sent) {
                    ++report.wrongAnswers;
                    note(report, name + ": took " + orvsim::hex(device.lastAnswer) + ", which is " +
                                     whereFrom(device.lastAnswer, history) +
                                     "; its own:" + timeline(past.entries, Clock::now()));
                }
                break;
            }
            case End::kReadNotComplete:
            case End::kWrongCrc:
                (end == End::kWrongCrc ? report.wrongCrc : report.readNotComplete)++;
                // Such an exchange counts twice, once under its exception and once as another
                // error.
                if (frames != kAttempts) {
                    note(report, name + ": gave up after " + std::to_string(frames) + " attempts");
                    ++report.otherErrors;
                }
                // Kept as a count of its own and not as an error: the arm answered one attempt
                // without a fault, yet the exchange failed.
                if (plainlyAnswered) {
                    ++report.refusedGood;
                }
                break;
            case End::kOther:
                ++report.otherErrors;
                break;
        }
        // Added only after the check, so whereFrom searches earlier exchanges alone. past is moved
        // from here and must not be used afterwards.
        history.push_back(std::move(past));
        if (history.size() > kHistoryKept) {
            history.pop_front();
        }
        ++report.exchanges;
    }

    // Frames of the bring-up are left out, so 300 exchanges with 320 frames mean 20 retries.
    report.attempts = device.frames - framesBefore;
    report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Read while the arm and the port are still open, as in the first reading; after their release
    // the two counts could not match.
    report.fdsAfter = openDescriptors();
    report.rssAfterKb = residentKb();
    // The loop ended before the warm-up did, so there is no first reading. Equal values report no
    // growth instead of growth from 0.
    if (options.exchanges <= options.warmUp) {
        report.fdsBefore = report.fdsAfter;
        report.rssBeforeKb = report.rssAfterKb;
    }
    return report;
}

std::string describe(const SoakReport& r) {
    std::ostringstream out;
    out << "exchanges " << r.exchanges << " in " << r.seconds << " s (longest "
        << r.longestExchangeSeconds << " s)\n"
        << "answered " << r.answered << ", ReadNotComplete " << r.readNotComplete << ", WrongCRC "
        << r.wrongCrc << ", other errors " << r.otherErrors << "\n"
        << "frames " << r.attempts << ", retries " << r.retries() << ", faults injected "
        << r.faultsInjected << "\n"
        << "wrong answers " << r.wrongAnswers << ", misframed " << r.misframed
        << ", failed although answered plainly once " << r.refusedGood << "\n"
        << "descriptors " << r.fdsBefore << " -> " << r.fdsAfter << ", resident " << r.rssBeforeKb
        << " kB -> " << r.rssAfterKb << " kB\n";
    // One indented line per finding, and none when the run had nothing to report.
    for (const std::string& f : r.findings) {
        out << "  " << f << "\n";
    }
    return out.str();
}

}  // namespace soak
