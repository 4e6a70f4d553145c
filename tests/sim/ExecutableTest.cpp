// orvane-sim as the Java tests and the demo use it: a process that prints
// its device on the first line and takes commands on standard input.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"

namespace {

using jorvane::kArmLine;
using jorvane::kMasterBusAddress;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the simulator as a child process and owns its process ID and the parent's two pipe ends.
// Control lines go in through toSim_ and output lines come back through fromSim_; the destructor
// kills and reaps a child that is still running.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            // execv wants writable, null-terminated strings and a null pointer at the end. program
            // and copy own those strings and must outlive the call. execv returns only on failure;
            // _exit then leaves without running the exit handlers copied from the test process.
            std::vector<char*> argv;
            std::string program = ORVANE_SIM_PATH;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent has closed the child's ends by now. Had it kept the write end of the output
        // pipe, a read would never report end of file after the child exits.
        toSim_ = in[1];
        fromSim_ = out[0];
    }
    ~SimProcess() {
        // terminate sets pid_ to -1 once the child is reaped. The check matters because kill with
        // -1 addresses every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(toSim_);
        ::close(fromSim_);
    }

    // One line of standard output, or "" after two seconds.
    std::string readLine() {
        const auto end = Clock::now() + 2s;
        while (Clock::now() < end) {
            // A single read may bring several lines, so the buffer is searched first and the
            // remainder is kept for the next call.
            const std::size_t at = buffered_.find('\n');
            if (at != std::string::npos) {
                std::string line = buffered_.substr(0, at);
                buffered_.erase(0, at + 1);
                return line;
            }
            // The short poll lets the loop look at its deadline again every 50 ms when nothing
            // arrives.
            pollfd p{fromSim_, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                char chunk[256];
                const ssize_t n = ::read(fromSim_, chunk, sizeof chunk);
                // Zero means the child has closed its output, so the empty result comes at once
                // instead of after two seconds.
                if (n <= 0) {
                    break;
                }
                buffered_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return "";
    }

    // Returns just the first line of the reply. A command that prints more, such as log, leaves
    // the others to be fetched with readLine.
    std::string command(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(toSim_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        return readLine();
    }

    // Exit status after a signal, or -1 if it does not end within 2 s.
    int terminate(int signal) {
        ::kill(pid_, signal);
        const auto end = Clock::now() + 2s;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the ID may be given to another process, so it must not be signalled
                // again.
                pid_ = -1;
                // Death by a signal is reported as 128 plus its number, as shells do: an unhandled
                // SIGTERM would give 143, not the 0 expected of an orderly exit.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int toSim_ = -1;
    int fromSim_ = -1;
    std::string buffered_;
};

struct Answer {
    std::array<std::uint8_t, kAnswerBufferSize> bytes{};
    std::uint8_t length = 0;
};

// The protocol gets a bare pointer with no length, so the command is padded with zeros to a full
// buffer. It is taken by value, which leaves the caller's bytes alone.
Answer exchange(CCplSerialCRC& protocol, std::vector<std::uint8_t> command) {
    command.resize(kAnswerBufferSize, 0);
    Answer a;
    protocol.exchange(command.data(), a.bytes.data(), a.length);
    return a;
}

TEST(SimExecutable, ServesItsLinkTakesCommandsAndCleansUpOnSignal) {
    const std::string link = "/tmp/orvane-sim-test-" + std::to_string(::getpid());
    SimProcess sim({"--link", link, "--motors", "6", "--sensors", "7,8,9", "--firmware", "5.40"});
    const std::string path = sim.readLine();
    // rfind with start 0 can match only at the beginning, so this tests for a prefix.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0U) << path;
    char target[128] = {};
    // readlink writes no terminating zero. The cleared array and the size minus one guarantee that
    // one remains.
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);

    {
        // The client's objects live in this inner scope and are gone before the simulator is told
        // to stop.
        CCdlCOM device(kArmLine, link);
        CCplSerialCRC protocol;
        ASSERT_TRUE(protocol.init(device, kMasterBusAddress));
        // The length of 'X' depends on the firmware, and 181 belongs to the 5.40 given as a flag.
        EXPECT_EQ(protocol.answerLength('X'), 181);
        Answer readings = exchange(protocol, {'E', 15});
        EXPECT_EQ(readings.bytes[2], 7);
        EXPECT_EQ(readings.bytes[4], 9);

        EXPECT_EQ(sim.command("position 5 -1234"), "ok");
        // Control lines count motors from 0 while the wire uses slave IDs from 1, so motor 5 is
        // read as slave 6.
        const Answer state = exchange(protocol, {'D', 6});
        EXPECT_EQ(static_cast<std::int16_t>((state.bytes[3] << 8) | state.bytes[4]), -1234);
        EXPECT_EQ(sim.command("sensors 0 200 201"), "ok");
        EXPECT_EQ(exchange(protocol, {'E', 15}).bytes[3], 201);
        EXPECT_EQ(sim.command("crash 2"), "ok");
        EXPECT_EQ(exchange(protocol, {'D', 3}).bytes[2], 40);
        // Empties the log so that the next listing holds nothing but the echo exchange.
        EXPECT_EQ(sim.command("clearlog"), "ok");
        exchange(protocol, {'Z'});
        EXPECT_EQ(sim.command("log"), "5A  Z echo -> 7A E3 81");  // 'z' and its CRC
        // The log entry was the first line of the reply; this reads the closing one, which would
        // otherwise be taken for the answer to the next command.
        EXPECT_EQ(sim.readLine(), "ok");
        EXPECT_EQ(sim.command("crash 9").rfind("error:", 0), 0U);
        EXPECT_EQ(sim.command("launch").rfind("error:", 0), 0U);
    }
    EXPECT_EQ(sim.terminate(SIGTERM), 0);
    struct stat st {};
    // lstat looks at the link itself. stat would also fail for a link left behind whose device is
    // gone, and so would not prove its removal.
    EXPECT_NE(::lstat(link.c_str(), &st), 0);  // the link is gone
}

TEST(SimExecutable, RefusesBadFlagsWithUsage) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--motors", "0"},
                                                 {"--kind", "other"},
                                                 {"--fault", "melt"},
                                                 {"--stops", "5:1,0:1,0:1,0:1,0:1"},
                                                 {"--frobnicate"}}) {
        SimProcess sim(args);
        EXPECT_EQ(sim.readLine(), "") << args[0];
        // Signal 0 delivers nothing, so this only waits for the process to end by itself, with
        // status 2.
        EXPECT_EQ(sim.terminate(0), 2) << args[0];
    }
}

}  // namespace
