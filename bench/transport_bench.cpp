// Exchange round trip over a pseudo-terminal against a bare write/poll/read
// loop on the same line, and the processor time a read spends waiting.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "jorvane/transport/Crc.h"

namespace {

using jorvane::kArmLine;
using jorvane::kMasterBusAddress;

// Its length matters as well as its bytes: the peer counts one query for every six bytes it reads.
constexpr std::array<std::uint8_t, 6> kQueryFrame = {0x01, 0x18, 0x01, 0x42, 0x31, 0x80};
constexpr std::size_t kAnswerSize = 5;

std::array<std::uint8_t, kAnswerSize> firmwareAnswer() {
    std::array<std::uint8_t, kAnswerSize> answer = {'b', 4, 42, 0, 0};
    // The CRC covers the three bytes before it and is stored high byte first.
    const std::uint16_t crc = computeCrc(answer.data(), 3);
    answer[3] = static_cast<std::uint8_t>(crc >> 8);
    answer[4] = static_cast<std::uint8_t>(crc & 0xFF);
    return answer;
}

// A master controller on the pty's master side: answers every firmware
// query frame, after an optional delay.
class AnsweringPeer {
public:
    explicit AnsweringPeer(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : delay_(delay) {
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        path_ = name;
        // Raw mode keeps the terminal layer from echoing, translating or holding back bytes until
        // a newline; these frames are binary and contain none. It is set before the thread starts,
        // so no traffic meets the default mode.
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread reads and writes master_, so it is joined before the descriptors are closed. The
    // wait is short: a poll lasts at most 20 ms, plus the delay of answers still owed.
    ~AnsweringPeer() {
        stop_ = true;
        thread_.join();
        ::close(master_);
        ::close(slave_);
    }
    // The running thread holds this object's address, and the descriptors have one owner.
    AnsweringPeer(const AnsweringPeer&) = delete;
    AnsweringPeer& operator=(const AnsweringPeer&) = delete;

    const std::string& path() const { return path_; }
    // Lent to the bare loop; the peer keeps ownership and closes it.
    int slave() const { return slave_; }

private:
    // Counts bytes and does not look at their content, so it suits senders of six-byte frames
    // only.
    void serve() {
        const auto answer = firmwareAnswer();
        std::size_t pending = 0;
        while (!stop_) {
            pollfd ready{master_, POLLIN, 0};
            // The timeout is there so that stop_ is looked at even when nobody writes.
            if (::poll(&ready, 1, 20) != 1) {
                continue;
            }
            std::uint8_t chunk[256];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) {
                return;
            }
            // Reads need not match frames: four bytes wait here for the missing two, and twelve at
            // once earn two answers.
            pending += static_cast<std::size_t>(n);
            while (pending >= kQueryFrame.size()) {
                pending -= kQueryFrame.size();
                if (delay_.count() > 0) {
                    std::this_thread::sleep_for(delay_);
                }
                if (::write(master_, answer.data(), answer.size()) < 0) {
                    return;
                }
            }
        }
    }

    std::chrono::milliseconds delay_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    // Written by the destroying thread and read by the peer's, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_ExchangeRoundTrip(benchmark::State& state) {
    AnsweringPeer peer;
    CCdlCOM line(kArmLine, peer.path());
    CCplSerialCRC protocol;
    // Needs the peer to be answering already, as init fails without a reply.
    if (!protocol.init(line, kMasterBusAddress)) {
        state.SkipWithError("firmware query not answered");
        return;
    }
    const std::uint8_t query[1] = {'B'};
    std::uint8_t answer[kAnswerBufferSize];
    std::uint8_t length = 0;
    for (auto _ : state) {
        protocol.exchange(query, answer, length);
        benchmark::DoNotOptimize(answer[1]);
    }
}
BENCHMARK(BM_ExchangeRoundTrip)->UseRealTime();

// The least a round trip can cost on this line: write, then poll and read
// until the answer is complete, no framing, no purges.
void BM_BareWritePollRead(benchmark::State& state) {
    AnsweringPeer peer;
    // Uses the descriptor the peer has already put into raw mode, with no device class in between.
    const int fd = peer.slave();
    std::uint8_t answer[kAnswerSize];
    for (auto _ : state) {
        if (::write(fd, kQueryFrame.data(), kQueryFrame.size()) !=
            static_cast<ssize_t>(kQueryFrame.size())) {
            state.SkipWithError("write failed");
            return;
        }
        std::size_t got = 0;
        // The five bytes may arrive in pieces, say three and then two; each read asks only for
        // what is still missing, so it cannot run into a following answer.
        while (got < kAnswerSize) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 300) != 1) {
                state.SkipWithError("no answer");
                return;
            }
            const ssize_t n = ::read(fd, answer + got, kAnswerSize - got);
            if (n <= 0) {
                state.SkipWithError("read failed");
                return;
            }
            got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(answer[1]);
    }
}
BENCHMARK(BM_BareWritePollRead)->UseRealTime();

// Counts the calling thread only. The peer's work stays out, and time spent blocked in a read adds
// nothing.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A read whose answer comes 50 ms after the frame: the wait should cost
// next to no processor time.
void BM_ReadWaitingFiftyMs(benchmark::State& state) {
    AnsweringPeer peer(std::chrono::milliseconds(50));
    CCdlCOM line(kArmLine, peer.path());
    std::uint8_t answer[kAnswerSize];
    double cpuMs = 0;
    for (auto _ : state) {
        line.write(kQueryFrame.data(), static_cast<std::int32_t>(kQueryFrame.size()));
        // Taken after the write, so that only the read's own processor time is summed.
        const double before = threadCpuMs();
        line.read(answer, kAnswerSize);
        cpuMs += threadCpuMs() - before;
    }
    // kAvgIterations divides the sum by the iteration count, which gives the mean for one read.
    state.counters["cpu_ms_per_read"] =
        benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
}
// Each iteration waits at least 50 ms, so the fixed 20 keep the run to about a second.
BENCHMARK(BM_ReadWaitingFiftyMs)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
