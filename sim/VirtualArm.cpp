/*
 * Serves a simulated motor arm on a pseudo-terminal, so that a client can open it like a serial
 * port. One thread reads bytes, lets FrameDecoder cut them into frames, has ArmModel answer each
 * valid command, applies fault rules and line pacing, and writes the answers when they fall due.
 * The public methods work on the same Impl from other threads, under one mutex, and most of those
 * that touch motion first advance the model to the present. Model time is wall time multiplied by
 * the time factor. The descriptors are opened and closed only while the serving thread is not
 * running.
 */
#include "sim/VirtualArm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "jorvane/transport/Crc.h"
#include "sim/ArmModel.h"
#include "sim/FrameDecoder.h"
#include "sim/FrameText.h"

namespace orvsim {

namespace {

using Clock = std::chrono::steady_clock;

// A partial frame older than this is a false start: a node resynchronises on
// the gap. Far shorter than the library's 300 ms read limit.
constexpr auto kInterCharacterTimeout = std::chrono::milliseconds(20);
// The motion clock ticks at least this often while the line is quiet, so
// that a moving motor's steps stay short even at a time factor of 100;
// state reads advance it as well. As seldom as the exclusive-use check: a
// quiet sim wakes ten times a second.
constexpr auto kMotionTick = std::chrono::milliseconds(100);
// A line in hang-up or error has nothing to read: wait so long, not spin.
constexpr auto kHangUpPause = std::chrono::milliseconds(2);
// The most the serving thread wakes before an answer's time (see wakeLead).
constexpr auto kMaxWakeLead = std::chrono::microseconds(500);
// How often waitUntil() looks at the state again.
constexpr auto kStatePollPeriod = std::chrono::milliseconds(2);
// How often the line is checked for exclusive use left behind by a user
// that died without releasing it.
constexpr auto kExclusiveCheckPeriod = std::chrono::milliseconds(100);
// A full log loses its oldest 10000 entries in one go, so the costly shift at the front comes once
// in 10000 appends.
constexpr std::size_t kMaxLogEntries = 50000;
constexpr std::size_t kLogTrim = 10000;
constexpr int kBitsPerCharacter = 10;

const char* faultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::kDrop:
            return "fault: dropped";
        case FaultKind::kCorruptCrc:
            return "fault: CRC corrupted";
        case FaultKind::kTruncate:
            return "fault: truncated";
        case FaultKind::kLate:
            return "fault: late";
        case FaultKind::kGarbage:
            return "fault: garbage";
        case FaultKind::kSilent:
            return "fault: silent";
    }
    return "fault";
}

// Splits a duration for ppoll(): 1.5 s becomes 1 s and 500000000 ns. The duration must not be
// negative, since ppoll() refuses negative fields; serve() clamps its wait to zero first.
timespec toTimespec(Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// An answer ready to leave, complete with CRC and any fault already applied.
struct Outgoing {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
};

}  // namespace

// Bytes as upper-case pairs with single spaces between: 0x52, 0x01 gives "52 01". The piece buffer
// just fits a space, two digits and the terminating null.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char piece[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += piece;
    }
    return text;
}

// An answered entry can carry a reason as well: a fault that changed or delayed the answer is
// added in brackets after the bytes.
std::string describeLogEntry(const LogEntry& entry) {
    std::string text = hex(entry.request) + "  " + entry.decoded + " -> ";
    if (!entry.answered) {
        return text + "none (" + entry.why + ")";
    }
    text += hex(entry.answer);
    return entry.why.empty() ? text : text + " (" + entry.why + ")";
}

// Gives the motors slave IDs 1 to motorCount in index order, so index 0 is slave 1, and adds one
// sensor controller with default settings.
Setup Setup::arm(int motorCount) {
    if (motorCount < 1 || motorCount > 12) {
        throw std::invalid_argument("motor count must be 1 to 12");
    }
    Setup setup;
    for (int i = 0; i < motorCount; ++i) {
        MotorSetup motor;
        motor.slaveId = static_cast<std::uint8_t>(i + 1);
        setup.motors.push_back(motor);
    }
    setup.sensorControllers.push_back(SensorControllerSetup{});
    return setup;
}

class VirtualArm::Impl {
public:
    // The model and the random generator are built from the member setup, not from s, which has
    // been moved from by then. This relies on setup being declared before both. The pipe does not
    // block, so draining it ends when it is empty.
    explicit Impl(Setup s) : setup(std::move(s)), model(setup), rng(setup.faultSeed) {
        timeFactor = setup.timeFactor;
        pacing = setup.linePacing;
        turnaround = setup.turnaround;
        lastAdvance = Clock::now();
        startedAt = lastAdvance;
        if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
        }
    }

    ~Impl() {
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
    }

    // Everything below mutex is guarded by it.
    Setup setup;
    mutable std::mutex mutex;
    mutable std::condition_variable logChanged;
    ArmModel model;
    std::vector<LogEntry> log;
    std::vector<FaultRule> faults;
    // Seeded from the setup, so the same requests under the same rules draw the same faults.
    std::mt19937 rng;
    double timeFactor = 1.0;
    bool pacing = false;
    std::chrono::microseconds turnaround{0};
    // Simulated time so far, which runs faster or slower than the wall clock by timeFactor.
    double simSeconds = 0.0;
    Clock::time_point lastAdvance;
    Clock::time_point startedAt;
    Clock::time_point lastByteAt;
    // When the last paced answer has fully passed over the line; the next one cannot start
    // earlier.
    Clock::time_point lineFreeAt;
    Clock::time_point lastExclusiveCheck;
    // Sorted by due time, earliest first. flushDue() and nextWakeLocked() look only at the front
    // and depend on this order.
    std::deque<Outgoing> outgoing;
    FrameDecoder decoder;
    int masterFd = -1;
    int slaveFd = -1;
    std::string path;
    bool linkCreated = false;

    std::thread thread;
    std::atomic<bool> stopRequested{false};
    // Written to wake the serving thread for stopRequested.
    int wakePipe[2] = {-1, -1};
    // How much before an answer's time the serving thread asks to be woken:
    // its recent lateness in waking, so that paced answers leave on time on
    // average without a busy wait. Only the serving thread uses it.
    Clock::duration wakeLead{};

    // Brings the model up to now; the caller holds the mutex. With a time factor of 2, 50 ms of
    // wall time moves the model by 0.1 s. Because the current factor is applied to the whole
    // stretch since the last call, a change of factor has to be preceded by an advance.
    void advanceLocked(Clock::time_point now) {
        const double wall = std::chrono::duration<double>(now - lastAdvance).count();
        lastAdvance = now;
        if (wall > 0.0) {
            const double dt = wall * timeFactor;
            simSeconds += dt;
            model.advance(dt);
        }
    }

    // Needs the mutex held by the caller, like advanceLocked().
    void advance() { advanceLocked(Clock::now()); }

    // Callers build their hex text only when it is traced: at a full poll
    // rate that text would cost more than the answer.
    bool tracing() const { return static_cast<bool>(setup.trace); }

    // The serving thread calls this with the mutex held. The trace callback must therefore not
    // call methods of the arm that lock it, or the thread would deadlock.
    void traceLine(const std::string& text) const {
        if (tracing()) {
            const double t = std::chrono::duration<double>(Clock::now() - startedAt).count();
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "[%11.6f] ", t);
            setup.trace(stamp + text);
        }
    }

    // Opens a new pseudo-terminal and, if asked for, a link to it. The caller holds the mutex, the
    // serving thread is not running and the old descriptors are closed, because their values are
    // overwritten here.
    void openLine() {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) {
            throw std::runtime_error(std::string("posix_openpt failed: ") + std::strerror(errno));
        }
        char name[128];
        if (grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name, sizeof name) != 0) {
            ::close(master);
            throw std::runtime_error("cannot prepare the pseudo-terminal");
        }
        // Held open for the sim's whole life, so the master never sees a
        // hang-up when the library closes its end and opens it again.
        const int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave < 0) {
            ::close(master);
            throw std::runtime_error(std::string("cannot open ") + name);
        }
        termios tio{};
        if (tcgetattr(slave, &tio) == 0) {
            // Raw at once: a cooked pty would echo our answers back to us.
            cfmakeraw(&tio);
            tcsetattr(slave, TCSANOW, &tio);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // From here on the descriptors belong to the Impl: the errors below leave them to
        // closeFds().
        masterFd = master;
        slaveFd = slave;
        path = name;
        // Half a frame or unsent answers from the previous line must not leak into the new one.
        decoder = FrameDecoder{};
        outgoing.clear();
        if (!setup.linkPath.empty()) {
            // After closeLine() our link still points to the old terminal, so it goes before the
            // check for a foreign file.
            removeLink();
            struct stat st {};
            if (::lstat(setup.linkPath.c_str(), &st) == 0) {
                // A link left by an earlier run is replaced; anything else is kept.
                if (!S_ISLNK(st.st_mode)) {
                    throw std::runtime_error(setup.linkPath + " exists and is not a link");
                }
                ::unlink(setup.linkPath.c_str());
            }
            if (::symlink(name, setup.linkPath.c_str()) != 0) {
                throw std::runtime_error("cannot create the link " + setup.linkPath);
            }
            linkCreated = true;
        }
    }

    // Only ever removes a link this arm made.
    void removeLink() {
        if (linkCreated) {
            ::unlink(setup.linkPath.c_str());
            linkCreated = false;
        }
    }

    void closeFds() {
        if (masterFd >= 0) {
            ::close(masterFd);
            // The -1 is what tells start() to open a new line and keeps a descriptor from being
            // closed twice.
            masterFd = -1;
        }
        if (slaveFd >= 0) {
            ::close(slaveFd);
            slaveFd = -1;
        }
    }

    void startThread() {
        // Cleared before the thread exists; a flag left over from the last stop would end serve()
        // at once.
        stopRequested = false;
        thread = std::thread([this] { serve(); });
    }

    // Call it without the mutex: serve() needs it to finish its pass, and the join would wait
    // forever. The flag is set before the byte is written, so the woken thread finds it set. Does
    // nothing more when no thread runs.
    void stopThread() {
        stopRequested = true;
        if (thread.joinable()) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t woken = ::write(wakePipe[1], &byte, 1);
            thread.join();
        }
    }

    // The serving thread sleeps until a byte comes, an answer is due, a
    // partial frame has waited long enough, the exclusive check or the
    // motion tick is due, or stopThread() wakes it.
    Clock::time_point nextWakeLocked(Clock::time_point now) const {
        // Takes the earliest of the reasons to wake. With an answer due in 3 ms and a wakeLead of
        // 0.1 ms, the thread wakes after 2.9 ms even though the motion tick is 100 ms away.
        Clock::time_point next =
            std::min(now + kMotionTick, lastExclusiveCheck + kExclusiveCheckPeriod);
        if (!outgoing.empty()) {
            next = std::min(next, outgoing.front().due - wakeLead);
        }
        if (decoder.pending()) {
            next = std::min(next, lastByteAt + kInterCharacterTimeout);
        }
        return next;
    }

    // The serving loop: work out the next wake time under the lock, sleep without it, then lock
    // again to advance the model, read, handle frames and send what is due. Sleeping unlocked is
    // what lets the public methods in between passes.
    void serve() {
        std::vector<DecodedFrame> frames;
        std::uint8_t buffer[512];
        while (!stopRequested) {
            Clock::time_point wakeAt;
            Clock::duration wait{};
            {
                std::lock_guard<std::mutex> lock(mutex);
                const Clock::time_point now = Clock::now();
                wakeAt = nextWakeLocked(now);
                wait = std::max(wakeAt - now, Clock::duration::zero());
            }
            // To the nanosecond: a time-out in whole milliseconds would
            // turn the last one before each answer into a busy loop.
            const timespec timeout = toTimespec(wait);
            // masterFd can be read without the lock here because it changes only while this thread
            // is not running.
            pollfd fds[2] = {{masterFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            const int ready = ::ppoll(fds, 2, &timeout, nullptr);
            // The loop condition decides whether to stop. A byte left from an earlier stop, when
            // the thread saw the flag before it polled, is merely drained here and serving goes
            // on.
            if (ready > 0 && fds[1].revents != 0) {
                char drained[16];
                while (::read(wakePipe[0], drained, sizeof drained) > 0) {
                }
                continue;
            }
            // Only a wait that ran its full time tells how late the system wakes us; one cut short
            // by a byte does not.
            if (ready == 0 && wait > Clock::duration::zero()) {
                const Clock::duration late =
                    std::clamp<Clock::duration>(Clock::now() - wakeAt, Clock::duration::zero(),
                                                kMaxWakeLead);
                // A running average in which the newest value weighs one eighth: a lead of 80 us
                // and a lateness of 160 us give 90 us. As the lateness is clamped, the lead stays
                // between 0 and kMaxWakeLead.
                wakeLead = (7 * wakeLead + late) / 8;
            }
            std::lock_guard<std::mutex> lock(mutex);
            // Read again after the sleep and under the lock, so model time never steps back behind
            // an advance made by another thread.
            const Clock::time_point now = Clock::now();
            advanceLocked(now);
            frames.clear();
            if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
                const ssize_t got = ::read(masterFd, buffer, sizeof buffer);
                if (got > 0) {
                    decoder.feed(buffer, static_cast<std::size_t>(got), frames);
                    lastByteAt = now;
                }
            } else if (ready > 0) {
                std::this_thread::sleep_for(kHangUpPause);
            }
            if (frames.empty() && decoder.pending() && now - lastByteAt >= kInterCharacterTimeout) {
                decoder.lineIdle(frames);
                // Restarts the gap. If the decoder still holds bytes, the old time would make
                // every following wait zero and the loop would spin.
                lastByteAt = now;
            }
            for (const DecodedFrame& frame : frames) {
                handleFrame(frame, now);
            }
            // The clock is read afresh, so answers without pacing leave in the same pass. Adding
            // wakeLead matches the early wake-up; without it an answer would be found not yet due
            // and the loop would run hot until it was.
            flushDue(Clock::now() + wakeLead);
            if (now - lastExclusiveCheck >= kExclusiveCheckPeriod) {
                lastExclusiveCheck = now;
                releaseAbandonedLine();
            }
        }
    }

    // A real port forgets its exclusive mode when its last user closes it;
    // a pty keeps it while its master is open, so a library process killed
    // mid-session would lock everyone else out. Its advisory lock died with
    // it: exclusive mode without that lock is released here.
    void releaseAbandonedLine() {
#ifdef TIOCGEXCL
        int exclusive = 0;
        if (slaveFd < 0 || ::ioctl(slaveFd, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) {
            return;
        }
        // A user that is still alive holds the lock, and then the mode stays. LOCK_NB keeps the
        // serving thread from waiting for that user.
        if (::flock(slaveFd, LOCK_EX | LOCK_NB) != 0) {
            return;
        }
        // Asked again under the lock: a user closing just now clears the
        // mode before it lets the lock go.
        if (::ioctl(slaveFd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
            ::ioctl(slaveFd, TIOCNXCL);
            traceLine("   exclusive use released: its user is gone");
        }
        ::flock(slaveFd, LOCK_UN);
#endif
    }

    // Sends each answer due by the given time, in order, and stops at the first that is not. The
    // trace shows the whole answer even when part of it could not be written.
    void flushDue(Clock::time_point now) {
        while (!outgoing.empty() && outgoing.front().due <= now) {
            const std::vector<std::uint8_t>& bytes = outgoing.front().bytes;
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t put = ::write(masterFd, bytes.data() + done, bytes.size() - done);
                if (put <= 0) {
                    break;  // the library is not reading: the rest is lost, as on a line
                }
                done += static_cast<std::size_t>(put);
            }
            if (tracing()) {
                traceLine("<- " + hex(bytes));
            }
            outgoing.pop_front();
        }
    }

    // Keeps the queue sorted. upper_bound places an answer behind those with the same due time, so
    // equal times leave in the order they were scheduled.
    void schedule(Clock::time_point due, std::vector<std::uint8_t> bytes) {
        auto at =
            std::upper_bound(outgoing.begin(), outgoing.end(), due,
                             [](Clock::time_point t, const Outgoing& o) { return t < o.due; });
        outgoing.insert(at, Outgoing{due, std::move(bytes)});
    }

    // Time the characters take on a line at the set baud rate: 8 characters at 19200 baud are 80
    // bits, about 4.17 ms.
    std::chrono::nanoseconds lineTime(std::size_t characters) const {
        return std::chrono::nanoseconds(static_cast<std::int64_t>(
            1e9 * kBitsPerCharacter * static_cast<double>(characters) / setup.baudRate));
    }

    // Takes one frame from decoding to the log. Whatever happens to it, the frame gets one entry,
    // with the reason in why if no answer goes out. The caller holds the mutex.
    void handleFrame(const DecodedFrame& frame, Clock::time_point now) {
        LogEntry entry;
        entry.time = now;
        entry.answerDue = now;
        entry.request = frame.command;
        entry.decoded = describeCommand(frame.command);
        if (tracing()) {
            traceLine("-> " + hex(frame.command) + "  " + entry.decoded +
                      (frame.crcOk ? "" : "  (bad CRC)") +
                      (frame.address == setup.address ? "" : "  (other address)"));
        }
        // The CRC is judged before the address, so a damaged frame is logged as such whatever
        // address it seems to carry.
        if (!frame.crcOk) {
            entry.why = "bad CRC";
        } else if (frame.address != setup.address) {
            entry.why = "other address";
        } else {
            ArmModel::Reply reply = model.handle(frame.command);
            if (!reply.answer) {
                entry.why = reply.why;
            } else {
                answer(entry, *reply.answer, frame.command.size(), now);
            }
        }
        // Also true after a fault swallowed the answer; why then holds the fault's name.
        if (!entry.answered) {
            traceLine("   no answer: " + entry.why);
        }
        appendLog(std::move(entry));
    }

    // Completes the model's reply with its CRC, works out when it is due, applies at most one
    // fault and queues the result. Fills in the entry's answer fields.
    void answer(LogEntry& entry, std::vector<std::uint8_t> bytes, std::size_t requestSize,
                Clock::time_point now) {
        // The length is passed as a single byte, so a reply must not exceed 255 bytes. The CRC
        // goes out high byte first.
        const std::uint16_t crc = computeCrc(bytes.data(), static_cast<std::uint8_t>(bytes.size()));
        bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
        bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));

        Clock::time_point due = now;
        if (pacing) {
            // The answer starts once the request has crossed the line and the turnaround is over,
            // but not before the previous answer has ended. At 19200 baud, a 3-byte command counts
            // as 8 characters, 4.17 ms; without turnaround, an answer of 6 bytes with CRC is due
            // 3.13 ms later, at 7.29 ms.
            const Clock::time_point start =
                std::max(now + lineTime(requestSize + 5) + turnaround, lineFreeAt);
            // Due is the end of the transmission, since the whole answer is written in one go at
            // that moment.
            due = start + lineTime(bytes.size());
            lineFreeAt = due;
        }
        // Drawn only for requests the model answers, so one it ignores does not use up a rule's
        // count. It comes after the CRC is appended, which lets the faults below reach the CRC
        // bytes too.
        const std::optional<FaultKind> fault = drawFault(entry.request[0]);
        if (fault) {
            entry.why = faultName(*fault);
            switch (*fault) {
                case FaultKind::kDrop:
                case FaultKind::kSilent:
                    bytes.clear();
                    break;
                case FaultKind::kCorruptCrc:
                    // Both masks are non-zero, so both CRC bytes are certain to change.
                    bytes[bytes.size() - 1] ^= 0xA5;
                    bytes[bytes.size() - 2] ^= 0x5A;
                    break;
                case FaultKind::kTruncate:
                    // Keeps the first half, rounded down: 7 bytes become 3. At least one byte
                    // stays, because an empty answer would count as none.
                    bytes.resize(std::max<std::size_t>(1, bytes.size() / 2));
                    break;
                case FaultKind::kLate:
                    // lineFreeAt is not moved, so later answers are not held back and may overtake
                    // this one.
                    due += setup.lateBy;
                    break;
                case FaultKind::kGarbage: {
                    std::uniform_int_distribution<int> byte(0, 255);
                    for (std::uint8_t& b : bytes) {
                        b = static_cast<std::uint8_t>(byte(rng));
                    }
                    break;
                }
            }
        }
        // The log keeps the bytes as sent, fault included. They are copied before schedule() takes
        // them.
        entry.answer = bytes;
        entry.answered = !bytes.empty();
        entry.answerDue = due;
        if (entry.answered) {
            schedule(due, std::move(bytes));
        }
    }

    // Goes through the rules in the order they were added and returns the first that matches the
    // code and fires. A matching rule that does not fire leaves the chance to the next. Code -1
    // matches every command.
    std::optional<FaultKind> drawFault(std::uint8_t code) {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->code != -1 && it->code != code) {
                continue;
            }
            // The distribution is defined only for 0 to 1, hence the clamp.
            std::bernoulli_distribution fires(std::clamp(it->probability, 0.0, 1.0));
            if (!fires(rng)) {
                continue;
            }
            // Copied first, because the erase below invalidates the iterator.
            const FaultKind kind = it->kind;
            // A count of 2 fires twice and the rule is then removed; a negative count never runs
            // out.
            if (it->count > 0 && --it->count == 0) {
                faults.erase(it);
            }
            return kind;
        }
        return std::nullopt;
    }

    // Appends and wakes waitForLog(). The append that finds 50000 entries leaves 40001.
    void appendLog(LogEntry entry) {
        if (log.size() >= kMaxLogEntries) {
            log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(kLogTrim));
        }
        log.push_back(std::move(entry));
        logChanged.notify_all();
    }

    // Index from 0, not slave ID. The sign is tested before the cast, which would turn -1 into a
    // huge number. The caller holds the mutex.
    MotorModel& motorAt(int motor) {
        if (motor < 0 || static_cast<std::size_t>(motor) >= model.motors().size()) {
            throw std::out_of_range("motor index " + std::to_string(motor) + " out of range");
        }
        return model.motors()[static_cast<std::size_t>(motor)];
    }
};

// Checks the whole setup before Impl is built. Equal lower and upper stops are accepted.
VirtualArm::VirtualArm(Setup setup) {
    std::set<int> slaves;
    for (const MotorSetup& m : setup.motors) {
        if (!slaves.insert(m.slaveId).second) {
            throw std::invalid_argument("duplicate slave ID " + std::to_string(m.slaveId));
        }
        if (m.lowerStop > m.upperStop) {
            throw std::invalid_argument("lower stop above upper stop for slave " +
                                        std::to_string(m.slaveId));
        }
    }
    std::set<int> controllers;
    for (const SensorControllerSetup& c : setup.sensorControllers) {
        if (!controllers.insert(c.controllerId).second) {
            throw std::invalid_argument("duplicate controller ID " +
                                        std::to_string(c.controllerId));
        }
    }
    // The baud rate is a divisor in lineTime(), and a time factor of zero would freeze the motion.
    if (setup.timeFactor <= 0.0 || setup.baudRate <= 0) {
        throw std::invalid_argument("time factor and baud rate must be positive");
    }
    impl_ = std::make_unique<Impl>(std::move(setup));
}

VirtualArm::~VirtualArm() { stop(); }

// Does nothing when already serving. After stop() or closeLine() it opens a new line, while the
// model, log and fault rules carry on from before.
void VirtualArm::start() {
    if (impl_->thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->advance();
        if (impl_->masterFd < 0) {
            impl_->openLine();
        }
    }
    impl_->startThread();
}

// The thread is joined before the lock is taken and the descriptors are closed, because it polls
// them and needs the lock. Also fine on an arm that was never started.
void VirtualArm::stop() {
    impl_->stopThread();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->closeFds();
    impl_->removeLink();
}

bool VirtualArm::running() const { return impl_->thread.joinable(); }

// Empty until the line is first opened. After a close it still gives the last name.
std::string VirtualArm::devicePath() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->path;
}

// Hangs up on the client by closing both ends. Unlike stop(), it leaves the link in place;
// reopenLine() or start() replaces it.
void VirtualArm::closeLine() {
    impl_->stopThread();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->closeFds();
}

// The new pseudo-terminal may have another name, so devicePath() must be asked again; a link at
// linkPath is made anew.
void VirtualArm::reopenLine() {
    impl_->stopThread();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->closeFds();
        impl_->openLine();
    }
    impl_->startThread();
}

void VirtualArm::setEncoderPosition(int motor, std::int32_t encoder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The time up to now still belongs to the old position, so it is spent before the jump.
    impl_->advance();
    impl_->motorAt(motor).teleport(encoder);
}

// Const to the caller, yet it moves the model on to the present, so the snapshot is not as old as
// the last motion tick.
MotorSnapshot VirtualArm::motor(int motor) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->advance();
    return impl_->motorAt(motor).snapshot();
}

// One lock and one advance for all motors, so their snapshots belong to the same instant.
std::vector<MotorSnapshot> VirtualArm::motors() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->advance();
    std::vector<MotorSnapshot> all;
    for (const MotorModel& m : impl_->model.motors()) {
        all.push_back(m.snapshot());
    }
    return all;
}

int VirtualArm::sensorControllerCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<int>(impl_->model.controllers().size());
}

std::vector<std::uint8_t> VirtualArm::sensorReadings(int controller) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->advance();
    // at() throws std::out_of_range for a bad index; a negative one becomes huge in the cast and
    // is caught too.
    return impl_->model.readings(
        impl_->model.controllers().at(static_cast<std::size_t>(controller)));
}

int VirtualArm::motorCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<int>(impl_->model.motors().size());
}

void VirtualArm::crash(int motor) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->advance();
    impl_->motorAt(motor).crash();
}

void VirtualArm::setObstacle(int motor, std::optional<std::int32_t> encoder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->advance();
    impl_->motorAt(motor).setObstacle(encoder);
}

void VirtualArm::setSensorReadings(int controller,
                                   const std::array<std::uint8_t, kSensorReadings>& values) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.controllers().at(static_cast<std::size_t>(controller)).setup.readings = values;
}

void VirtualArm::setGripperFeel(int controller, std::optional<GripperFeel> feel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->advance();
    if (controller < 0 ||
        static_cast<std::size_t>(controller) >= impl_->model.controllers().size()) {
        throw std::out_of_range("controller index out of range");
    }
    impl_->model.setGripperFeel(controller, feel);
}

// Both values change under one lock, so no request is handled with the new version and the old
// revision.
void VirtualArm::setFirmware(std::uint8_t version, std::uint8_t revision) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.firmwareVersion = version;
    impl_->model.firmwareRevision = revision;
}

void VirtualArm::setMotorKind(MotorKind kind) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.kind = kind;
}

void VirtualArm::setPwmLimitsReadBack70(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.pwmLimitsReadBack70 = on;
}

void VirtualArm::setTimeFactor(double factor) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(factor > 0.0)) {
        throw std::invalid_argument("time factor must be positive");
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Charges the time already passed at the old factor: one second at factor 1 stays one
    // simulated second when the factor then becomes 10.
    impl_->advance();
    impl_->timeFactor = factor;
}

// Applies to answers worked out from now on; those already queued keep their due times.
void VirtualArm::setLinePacing(bool on, std::chrono::microseconds turnaround) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->pacing = on;
    impl_->turnaround = turnaround;
}

double VirtualArm::simulatedSeconds() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->advance();
    return impl_->simSeconds;
}

// A count of 0 is refused because drawFault() would never count it down and the rule would stay
// for good. The rule goes behind those already in force.
void VirtualArm::injectFault(const FaultRule& rule) {
    if (rule.code < -1 || rule.code > 255 || rule.count == 0) {
        throw std::invalid_argument("fault rule needs a code -1..255 and a count other than 0");
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.push_back(rule);
}

void VirtualArm::clearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
}

// Copies the log, up to 50000 entries; waitForLog() tests it in place.
std::vector<LogEntry> VirtualArm::log() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->log;
}

void VirtualArm::clearLog() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->log.clear();
}

// The condition runs with the mutex held, so it must look only at the log it is given: calling a
// locking method of the arm would deadlock. It is tested once at the start and again after an
// append. Returns false if it still fails when the limit is over.
bool VirtualArm::waitForLog(const std::function<bool(const std::vector<LogEntry>&)>& condition,
                            std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->logChanged.wait_for(lock, limit, [&] { return condition(impl_->log); });
}

// The condition runs without the lock and may call the arm's methods. Motion sends no signal, so
// the state is polled. The test comes before the time check, so even a limit of 0 tests once.
bool VirtualArm::waitUntil(const std::function<bool(const VirtualArm&)>& condition,
                           std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (true) {
        if (condition(*this)) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(kStatePollPeriod);
    }
}

}  // namespace orvsim
