/*
 * Opens an Arm on a simulated device, with envelope limits read from a configuration file written
 * for the test, and checks that a refused move throws before any target frame goes out. The proof
 * lies in the simulator's log: each test counts the target frames before and after a call. Moves
 * are sent without waiting, so a test ends by holding the arm.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/ScratchFolder.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/robot/CMotBase.h"
#include "jorvane/safety/Envelope.h"
#include "motion/PlannerArms.h"
#include "motion/SampleArmDescription.h"
#include "safety/SafetyArms.h"
#include "sim/VirtualArm.h"

namespace {

using Request = std::vector<std::uint8_t>;

// The size test comes first because the three bytes after it are read without further checks.
// Frames that fail any of the conditions are left out of the counts.
bool isTarget(const Request& r) {
    return r.size() >= 3 && r[0] == 'C' && r[1] < 128 && r[2] == MCF_ON;
}

// The six-motor sample arm with a table, a fixture, a wall and a keep-in box
// written into its configuration, against the virtual arm.
class EnvelopeSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/orvane6W.cfg");
        std::ostringstream text;
        text << in.rdbuf()
             << "[SAFETY]\n[ENVELOPE]\n"
                "keepIn = \"-480 -480 -90 480 330 560\";\n"
                "keepOut = \"table -700 -700 -300 700 700 -100\";\n"
                "keepOut = \"fixture 150 -100 -100 300 100 50\";\n"
                "keepOut = \"wall -700 350 -300 700 450 700\";\n"
                "floor = \"-110\";\n";
        config = (scratch.path() / "workshop.cfg").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Arm::open reads it.
        std::ofstream(config) << text.str();

        orvsim::Setup setup = orvsim::Setup::arm(6);
        setup.timeFactor = 50.0;
        for (orvsim::MotorSetup& m : setup.motors) {
            m.lowerStop = -32000;
            m.upperStop = 32000;
        }
        sim = std::make_unique<orvsim::VirtualArm>(setup);
        sim->start();
        jorvane::ArmOptions options;
        options.line = jorvane::LineAddress::device(sim->devicePath());
        options.configFile = config;
        arm = jorvane::Arm::open(options);
        // Whatever opening the arm put in the log is dropped, so the tests start from an empty
        // one.
        sim->clearLog();
    }

    int targetFrames() const {
        int n = 0;
        for (const auto& entry : sim->log()) {
            n += isTarget(entry.request);
        }
        return n;
    }

    jorvane_test::ScratchFolder scratch;
    std::string config;
    // Members are destroyed in reverse order, so arm goes before sim and still has its device
    // while it shuts down. Keep this order.
    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<jorvane::Arm> arm;
};

TEST_F(EnvelopeSession, RefusedTargetsSendNothingAndAcceptedOnesGoOutWhole) {
    const jorvane::motion::ArmDescription description =
        motiontest::sampleArm("orvane6W.cfg", motiontest::kTestLimits);
    std::mt19937 rng(17);
    jorvane::MoveOptions later;
    later.wait = false;
    int refused = 0;
    int accepted = 0;
    for (int n = 0; n < 300; ++n) {
        const std::vector<std::int32_t> target = motiontest::randomPosition(description, rng);
        const int before = targetFrames();
        try {
            arm->moveEncoders(target, later);
            ++accepted;
            // An accepted target sends one frame for each of the six motors; a smaller rise would
            // mean that the move went out in part.
            EXPECT_EQ(targetFrames(), before + 6) << "target " << n;
        } catch (const jorvane::safety::SafetyLimitException& e) {
            ++refused;
            EXPECT_EQ(targetFrames(), before) << "a refused target sent a frame: " << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("refused: ", 0), 0u) << e.what();
            EXPECT_EQ(e.errorNumber(), -71);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
    arm->hold();
}

TEST_F(EnvelopeSession, ASingleJointMoveIsCheckedWithTheOtherJointsWhereTheyStand) {
    const jorvane::motion::ArmDescription description =
        motiontest::sampleArm("orvane6W.cfg", motiontest::kTestLimits);
    // The test's own judge for choosing poses. The test holds only if it agrees, on the poses
    // chosen, with the envelope that the arm reads from its file.
    const jorvane::safety::Envelope local(safetytest::shapeOf(description, true),
                                          safetytest::workshop(530.0));
    // A clear position, and a shoulder angle from it that the rest of the arm
    // takes into a limit: only the whole pose tells.
    std::mt19937 rng(23);
    std::vector<std::int32_t> start;
    std::optional<std::int32_t> into;
    const jorvane::motion::EncoderRange range = description.encoderRanges[1];
    while (!into) {
        start = motiontest::randomPosition(description, rng);
        if (local.checkTarget(start.data())) {
            continue;
        }
        // Sweeps only the shoulder, in steps of 500 counts within its own encoder range, so a
        // check of that joint's range alone would let the chosen value through. If no step breaks
        // a suitable limit, the outer loop draws a new start.
        for (std::int32_t c = range.min; c <= range.max && !into; c += 500) {
            std::vector<std::int32_t> moved = start;
            moved[1] = c;
            const auto v = local.checkTarget(moved.data());
            if (v && v->limit != jorvane::safety::Limit::kSelfCollision) {
                into = c;
            }
        }
    }
    jorvane::MoveOptions later;
    later.wait = false;
    arm->moveEncoders(start, later);
    // Taken after the start move, whose own frames must not count against the refused one.
    const int before = targetFrames();
    EXPECT_THROW(arm->moveEncoder(1, *into, later), jorvane::safety::SafetyLimitException);
    EXPECT_EQ(targetFrames(), before);
    arm->hold();
}

}  // namespace
