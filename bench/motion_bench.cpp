// The planner's cost per sample, side by side with the inverse kinematics
// alone on the same poses, and the streaming step's cost, on the sample
// configurations' arms:
//   line      a 150 mm line at 50 mm/s, sampled every 10 ms (326 samples)
//   path      a 100 mm square with 10 mm blends, from and back to the middle
//             of one side, at 50 mm/s every 10 ms
//   ik        tryInverse alone on the line's poses, each near the one before
//   traj      a 50-point trajectory over 5 s, every 10 ms (501 samples)
//   servo     one ServoLimiter step of six motors
// The table at the end gives microseconds per sample (the median where
// repetitions were asked for) and the line's cost over the bare solve's.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "jorvane/motion/MotionPlanner.h"
#include "jorvane/motion/ServoLimiter.h"
#include "motion/PlannerArms.h"
#include "RunTable.h"

namespace {

using jorvane::motion::CartesianOptions;
using jorvane::motion::MotionPlan;
using jorvane::motion::MotionPlanner;
using jorvane::motion::Pose;

constexpr double kPeriod = 0.01;
constexpr double kLineLength = 150.0;

// Laid out in the order makeArm fills it by position, so a member moved here must move there too.
struct Arm {
    std::string model;
    MotionPlanner planner;
    std::vector<std::int32_t> present;
    Pose start;
    Pose goal;
    std::vector<Pose> square;
    std::vector<jorvane::motion::TrajectoryPoint> trajectory;
};

// The planner comes first and the rest follows from it: roomyPosition gives the encoders, their
// pose is the start, and goal, square and trajectory are laid out from there.
Arm makeArm(const motiontest::PlannerCase& c) {
    Arm arm{c.model, MotionPlanner(motiontest::sampleArm(c.file, motiontest::kTestLimits)),
            {},      {},
            {},      {},
            {}};
    arm.present = motiontest::roomyPosition(arm.planner.arm().description());
    arm.start = arm.planner.arm().pose(arm.present);
    arm.goal = arm.start;
    // The goal differs from the start in x alone; ik relies on this when it rebuilds the line's
    // poses from distances.
    arm.goal.x -= kLineLength;
    arm.square = {arm.start};
    // Offsets from the start, not from the corner before: the sides run 50, 100, 100, 100 and 50
    // mm, 400 mm before blending, and end where they began.
    for (const auto& c2 :
         {std::array<double, 2>{0, 50}, {-100, 50}, {-100, -50}, {0, -50}, {0, 0}}) {
        Pose p = arm.start;
        p.x += c2[0];
        p.y += c2[1];
        arm.square.push_back(p);
    }
    const auto& joints = arm.planner.arm().description().joints;
    // Points from 0.1 s to 5.0 s; the position at time 0 is the present one, which traj passes
    // separately. The offset is largest halfway, at i = 25: the time is 2.5, the cosine -1 and the
    // offset 0.2. At 5 s it is back to 0.
    for (int i = 1; i <= 50; ++i) {
        jorvane::motion::TrajectoryPoint p;
        p.time = 0.1 * i;
        for (std::size_t j = 0; j < joints.size(); ++j) {
            p.positions.push_back(ZVK::encoderToAngle(arm.present[j], joints[j]) +
                                  0.1 * (1 - std::cos(2 * ZVK::kPi * p.time / 5.0)));
        }
        arm.trajectory.push_back(p);
    }
    return arm;
}

// Builds all the arms on the first call and does not delete them, so references stay valid to the
// end. The index is not checked: it must be below the number of sample arms.
const Arm& arm(std::int64_t index) {
    static const std::vector<Arm>* arms = [] {
        auto* all = new std::vector<Arm>();
        for (const auto& c : motiontest::allSampleArms()) {
            all->push_back(makeArm(c));
        }
        return all;
    }();
    return (*arms)[static_cast<std::size_t>(index)];
}

CartesianOptions options(double blend) {
    CartesianOptions o;
    o.speed = 50.0;
    o.blendRadius = blend;
    o.period = kPeriod;
    return o;
}

// Time per sample: the counter's rate inverted.
void perSample(benchmark::State& state, std::size_t samples) {
    // The library multiplies by the iterations, divides by the seconds and inverts. With 326
    // samples and 652 us an iteration, 326e-6 / 652e-6 = 0.5, inverted 2 us a sample.
    state.counters["us/sample"] = benchmark::Counter(static_cast<double>(samples) * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Plans the motion plan(arm) each iteration; the time per sample.
template <class Plan>
void timePlanning(benchmark::State& state, Plan plan) {
    // Fetched ahead of the loop, so that building the arms on first use is not timed.
    const Arm& a = arm(state.range(0));
    state.SetLabel(a.model);
    std::size_t samples = 0;
    for (auto _ : state) {
        const MotionPlan p = plan(a);
        // Returning also skips the counter. RunTable leaves out a run with an error, so its cell
        // in the table prints as nan.
        if (p.refused()) {
            state.SkipWithError(p.refusal->message.c_str());
            return;
        }
        samples = p.samples.size();
        benchmark::DoNotOptimize(p.samples.data());
    }
    perSample(state, samples);
}

void line(benchmark::State& state) {
    timePlanning(state, [](const Arm& a) {
        return a.planner.line(a.start, a.goal, a.present, options(0.0));
    });
}

void path(benchmark::State& state) {
    timePlanning(state, [](const Arm& a) {
        return a.planner.cartesianPath(a.square, a.present, options(10.0));
    });
}

void ik(benchmark::State& state) {
    const Arm& a = arm(state.range(0));
    state.SetLabel(a.model);
    // The line's own poses, as its plan samples them.
    const MotionPlan plan = a.planner.line(a.start, a.goal, a.present, options(0.0));
    std::vector<std::array<double, 6>> poses;
    // A distance of 0 gives the start and 150 the goal; the orientation stays the start's
    // throughout.
    for (const auto& s : plan.samples) {
        Pose p = a.start;
        p.x -= s.distance;
        poses.push_back(p.values());
    }
    // Six places for whichever arm: present may hold fewer, and the rest stay zero, but not more.
    std::array<std::int32_t, 6> near{};
    std::array<std::int32_t, 6> out{};
    for (auto _ : state) {
        // Back to the start position, so that each iteration solves the same chain of poses.
        std::copy(a.present.begin(), a.present.end(), near.begin());
        for (const auto& p : poses) {
            // A solution becomes the next solve's present position; where none is found, near
            // keeps the last one that was.
            if (a.planner.arm().kinematics().tryInverse(p.data(), near.data(), out.data())) {
                near = out;
            }
        }
        benchmark::DoNotOptimize(near.data());
    }
    perSample(state, poses.size());
}

void traj(benchmark::State& state) {
    timePlanning(state, [](const Arm& a) {
        return a.planner.trajectory(a.trajectory, a.present, kPeriod);
    });
}

void servo(benchmark::State& state) {
    const std::vector<jorvane::motion::JointLimits> limits(6, {3000.0, 5000.0});
    const std::vector<jorvane::motion::EncoderRange> ranges(6, {-30000, 30000});
    jorvane::motion::ServoLimiter limiter(limits, ranges, kPeriod);
    std::int32_t measured[6] = {0, 100, -100, 2000, -2000, 5};
    limiter.reset(measured);
    std::int64_t n = 0;
    for (auto _ : state) {
        // A new target every 200 steps, with motors 0 and 4 changing sides so that the limiter
        // keeps getting work. n is already incremented when the sign is chosen: 1 gives +1, 201
        // gives -1, 401 gives +1 again.
        if (n++ % 200 == 0) {
            const std::int32_t sign = n % 400 == 1 ? 1 : -1;
            const std::int32_t target[6] = {sign * 20000, 9000, -9000, 0, sign * 100, 42};
            limiter.setTarget(target);
        }
        const std::int32_t* sent = limiter.step(measured);
        // The next step measures exactly what this one sent, as if the motors followed without
        // lag.
        std::copy_n(sent, 6, measured);
        benchmark::DoNotOptimize(measured);
    }
    perSample(state, 1);
}

// Used both to register the benchmarks and to print the rows; it must not exceed the number of
// sample arms.
constexpr int kArms = 4;

BENCHMARK(line)->DenseRange(0, kArms - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(path)->DenseRange(0, kArms - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ik)->DenseRange(0, kArms - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(traj)->DenseRange(0, kArms - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(servo)->Unit(benchmark::kNanosecond);

class PerSampleReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        perSample_.record(runs, [](const Run& run) -> std::optional<double> {
            // servo and the planning benchmarks set this counter themselves; a run without it is
            // left out of the table.
            const auto counter = run.counters.find("us/sample");
            if (counter == run.counters.end()) {
                return std::nullopt;
            }
            return counter->second.value;
        });
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nmicroseconds per sample (%.0f ms period)\n", kPeriod * 1000);
        std::printf("%-10s %8s %8s %8s %11s %8s\n", "model", "line", "path", "ik", "line / ik",
                    "traj");
        for (int m = 0; m < kArms; ++m) {
            // DenseRange includes both ends, so the keys run from "line/0" to "line/3".
            const std::string arg = "/" + std::to_string(m);
            std::printf("%-10s %8.3f %8.3f %8.3f %11.2f %8.3f\n", arm(m).model.c_str(),
                        value("line" + arg), value("path" + arg), value("ik" + arg),
                        value("line" + arg) / value("ik" + arg), value("traj" + arg));
        }
        // servo takes no argument, but RunTable still adds the slash to its key.
        std::printf("servo step, six motors: %.4f us\n", value("servo/"));
    }

private:
    double value(const std::string& key) const { return perSample_.value(key); }

    RunTable perSample_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    PerSampleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
