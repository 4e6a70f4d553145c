// 'D' polls per second through the library's serial device and protocol
// against the virtual arm, with and without line pacing, beside what the
// wire allows: 7 bytes out and 10 back at 57600 bit/s, 10 bits a character.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <vector>

#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "sim/VirtualArm.h"

namespace {

using jorvane::kArmLine;
using jorvane::kMasterBusAddress;

constexpr double kBytesPerPoll = 7 + 10;

void statePolls(benchmark::State& state) {
    orvsim::ArmSetup setup = orvsim::ArmSetup::arm(5);
    setup.linePacing = state.range(0) != 0;
    setup.turnaround = std::chrono::microseconds(state.range(1));
    orvsim::VirtualArm arm(setup);
    arm.start();
    CCdlCOM device(kArmLine, arm.devicePath());
    CCplSerialCRC protocol;
    protocol.init(device, kMasterBusAddress);

    std::array<std::uint8_t, kAnswerBufferSize> packet{'D', 1};
    std::array<std::uint8_t, kAnswerBufferSize> answer{};
    std::uint8_t length = 0;
    for (auto _ : state) {
        protocol.exchange(packet.data(), answer.data(), length);
        benchmark::DoNotOptimize(answer);
    }
    const double lineSeconds =
        kBytesPerPoll * 10.0 / kArmLine.baudRate + static_cast<double>(state.range(1)) * 1e-6;
    state.counters["polls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["wire_limit_per_s"] = 1.0 / lineSeconds;
}

}  // namespace

// Unpaced (the pty's own speed), paced without and with a 1 ms turnaround.
BENCHMARK(statePolls)->Args({0, 0})->Args({1, 0})->Args({1, 1000})->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
