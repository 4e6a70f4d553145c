// The envelope's check per sample on each sample arm, with the workshop of
// the tests (a table, a fixture, a wall, a keep-in box, a floor) and the
// self-collision pairs, beside the kinematics' own forward solution of the
// same samples; heap allocations counted inside the timed loops.
//
//   build/bench/safety_bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "RunTable.h"
#include "jorvane/motion/ArmDescription.h"
#include "jorvane/safety/Envelope.h"
#include "motion/PlannerArms.h"
#include "motion/SampleArmDescription.h"
#include "safety/SafetyArms.h"
#include "support/CountedAllocations.h"

namespace {

constexpr int kSamples = 4096;

// Built on the first call and shared by the fixtures and the table, so that an index means the
// same arm in both.
const std::vector<motiontest::PlannerCase>& arms() {
    static const std::vector<motiontest::PlannerCase> all = motiontest::allSampleArms();
    return all;
}

// The members are initialized in the order declared here: both envelopes are built from arm, so
// arm has to stay above them.
struct Fixture {
    jorvane::motion::ArmDescription arm;
    jorvane::safety::Envelope envelope;
    jorvane::safety::Envelope selfOnly;
    std::vector<std::vector<std::int32_t>> samples;

    explicit Fixture(int m)
        : arm(motiontest::sampleArm(arms()[std::size_t(m)].file, motiontest::kTestLimits)),
          envelope(safetytest::shapeOf(arm, true), safetytest::workshop(safetytest::reachOf(arm))),
          selfOnly(safetytest::shapeOf(arm, true), {}) {
        // The fixed seed gives each benchmark of an arm the same positions, although each builds
        // its own fixture, so their times can be compared.
        std::mt19937 rng(42);
        for (int i = 0; i < kSamples; ++i) {
            samples.push_back(motiontest::randomPosition(arm, rng));
        }
    }
};

// Walks the samples in a ring and adds up the refusals. The fixture is built by the caller,
// outside the timed loop.
template <class Check>
void run(benchmark::State& state, const Fixture& f, Check check) {
    long refused = 0;
    std::size_t i = 0;
    // Starts after the fixture's own allocations and is read right after the loop, before the
    // label is set. The figure is a total for the loop, not one per iteration.
    jorvane_test::AllocationCount count;
    for (auto _ : state) {
        refused += check(f, i);
        i = (i + 1) % f.samples.size();
    }
    state.counters["allocations"] = static_cast<double>(count.made());
    // The share of checks that refused: 1024 out of 4096 iterations gives 0.25.
    state.counters["refused"] =
        static_cast<double>(refused) / static_cast<double>(state.iterations());
    state.SetLabel(f.arm.model);
}

void full(benchmark::State& state) {
    const Fixture f(static_cast<int>(state.range(0)));
    run(state, f, [](const Fixture& x, std::size_t i) {
        // Sample 0 follows the last one, 4095, to close the ring. The positions are drawn at
        // random one by one, so a step here is a jump between unrelated positions, not a short
        // move along a path.
        const std::size_t prev = i == 0 ? x.samples.size() - 1 : i - 1;
        return x.envelope.checkStep(x.samples[prev].data(), x.samples[i].data(), 0.02).has_value();
    });
}

void target(benchmark::State& state) {
    const Fixture f(static_cast<int>(state.range(0)));
    // The same samples as full, but each judged alone, without a position before it.
    run(state, f, [](const Fixture& x, std::size_t i) {
        return x.envelope.checkTarget(x.samples[i].data()).has_value();
    });
}

void selfcollision(benchmark::State& state) {
    const Fixture f(static_cast<int>(state.range(0)));
    // The same call as in target on the envelope without a workshop, so the gap between the two
    // columns is what the workshop costs.
    run(state, f, [](const Fixture& x, std::size_t i) {
        return x.selfOnly.checkTarget(x.samples[i].data()).has_value();
    });
}

// The kinematics' forward solution into a kept pose vector (no allocation
// once it holds six values).
void fk(benchmark::State& state) {
    const Fixture f(static_cast<int>(state.range(0)));
    // Made once outside the loop, so that only the forward solution is timed.
    const jorvane::motion::PlannerArm planner(f.arm);
    std::vector<double> pose(6);
    run(state, f, [&](const Fixture& x, std::size_t i) {
        planner.kinematics().forwardKinematics(pose, x.samples[i]);
        benchmark::DoNotOptimize(pose.data());
        // Nothing is refused here, so the refused counter stays 0; DoNotOptimize above is what
        // keeps the solution from being dropped as unused.
        return false;
    });
}

// Arguments 0 to 3 are indexes into arms(). The table's loop counts the same four, so both change
// together.
BENCHMARK(full)->DenseRange(0, 3)->Unit(benchmark::kNanosecond);
BENCHMARK(target)->DenseRange(0, 3)->Unit(benchmark::kNanosecond);
BENCHMARK(selfcollision)->DenseRange(0, 3)->Unit(benchmark::kNanosecond);
BENCHMARK(fk)->DenseRange(0, 3)->Unit(benchmark::kNanosecond);

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        time_.record(runs, [](const Run& run) -> std::optional<double> {
            // Comes in the unit the benchmark was registered with. The table's heading says
            // nanoseconds, which holds while the registrations above use kNanosecond.
            return run.GetAdjustedCPUTime();
        });
        allocations_.record(runs, [](const Run& run) -> std::optional<double> {
            const auto c = run.counters.find("allocations");
            return c == run.counters.end() ? std::nullopt : std::optional<double>(c->second.value);
        });
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nnanoseconds per sample (CPU), allocations in the timed loops\n");
        std::printf("%-10s %8s %8s %8s %8s %10s %6s\n", "model", "full", "target", "self", "fk",
                    "full / fk", "alloc");
        for (int m = 0; m < 4; ++m) {
            const std::string a = "/" + std::to_string(m);
            // fk's allocations are not part of this sum. If one of the three did not run, its
            // value is NaN and so is the total.
            const double total = allocations_.value("full" + a) + allocations_.value("target" + a) +
                                 allocations_.value("selfcollision" + a);
            std::printf("%-10s %8.1f %8.1f %8.1f %8.1f %10.2f %6.0f\n",
                        arms()[std::size_t(m)].model.c_str(), time_.value("full" + a),
                        time_.value("target" + a), time_.value("selfcollision" + a),
                        time_.value("fk" + a), time_.value("full" + a) / time_.value("fk" + a),
                        total);
        }
    }

private:
    RunTable time_;
    RunTable allocations_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Takes the flags it knows out of argv; whatever is left is reported as an error before
    // anything is run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
