// A Cartesian move either sends every motor its target or none: a target
// outside its motor's encoder range refuses the whole move before the first
// command goes out, against the virtual arm over the real protocol.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/OrvaneKinematics6RT.h"
#include "jorvane/kinematics/OrvaneKinematics6W.h"
#include "support/VirtualArmFixture.h"

namespace {

struct Case {
    const char* name;
    const char* configFile;
    std::vector<double> poseDegrees;   // motor angles whose pose the move asks for
    std::vector<double> standDegrees;  // where the arm stands
    int outOfRangeMotor;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CartesianMoveRange : public ::testing::TestWithParam<Case>,
                           protected jorvane_test::VirtualArmFixture {
protected:
    void start(const std::string& configFile) {
        orvsim::Setup setup = orvsim::Setup::arm(6);
        // Stops beyond every configured range: only the library refuses.
        openAllStops(setup);
        setup.timeFactor = 50.0;
        startVirtualArm(setup);
        createArm(configFile);
        ASSERT_EQ(arm().motorCount(), 6);
    }

    std::vector<std::int32_t> encodersAt(const std::vector<double>& degrees) const {
        std::vector<std::int32_t> encoders;
        for (std::size_t i = 0; i < degrees.size(); ++i) {
            encoders.push_back(
                ZVK::angleToEncoder(ZVK::degreesToRadians(degrees[i]),
                                    arm().robotBase().motor(static_cast<int>(i)).jointParameters()));
        }
        return encoders;
    }

    std::vector<ZVK::JointParameters> joints() const {
        std::vector<ZVK::JointParameters> all;
        for (int i = 0; i < arm().motorCount(); ++i) {
            all.push_back(arm().robotBase().motor(i).jointParameters());
        }
        return all;
    }

    std::vector<double> segments() const {
        const EffectorDescription& e = arm().robotBase().effector();
        return {e.segment1, e.segment2, e.segment3, e.segment4};
    }

    void standAt(const std::vector<std::int32_t>& encoders) {
        for (std::size_t i = 0; i < encoders.size(); ++i) {
            sim->setEncoderPosition(static_cast<int>(i), encoders[i]);
        }
    }

    int targetCommandsSent() const {
        int count = 0;
        for (const orvsim::LogEntry& entry : sim->log()) {
            count += entry.request.size() > 0 && entry.request[0] == 'C';
        }
        return count;
    }
};

TEST_P(CartesianMoveRange, ATargetOutsideItsEncoderRangeSendsNothing) {
    const Case& c = GetParam();
    start(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + c.configFile);
    std::unique_ptr<ZVK::OrvaneKinematics> model;
    if (std::string(c.configFile) == "orvane6RT.cfg") {
        model = std::make_unique<ZVK::OrvaneKinematics6RT>();
    } else {
        model = std::make_unique<ZVK::OrvaneKinematics6W>();
    }
    model->configure(segments(), joints());

    const std::vector<std::int32_t> wanted = encodersAt(c.poseDegrees);
    const std::vector<std::int32_t> present = encodersAt(c.standDegrees);
    std::vector<double> pose;
    model->forwardKinematics(pose, wanted);
    // The model's solution is the position asked for, and one motor cannot
    // take its target.
    std::vector<std::int32_t> solution(6, 0);
    model->inverseKinematics(solution.begin(), pose, present);
    EXPECT_EQ(solution, c.outOfRangeMotor == 5 ? present : wanted);
    ASSERT_FALSE(arm()
                     .robotBase()
                     .motor(c.outOfRangeMotor)
                     .encoderInRange(solution[static_cast<std::size_t>(c.outOfRangeMotor)]));

    standAt(present);
    sim->clearLog();
    EXPECT_THROW(arm().moveToPose(pose, false), MotorOutOfRangeException);
    EXPECT_EQ(targetCommandsSent(), 0);
}

// Joint 2 runs from 175 down to 5 degrees; the range check lets it lie up to
// half a degree above 175, beyond the encoder range's end. Motor 6 of the
// straight wrist keeps where it stands, here past its range's end.
INSTANTIATE_TEST_SUITE_P(SampleArms, CartesianMoveRange,
                         ::testing::Values(Case{"ShoulderSlackStraightWrist",
                                                "orvane6W.cfg",
                                                {20, 175.3, 150, 170, 60, 60},
                                                {20, 175, 150, 170, 60, 60},
                                                1},
                                           Case{"ShoulderSlackTurnedTool",
                                                "orvane6RT.cfg",
                                                {-40, 175.4, 120, 200, 100, 30},
                                                {-40, 175, 120, 200, 100, 30},
                                                1},
                                           Case{"LastMotorPastItsRange",
                                                "orvane6W.cfg",
                                                {20, 120, 150, 170, 60, 60},
                                                {20, 120, 150, 170, 60, 130},
                                                5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
