// jorvane monitor's full-arm refreshes per second (the session's poller,
// back to back) on a line paced at 57600 bit/s (the virtual arm answers at
// the line's byte rate), beside the limit the byte counts give, and beside
// the same refresh done motor by motor ('D' per motor, which also reports
// velocities).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "MonitorPoller.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/arm/ArmConnection.h"
#include "jorvane/transport/CommandTable.h"
#include "sim/VirtualArm.h"

namespace {

const std::string kConfig = JORVANE_SAMPLE_CONFIG;
constexpr double kCharactersPerSecond = 57600.0 / 10.0;

// The virtual arm answering at the line's byte rate after the turnaround.
std::unique_ptr<orvsim::VirtualArm> pacedArm(std::int64_t turnaroundUs) {
    orvsim::Setup setup = orvsim::Setup::arm(5);
    setup.linePacing = true;
    setup.turnaround = std::chrono::microseconds(turnaroundUs);
    auto sim = std::make_unique<orvsim::VirtualArm>(setup);
    sim->start();
    return sim;
}

void report(benchmark::State& state, int bytes, int exchanges) {
    const double turnaround = static_cast<double>(state.range(0)) * 1e-6;
    state.counters["refreshes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["byte_limit_per_s"] = kCharactersPerSecond / bytes;
    state.counters["with_turnaround_per_s"] =
        1.0 / (bytes / kCharactersPerSecond + exchanges * turnaround);
    state.counters["bytes"] = bytes;
    state.counters["exchanges"] = exchanges;
}

// What the monitor does: the session's poller, two 'N' reads and one 'E'
// per sensor controller a state; an iteration is one state handed out.
void monitorRefresh(benchmark::State& state) {
    const std::unique_ptr<orvsim::VirtualArm> sim = pacedArm(state.range(0));
    jorvane::ArmOptions options;
    options.line = jorvane::LineAddress::device(sim->devicePath());
    options.configFile = kConfig;
    const std::unique_ptr<jorvane::Arm> arm = jorvane::Arm::open(options);
    jorvane_tool::MonitorPoller poller(*arm, std::chrono::microseconds(0));
    for (auto _ : state) {
        if (!poller.next(std::chrono::seconds(5))) {
            state.SkipWithError("no state within 5 s");
            break;
        }
    }
    report(state, poller.bytesPerRefresh(), poller.exchangesPerRefresh());
}

// The same state motor by motor: one 'D' each, then the sensors.
void motorByMotorRefresh(benchmark::State& state) {
    const std::unique_ptr<orvsim::VirtualArm> sim = pacedArm(state.range(0));
    const std::unique_ptr<jorvane::ArmConnection> connection =
        jorvane::ArmConnection::open(jorvane::LineAddress::device(sim->devicePath()), kConfig);
    COrvBase& base = connection->arm().robotBase();
    for (auto _ : state) {
        for (int i = 0; i < base.motorCount(); ++i) {
            base.motor(i).recvPVP();
        }
        for (int i = 0; i < base.sensorControllerCount(); ++i) {
            base.sensorController(i).recvDAT();
        }
    }
    const jorvane::CommandLength d = jorvane::commandLengthOf('D');
    const jorvane::CommandLength e = jorvane::commandLengthOf('E');
    const int perMotor = d.send + 5 + d.answer + 2;
    const int perSensor = e.send + 5 + e.answer + 2;
    report(state, base.motorCount() * perMotor + base.sensorControllerCount() * perSensor,
           base.motorCount() + base.sensorControllerCount());
}

}  // namespace

// Turnaround 0 and the virtual arm's default 1 ms.
BENCHMARK(monitorRefresh)->Arg(0)->Arg(1000)->UseRealTime()->MinTime(2.0);
BENCHMARK(motorByMotorRefresh)->Arg(0)->Arg(1000)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
