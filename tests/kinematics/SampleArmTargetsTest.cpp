// The targets the sample arms get, pinned: their joint ranges lie within one
// turn where the inverse kinematics puts its angles, so no change to how
// angles are brought into range, and no rewrite for speed, may change them.
// The digests were taken from the step-by-step implementation the models
// started with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kinematics/ModelsUnderTest.h"
#include "kinematics/SampleArms.h"

namespace {

constexpr int kTargets = 3000;

// FNV-1a over the bytes of every result.
class Digest {
public:
    void add(std::int64_t value) {
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        for (unsigned char b : bytes) {
            hash_ = (hash_ ^ b) * 1099511628211ull;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

// Anywhere in the ranges, the far side of a range wider than a turn included.
std::vector<double> anywhereInRange(const refarm::ReferenceArm& arm, std::mt19937& rng) {
    std::vector<double> angles;
    for (const ZVK::JointParameters& p : arm.joints) {
        angles.push_back(
            std::uniform_real_distribution<double>(std::min(p.angleOffset, p.angleEnd),
                                                   std::max(p.angleOffset, p.angleEnd))(rng));
    }
    return angles;
}

struct Outcome {
    std::uint64_t digest;
    int solved;
};

// Reachable targets from their own positions and from elsewhere, and
// targets moved off them, some of which no joint position reaches.
Outcome solveSeededTargets(const ZVK::OrvaneKinematics& model, const refarm::ReferenceArm& arm) {
    Digest digest;
    int solved = 0;
    const std::size_t motors = arm.joints.size();
    auto solve = [&](const std::vector<double>& target, const std::vector<std::int32_t>& present) {
        std::vector<std::int32_t> out(motors, 0);
        try {
            model.inverseKinematics(out.begin(), target, present);
        } catch (const ZVK::NoSolutionException&) {
            digest.add(-1);
            return;
        }
        ++solved;
        for (std::int32_t v : out) {
            digest.add(v);
        }
    };
    std::mt19937 own(20261222);
    std::mt19937 elsewhere(7);
    std::normal_distribution<double> shift(0.0, 1.0);
    for (int n = 0; n < kTargets; ++n) {
        const auto start = refarm::encodersOf(anywhereInRange(arm, own), arm.joints);
        std::vector<double> target;
        model.forwardKinematics(target, start);
        solve(target, start);

        const auto present = refarm::encodersOf(anywhereInRange(arm, elsewhere), arm.joints);
        solve(target, present);
        for (int k = 0; k < 3; ++k) {
            target[static_cast<std::size_t>(k)] += 40.0 * shift(elsewhere);
            target[static_cast<std::size_t>(3 + k)] += 0.3 * shift(elsewhere);
        }
        solve(target, present);
    }
    return {digest.value(), solved};
}

struct Case {
    std::string name;
    std::string file;
    std::function<std::unique_ptr<ZVK::OrvaneKinematics>()> create;
    Outcome expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SampleArmTargets : public ::testing::TestWithParam<Case> {};

TEST_P(SampleArmTargets, AreThoseTheArmAlwaysGot) {
    const Case& c = GetParam();
    const refarm::ReferenceArm arm = refarm::sampleConfigArm(c.file);
    auto model = c.create();
    model->configure(arm.segments, arm.joints);
    const Outcome outcome = solveSeededTargets(*model, arm);
    EXPECT_EQ(outcome.solved, c.expected.solved);
    EXPECT_EQ(outcome.digest, c.expected.digest);
}

INSTANTIATE_TEST_SUITE_P(SampleArms, SampleArmTargets,
                         ::testing::Values(Case{"Orvane5W",
                                                "orvane5W.cfg",
                                                refarm::factory<ZVK::OrvaneKinematics5W>(),
                                                {0x4f23f30fa92daa2dull, 8511}},
                                           Case{"Orvane6W",
                                                "orvane6W.cfg",
                                                refarm::factory<ZVK::OrvaneKinematics6W>(),
                                                {0xe8334163357ec790ull, 8494}},
                                           Case{"Orvane6RG",
                                                "orvane6RG.cfg",
                                                refarm::factory<ZVK::OrvaneKinematics6RG>(),
                                                {0x2599891a82395c59ull, 8551}},
                                           Case{"Orvane6RT",
                                                "orvane6RT.cfg",
                                                refarm::factory<ZVK::OrvaneKinematics6RT>(),
                                                {0x23e6036dea4f7cd4ull, 8551}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
