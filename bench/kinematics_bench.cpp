// Inverse kinematics of each model against KDL's numerical LMA solver on the
// same chains and targets, in one run, with the ratio printed at the end.
//
// Targets are the poses of random joint positions inside the ranges of the
// test tree's reference arms: reachable, whether or not a solver finds them.
// Both solvers start from every motor at mid-range. "found" is the share of
// targets a solver reaches, checked alike for both through the KDL chain:
// tool point within 0.01 mm and the full orientation within 1e-6 rad (the
// five-motor arm positions its tool point only). For the found check ours is
// asked from the target's own encoders: each of its exact solutions reaches
// the target, but only that one to within a count, and 0.01 mm is finer than
// one count on the other joint positions. A found below 1 is followed by a
// line that says how much of the rest misses by no more than rounding to
// whole counts can.
//
// Also: unreachable targets through the non-throwing form and through the
// throwing one, and the batch form's time a pose.

#include <benchmark/benchmark.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_lma.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kinematics/KdlChains.h"
#include "kinematics/ModelsUnderTest.h"
#include "RunTable.h"

namespace {

constexpr int kTargets = 500;
constexpr double kPositionTolerance = 0.01;     // mm
constexpr double kOrientationTolerance = 1e-6;  // rad

bool positionsOnly(const refarm::ModelUnderTest& m) { return m.name.rfind("Orvane5W", 0) == 0; }

KDL::JntArray chainJoints(const refarm::ModelUnderTest& m, const std::vector<double>& angles) {
    if (positionsOnly(m)) {
        return refarm::fiveMotorJoints(angles);
    }
    return refarm::sixMotorJoints(angles, m.name == "Orvane6RT");
}

KDL::Chain chainFor(const refarm::ModelUnderTest& m) {
    if (positionsOnly(m)) {
        return refarm::fiveMotorChain(m.arm.segments);
    }
    if (m.name == "Orvane6W") {
        return refarm::straightWristChain(m.arm.segments);
    }
    return refarm::rightAngleChain(m.arm.segments, m.name == "Orvane6RT");
}

struct TargetSet {
    refarm::ModelUnderTest model;
    std::unique_ptr<ZVK::OrvaneKinematics> kinematics;
    KDL::Chain chain;
    std::vector<double> poses;                   // kTargets x 6, reachable
    std::vector<std::vector<std::int32_t>> own;  // the encoders each pose came from
    std::vector<KDL::Frame> frames;              // the same targets as KDL frames
    std::vector<double> unreachable;             // kTargets x 6, refused by ours
    std::vector<std::int32_t> present;           // every motor mid-range
    KDL::JntArray presentJoints;
    double oursFound = 0;
    double kdlFound = 0;
    // Of ours' answers that fail the found check: the share that miss by no
    // more than rounding each motor to a whole count can move the tool point,
    // the farthest of those misses and the largest such rounding bound.
    double oursRounding = 0;
    double oursRoundingMissMm = 0;
    double oursRoundingBoundMm = 0;
};

// The one found check: the chain at these joint values reaches the goal.
bool reaches(const TargetSet& set, const KDL::JntArray& q, const KDL::Frame& goal) {
    KDL::ChainFkSolverPos_recursive fk(set.chain);
    KDL::Frame reached;
    if (fk.JntToCart(q, reached) < 0) {
        return false;
    }
    return (reached.p - goal.p).Norm() < kPositionTolerance &&
           (positionsOnly(set.model) ||
            KDL::diff(reached.M, goal.M).Norm() < kOrientationTolerance);
}

KDL::Vector toolPoint(const TargetSet& set, const std::vector<std::int32_t>& encoders) {
    KDL::ChainFkSolverPos_recursive fk(set.chain);
    KDL::Frame frame;
    fk.JntToCart(chainJoints(set.model, refarm::anglesOf(encoders, set.model.arm.joints)), frame);
    return frame.p;
}

// How far half a count on each motor can move the tool point from where
// these encoders put it: the sum over the motors of half the larger move of
// one count either way.
double halfCountReachMm(const TargetSet& set, const std::vector<std::int32_t>& encoders) {
    const KDL::Vector at = toolPoint(set, encoders);
    double sum = 0;
    for (std::size_t k = 0; k < encoders.size(); ++k) {
        double largest = 0;
        for (const int step : {-1, 1}) {
            std::vector<std::int32_t> moved = encoders;
            moved[k] += step;
            largest = std::max(largest, (toolPoint(set, moved) - at).Norm());
        }
        sum += largest / 2;
    }
    return sum;
}

KDL::ChainIkSolverPos_LMA makeLma(const TargetSet& set) {
    // Lengths in mm: a radian of orientation error weighs like 100 mm. The
    // five-motor arm positions its tool point only.
    Eigen::Matrix<double, 6, 1> weights;
    if (positionsOnly(set.model)) {
        weights << 1, 1, 1, 0, 0, 0;
    } else {
        weights << 1, 1, 1, 100, 100, 100;
    }
    return KDL::ChainIkSolverPos_LMA(set.chain, weights, 1e-5, 500);
}

void measureFoundRates(TargetSet& set) {
    const std::size_t motors = set.model.motors;
    std::vector<std::int32_t> out(motors);
    KDL::ChainIkSolverPos_LMA lma = makeLma(set);
    KDL::JntArray q(set.chain.getNrOfJoints());
    int ours = 0;
    int kdl = 0;
    int rounding = 0;
    for (int n = 0; n < kTargets; ++n) {
        const KDL::Frame& goal = set.frames[static_cast<std::size_t>(n)];
        if (set.kinematics->tryInverse(&set.poses[static_cast<std::size_t>(n) * 6],
                                       set.own[static_cast<std::size_t>(n)].data(), out.data())) {
            if (reaches(set, chainJoints(set.model, refarm::anglesOf(out, set.model.arm.joints)),
                        goal)) {
                ++ours;
            } else {
                const double miss = (toolPoint(set, out) - goal.p).Norm();
                const double bound = halfCountReachMm(set, out);
                if (miss <= bound) {
                    ++rounding;
                    set.oursRoundingMissMm = std::max(set.oursRoundingMissMm, miss);
                    set.oursRoundingBoundMm = std::max(set.oursRoundingBoundMm, bound);
                }
            }
        }
        kdl += lma.CartToJnt(set.presentJoints, goal, q) >= 0 && reaches(set, q, goal);
    }
    set.oursFound = static_cast<double>(ours) / kTargets;
    set.kdlFound = static_cast<double>(kdl) / kTargets;
    set.oursRounding = static_cast<double>(rounding) / kTargets;
}

TargetSet makeTargets(const refarm::ModelUnderTest& m) {
    TargetSet set{m, m.create(), chainFor(m), {}, {}, {}, {}, {}, {}, 0, 0, 0, 0, 0};
    set.kinematics->configure(m.arm.segments, m.arm.joints);
    std::vector<double> mid;
    for (const auto& range : m.arm.sampleRanges) {
        mid.push_back((range.first + range.second) / 2);
    }
    set.present = refarm::encodersOf(mid, m.arm.joints);
    set.presentJoints = chainJoints(m, refarm::anglesOf(set.present, m.arm.joints));
    KDL::ChainFkSolverPos_recursive fk(set.chain);
    std::mt19937 rng(1234);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<std::int32_t> out(m.motors);
    for (int attempt = 0; set.own.size() < static_cast<std::size_t>(kTargets) ||
                          set.unreachable.size() < static_cast<std::size_t>(kTargets) * 6;
         ++attempt) {
        const auto encoders = refarm::encodersOf(refarm::randomAngles(m.arm, rng), m.arm.joints);
        std::vector<double> pose;
        set.kinematics->forwardKinematics(pose, encoders);
        if (set.own.size() < static_cast<std::size_t>(kTargets)) {
            KDL::Frame frame;
            fk.JntToCart(chainJoints(m, refarm::anglesOf(encoders, m.arm.joints)), frame);
            set.poses.insert(set.poses.end(), pose.begin(), pose.end());
            set.own.push_back(encoders);
            set.frames.push_back(frame);
        }
        // Moved off, or out beyond reach: kept where ours finds nothing.
        for (int k = 0; k < 3; ++k) {
            pose[static_cast<std::size_t>(k)] =
                attempt % 4 == 0 ? pose[static_cast<std::size_t>(k)] * 2.5
                                 : pose[static_cast<std::size_t>(k)] + 40.0 * noise(rng);
            pose[static_cast<std::size_t>(3 + k)] += 0.3 * noise(rng);
        }
        if (set.unreachable.size() < static_cast<std::size_t>(kTargets) * 6 &&
            !set.kinematics->tryInverse(pose.data(), set.present.data(), out.data())) {
            set.unreachable.insert(set.unreachable.end(), pose.begin(), pose.end());
        }
    }
    measureFoundRates(set);
    return set;
}

const TargetSet& targets(std::int64_t model) {
    static const std::vector<TargetSet> sets = [] {
        std::vector<TargetSet> all;
        for (const auto& m : refarm::allModels()) {
            all.push_back(makeTargets(m));
        }
        return all;
    }();
    return sets[static_cast<std::size_t>(model)];
}

const double* poseAt(const std::vector<double>& poses, std::int64_t n) {
    return &poses[static_cast<std::size_t>(n % kTargets) * 6];
}

void ours(benchmark::State& state) {
    const TargetSet& set = targets(state.range(0));
    state.SetLabel(set.model.name);
    std::vector<std::int32_t> out(set.model.motors, 0);
    std::int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            set.kinematics->tryInverse(poseAt(set.poses, n++), set.present.data(), out.data()));
        benchmark::ClobberMemory();
    }
    state.counters["found"] = set.oursFound;
}

void kdlLma(benchmark::State& state) {
    const TargetSet& set = targets(state.range(0));
    state.SetLabel(set.model.name + " KDL LMA");
    KDL::ChainIkSolverPos_LMA solver = makeLma(set);
    KDL::JntArray q(set.chain.getNrOfJoints());
    std::int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            solver.CartToJnt(set.presentJoints,
                             set.frames[static_cast<std::size_t>(n++ % kTargets)], q));
    }
    state.counters["found"] = set.kdlFound;
}

void oursUnreachable(benchmark::State& state) {
    const TargetSet& set = targets(state.range(0));
    state.SetLabel(set.model.name + " unreachable");
    std::vector<std::int32_t> out(set.model.motors, 0);
    std::int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.kinematics->tryInverse(poseAt(set.unreachable, n++),
                                                            set.present.data(), out.data()));
        benchmark::ClobberMemory();
    }
}

void oursUnreachableThrowing(benchmark::State& state) {
    const TargetSet& set = targets(state.range(0));
    state.SetLabel(set.model.name + " unreachable, throwing");
    std::vector<std::int32_t> out(set.model.motors, 0);
    std::vector<double> pose(6);
    std::int64_t n = 0;
    for (auto _ : state) {
        const double* p = poseAt(set.unreachable, n++);
        pose.assign(p, p + 6);
        try {
            set.kinematics->inverseKinematics(out.begin(), pose, set.present);
        } catch (const ZVK::NoSolutionException&) {
            benchmark::ClobberMemory();
        }
    }
}

void oursBatch(benchmark::State& state) {
    const TargetSet& set = targets(state.range(0));
    state.SetLabel(set.model.name + " batch");
    std::vector<std::int32_t> rows(kTargets * set.model.motors);
    std::unique_ptr<bool[]> found(new bool[kTargets]);
    for (auto _ : state) {
        set.kinematics->inverseBatch(kTargets, set.poses.data(), set.present.data(), rows.data(),
                                     found.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTargets);
}

constexpr int kModels = 5;

BENCHMARK(ours)->DenseRange(0, kModels - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(kdlLma)->DenseRange(0, kModels - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(oursUnreachable)->DenseRange(0, kModels - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(oursUnreachableThrowing)->DenseRange(0, kModels - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(oursBatch)->DenseRange(0, kModels - 1)->Unit(benchmark::kMicrosecond);

// The console report, and then the side-by-side table: each benchmark's time
// (the median where repetitions were asked for), and KDL's over ours.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        microseconds_.record(runs, [](const Run& run) -> std::optional<double> {
            return run.GetAdjustedRealTime();
        });
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-20s %9s %9s %7s %8s %8s %11s %11s %11s\n", "model", "ours us", "KDL us",
                    "ratio", "found", "KDL fnd", "unreach us", "throwing us", "batch us/p");
        for (int m = 0; m < kModels; ++m) {
            const std::string arg = std::to_string(m);
            const TargetSet& set = targets(m);
            const double ours = time("ours/" + arg);
            const double kdl = time("kdlLma/" + arg);
            std::printf("%-20s %9.3f %9.2f %7.1f %8.3f %8.3f %11.3f %11.3f %11.3f\n",
                        set.model.name.c_str(), ours, kdl, kdl / ours, set.oursFound, set.kdlFound,
                        time("oursUnreachable/" + arg), time("oursUnreachableThrowing/" + arg),
                        time("oursBatch/" + arg) / kTargets);
        }
        // What a "found" of ours below 1 is made of, where it is rounding.
        for (int m = 0; m < kModels; ++m) {
            const TargetSet& set = targets(m);
            if (set.oursRounding > 0) {
                std::printf(
                    "%s: found %.3f; %.3f more miss by no more than rounding each motor to a "
                    "whole count allows: at most %.3f mm off, where half a count on each motor "
                    "moves the tool point up to %.3f mm here, beyond the check's %.2f mm; "
                    "rounding, not a failure\n",
                    set.model.name.c_str(), set.oursFound, set.oursRounding, set.oursRoundingMissMm,
                    set.oursRoundingBoundMm, kPositionTolerance);
            }
        }
    }

private:
    double time(const std::string& key) const { return microseconds_.value(key); }

    RunTable microseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
