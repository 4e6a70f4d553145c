// The six-motor solves give what the step-by-step reference gives, to the
// encoder count and refusal for refusal, on seeded targets of every kind:
// reachable, moved off reach, tool exactly up and down, the right-angled
// wrist's special directions, stretched arms, and ranges in other turns.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kinematics/ModelsUnderTest.h"
#include "kinematics/ReferenceInverse.h"
#include "kinematics/SampleArms.h"

namespace {

using ZVK::kPi;

constexpr int kTargetsPerArm = 32000;
constexpr int kStretchedArms = 200;
constexpr int kTargetsPerStretchedArm = 40;
constexpr int kFoldedTargets = 4000;

using Reference = bool (*)(const std::vector<double>&, const std::vector<ZVK::JointParameters>&,
                           const std::vector<double>&, const std::vector<std::int32_t>&,
                           std::vector<std::int32_t>&);

struct Model {
    std::string name;
    std::function<std::unique_ptr<ZVK::OrvaneKinematics>()> create;
    Reference reference;
    std::string sampleFile;
};

void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

struct Tally {
    int targets = 0;
    int solved = 0;
};

// Joint ranges starting where the stretched arm stands, so that its encoders
// are exact and its angles sit on the range bounds.
std::vector<ZVK::JointParameters> stretchedAtRangeStarts() {
    return {refarm::joint(0.0, 2.9, 20000, 0, -1), refarm::joint(kPi, -2.79, 20000, 0, 1),
            refarm::joint(kPi, 2.5, 20000, 0, -1), refarm::joint(kPi, 2.5, 15000, 0, 1),
            refarm::joint(0.0, 6.0, 12000, 0, 1),  refarm::joint(0.0, 5.8, 12000, 0, -1)};
}

class SameAsReference : public ::testing::TestWithParam<Model> {
protected:
    void useArm(const refarm::ReferenceArm& arm) {
        arm_ = arm;
        model_ = GetParam().create();
        model_->configure(arm_.segments, arm_.joints);
    }

    // One target, solved by both, from the given present positions.
    void compare(const std::vector<double>& pose, const std::vector<std::int32_t>& present,
                 const std::string& kind) {
        std::vector<std::int32_t> expected(6, -77);
        const bool expectedFound =
            GetParam().reference(arm_.segments, arm_.joints, pose, present, expected);
        std::int32_t out[6] = {-77, -77, -77, -77, -77, -77};
        const bool found = model_->tryInverse(pose.data(), present.data(), out);
        ++tally_.targets;
        tally_.solved += found;
        ASSERT_EQ(found, expectedFound) << kind << " target " << ::testing::PrintToString(pose)
                                        << " from " << ::testing::PrintToString(present);
        ASSERT_EQ(std::vector<std::int32_t>(out, out + 6), expected)
            << kind << " target " << ::testing::PrintToString(pose) << " from "
            << ::testing::PrintToString(present);
    }

    std::vector<std::int32_t> randomEncoders() {
        return refarm::encodersOf(refarm::randomAngles(arm_, rng_), arm_.joints);
    }

    std::vector<double> poseOf(const std::vector<std::int32_t>& encoders) const {
        std::vector<double> pose;
        model_->forwardKinematics(pose, encoders);
        return pose;
    }

    // Reachable and nearly reachable targets of every kind on the arm in use.
    void compareOnArm(int count) {
        std::normal_distribution<double> noise(0.0, 1.0);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int n = 0; n < count; ++n) {
            const auto start = randomEncoders();
            const auto elsewhere = randomEncoders();
            std::vector<double> pose = poseOf(start);
            switch (n % 8) {
                case 0:
                    compare(pose, start, "own");
                    break;
                case 1:
                    compare(pose, elsewhere, "reachable");
                    break;
                case 2:  // moved off: some beyond reach or range
                    for (int k = 0; k < 3; ++k) {
                        pose[k] += 25.0 * noise(rng_);
                        pose[3 + k] += 0.25 * noise(rng_);
                    }
                    compare(pose, elsewhere, "moved");
                    break;
                case 3:  // the tool exactly up or down
                    pose[4] = n % 16 == 3 ? 0.0 : kPi;
                    compare(pose, elsewhere, "vertical");
                    break;
                case 4:  // as Java asks: the tool up, phi and psi 0
                    pose[3] = pose[4] = pose[5] = 0.0;
                    compare(pose, elsewhere, "tool up");
                    break;
                case 5:  // last segment level, or pointing along x
                    if (n % 16 == 5) {
                        pose[4] = kPi / 2;
                    } else {
                        pose[3] = unit(rng_) < 0.5 ? kPi / 2 : -kPi / 2;
                    }
                    compare(pose, start, "special direction");
                    break;
                case 6: {  // direction just below a full turn, or on an axis
                    const double r = std::hypot(pose[0], pose[1]);
                    const double side = n % 16 == 6 ? -1e-4 * unit(rng_) : 0.0;
                    pose[0] = r * std::cos(side);
                    pose[1] = r * std::sin(side);
                    compare(pose, elsewhere, "direction");
                    break;
                }
                default: {  // far out of reach, or anywhere near the base
                    std::vector<double> far = pose;
                    for (int k = 0; k < 3; ++k) {
                        far[k] = (unit(rng_) - 0.5) * (n % 16 == 7 ? 3000.0 : 200.0);
                    }
                    compare(far, elsewhere, "anywhere");
                    break;
                }
            }
            if (HasFatalFailure()) {
                return;
            }
        }
    }

    // Stretched arms of many lengths: the elbow cosine on -1, the angles on
    // the range starts.
    void compareStretched() {
        std::uniform_real_distribution<double> length(50.0, 400.0);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int a = 0; a < kStretchedArms; ++a) {
            refarm::ReferenceArm arm;
            arm.segments = {length(rng_), length(rng_), length(rng_), length(rng_)};
            arm.joints = stretchedAtRangeStarts();
            refarm::setDrawRanges(arm);
            useArm(arm);
            for (int n = 0; n < kTargetsPerStretchedArm; ++n) {
                std::vector<std::int32_t> encoders(6, 0);
                // Base and wrist turn anywhere in range; shoulder, elbow and
                // wrist straight.
                encoders[0] = static_cast<std::int32_t>(unit(rng_) * 9000);
                encoders[4] = n % 2 == 0 ? 0 : static_cast<std::int32_t>(unit(rng_) * -11000);
                encoders[5] = static_cast<std::int32_t>(unit(rng_) * 11000);
                const std::vector<std::int32_t> present =
                    n % 3 == 0 ? encoders : std::vector<std::int32_t>{300, -300, 300, -300, 300, 0};
                compare(poseOf(encoders), present, "stretched");
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }

    // Upper arm and forearm of one length, the elbow folded to within a few
    // counts of flat: the wrist point at or near the shoulder, where either
    // shoulder direction may pass the position test.
    void compareFolded(const std::string& sampleFile) {
        refarm::ReferenceArm arm = refarm::negativeRangeArm(sampleFile);
        arm.segments[1] = arm.segments[0];
        useArm(arm);
        const std::int32_t flat = ZVK::angleToEncoder(0.0, arm.joints[2]);
        for (int n = 0; n < kFoldedTargets; ++n) {
            auto start = randomEncoders();
            start[2] = flat + n % 5 - 2;
            compare(poseOf(start), n % 2 == 0 ? start : randomEncoders(), "folded");
            if (HasFatalFailure()) {
                return;
            }
        }
    }

    std::mt19937 rng_{20270101};
    refarm::ReferenceArm arm_;
    std::unique_ptr<ZVK::OrvaneKinematics> model_;
    Tally tally_;
};

TEST_P(SameAsReference, EveryTargetGetsTheSameTargetsOrTheSameRefusal) {
    const Model& m = GetParam();
    const refarm::ReferenceArm arms[] = {refarm::sixMotorArm(),
                                         refarm::sampleConfigArm(m.sampleFile),
                                         refarm::negativeRangeArm(m.sampleFile)};
    for (const refarm::ReferenceArm& arm : arms) {
        useArm(arm);
        compareOnArm(kTargetsPerArm);
        if (HasFatalFailure()) {
            return;
        }
    }
    compareStretched();
    if (HasFatalFailure()) {
        return;
    }
    compareFolded(m.sampleFile);
    EXPECT_GE(tally_.targets, 100000);
    // Both outcomes well represented, so that refusals are compared too.
    EXPECT_GT(tally_.solved, tally_.targets / 2);
    EXPECT_LT(tally_.solved, tally_.targets * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(
    SixMotorModels, SameAsReference,
    ::testing::Values(Model{"Orvane6W", refarm::factory<ZVK::OrvaneKinematics6W>(),
                            refik::inverse6W, "orvane6W.cfg"},
                      Model{"Orvane6RG", refarm::factory<ZVK::OrvaneKinematics6RG>(),
                            refik::inverse6RG, "orvane6RG.cfg"},
                      Model{"Orvane6RT", refarm::factory<ZVK::OrvaneKinematics6RT>(),
                            refik::inverse6RT, "orvane6RT.cfg"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
