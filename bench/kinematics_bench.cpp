// Inverse kinematics solves per second of each model over a fixed, seeded
// set of reachable targets, against KDL's numerical LMA solver on the same
// chain and targets. Counters: "found" is the share of targets solved.

#include <benchmark/benchmark.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_lma.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kinematics/KdlChains.h"
#include "kinematics/ModelsUnderTest.h"

namespace {

constexpr int kTargets = 500;

struct TargetSet {
    refarm::ModelUnderTest model;
    std::unique_ptr<ZVK::OrvaneKinematics> kinematics;
    KDL::Chain chain;
    std::vector<std::vector<double>> poses;  // our pose form
    std::vector<KDL::Frame> frames;          // the same targets as KDL frames
    std::vector<std::int32_t> present;       // every motor mid-range
    KDL::JntArray presentJoints;
};

KDL::JntArray chainJoints(const refarm::ModelUnderTest& m, const std::vector<double>& angles) {
    if (m.name.rfind("Orvane5W", 0) == 0) {
        return refarm::fiveMotorJoints(angles);
    }
    return refarm::sixMotorJoints(angles, m.name == "Orvane6RT");
}

KDL::Chain chainFor(const refarm::ModelUnderTest& m) {
    if (m.name.rfind("Orvane5W", 0) == 0) {
        return refarm::fiveMotorChain(m.arm.segments);
    }
    if (m.name == "Orvane6W") {
        return refarm::straightWristChain(m.arm.segments);
    }
    return refarm::rightAngleChain(m.arm.segments, m.name == "Orvane6RT");
}

// Targets are the poses of random joint configurations inside the ranges:
// reachable, whether or not a solver finds them.
TargetSet makeTargets(const refarm::ModelUnderTest& m) {
    TargetSet set{m, m.create(), chainFor(m), {}, {}, {}, {}};
    set.kinematics->configure(m.arm.segments, m.arm.joints);
    std::vector<double> mid;
    for (const auto& range : m.arm.sampleRanges) {
        mid.push_back((range.first + range.second) / 2);
    }
    set.present = refarm::encodersOf(mid, m.arm.joints);
    set.presentJoints = chainJoints(m, refarm::anglesOf(set.present, m.arm.joints));
    KDL::ChainFkSolverPos_recursive fk(set.chain);
    std::mt19937 rng(1234);
    while (static_cast<int>(set.poses.size()) < kTargets) {
        const auto encoders = refarm::encodersOf(refarm::randomAngles(m.arm, rng), m.arm.joints);
        std::vector<double> pose;
        set.kinematics->forwardKinematics(pose, encoders);
        KDL::Frame frame;
        fk.JntToCart(chainJoints(m, refarm::anglesOf(encoders, m.arm.joints)), frame);
        set.poses.push_back(pose);
        set.frames.push_back(frame);
    }
    return set;
}

const TargetSet& targets(int model) {
    static const std::vector<TargetSet> sets = [] {
        std::vector<TargetSet> all;
        for (const auto& m : refarm::allModels()) {
            all.push_back(makeTargets(m));
        }
        return all;
    }();
    return sets[static_cast<std::size_t>(model)];
}

bool closedFormSolves(const TargetSet& set, const std::vector<double>& pose,
                      std::vector<std::int32_t>& out) {
    try {
        set.kinematics->inverseKinematics(out.begin(), pose, set.present);
        return true;
    } catch (const ZVK::NoSolutionException&) {
        return false;
    }
}

void closedForm(benchmark::State& state) {
    const TargetSet& set = targets(static_cast<int>(state.range(0)));
    state.SetLabel(set.model.name);
    std::vector<std::int32_t> out(set.model.motors, 0);
    std::int64_t solves = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            closedFormSolves(set, set.poses[static_cast<std::size_t>(solves % kTargets)], out));
        benchmark::DoNotOptimize(out.data());
        ++solves;
    }
    // Found: a solution whose pose is the target's up to the encoder rounding.
    int found = 0;
    for (const auto& pose : set.poses) {
        if (!closedFormSolves(set, pose, out)) {
            continue;
        }
        std::vector<double> reached;
        set.kinematics->forwardKinematics(reached, out);
        const double dx = reached[0] - pose[0];
        const double dy = reached[1] - pose[1];
        const double dz = reached[2] - pose[2];
        found += std::sqrt(dx * dx + dy * dy + dz * dz) < 1.0 && std::fabs(reached[4] - pose[4]) < 3e-3;
    }
    state.SetItemsProcessed(solves);
    state.counters["found"] = static_cast<double>(found) / kTargets;
}

void kdlLma(benchmark::State& state) {
    const TargetSet& set = targets(static_cast<int>(state.range(0)));
    state.SetLabel(set.model.name + " KDL LMA");
    // Lengths in mm: a radian of orientation error weighs like 100 mm. The
    // five-motor arm positions its tool point only.
    Eigen::Matrix<double, 6, 1> weights;
    if (set.model.name.rfind("Orvane5W", 0) == 0) {
        weights << 1, 1, 1, 0, 0, 0;
    } else {
        weights << 1, 1, 1, 100, 100, 100;
    }
    KDL::ChainIkSolverPos_LMA solver(set.chain, weights, 1e-5, 500);
    KDL::JntArray q(set.chain.getNrOfJoints());
    std::int64_t solves = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(solver.CartToJnt(
            set.presentJoints, set.frames[static_cast<std::size_t>(solves % kTargets)], q));
        ++solves;
    }
    // Found: converged, and the solution really reaches the target.
    KDL::ChainFkSolverPos_recursive fk(set.chain);
    int found = 0;
    for (const KDL::Frame& goal : set.frames) {
        const int status = solver.CartToJnt(set.presentJoints, goal, q);
        KDL::Frame reached;
        fk.JntToCart(q, reached);
        found += status >= 0 && (reached.p - goal.p).Norm() < 0.01 &&
                 (set.model.name.rfind("Orvane5W", 0) == 0 || KDL::diff(reached.M, goal.M).Norm() < 1e-4);
    }
    state.SetItemsProcessed(solves);
    state.counters["found"] = static_cast<double>(found) / kTargets;
}

BENCHMARK(closedForm)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(kdlLma)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
