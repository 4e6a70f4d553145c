// The arm object's public operations given what a careless caller might pass:
// NaN and infinities, the extreme ints, indices off the arm, short lists.
// Each is refused with its exception and no motor receives anything; a
// double that is not finite must never reach a conversion to an integer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoSolutionException.h"
#include "support/VirtualArmFixture.h"

namespace {

using namespace std::chrono_literals;

// NaN compares false with every bound, so a test such as x < min || x > max lets it through; the
// calls below must refuse it by a finiteness check of their own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
// The lowest 32-bit int has no positive counterpart: negating -2147483648 overflows, which is what
// the move back by this amount probes.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// Each value selects one EXPECT_THROW in the test's switch. The switch has no default, so a value
// added here without its own branch would leave the call unmade and let the case pass.
enum class Refusal { kInvalidArgument, kOutOfRange, kMotorOutOfRange, kNoSolution };

// What may reach the arm before the refusal.
enum class Sent {
    kNothing,
    kReadsOnly,  // position reads, never a target, limit or parameter
};

// One row of the table, filled by position, so the order of the fields matters to every
// initialiser below.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char* name;
    std::function<void(CArmControl&)> call;
    Refusal refusal;
    Sent sent;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would dump the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Judges a frame by its first byte alone. An empty frame is tested first, to keep request[0]
// valid, and counts as no read.
bool isRead(const std::vector<std::uint8_t>& request) {
    return !request.empty() && (request[0] == 'D' || request[0] == 'N');
}

// All cases share one virtual arm, started once for the suite. That works because a refused call
// leaves the arm where it stood; a row whose call succeeded could disturb the rows after it.
class HostileArguments : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        orvsim::Setup setup = orvsim::Setup::arm(5);
        // Must come before the virtual arm is started from this setup.
        jorvane_test::VirtualArmFixture::openAllStops(setup);
        line = std::make_unique<jorvane_test::VirtualArmFixture>();
        line->startVirtualArm(setup);
        line->createArm(JORVANE_SAMPLE_CONFIG);
        // In the middle of every range, so that a sound target would be accepted.
        CArmControl& arm = line->arm();
        for (int i = 0; i < arm.motorCount(); ++i) {
            const CMotBase& m = arm.robotBase().motor(i);
            // Sets the simulated position directly, without a command. Limits of -1000 and 3000,
            // for instance, would put the motor at 1000.
            line->sim->setEncoderPosition(i, (m.encoderMin() + m.encoderMax()) / 2);
        }
    }

    // Ends the arm with the suite instead of leaving it to static destruction after main.
    static void TearDownTestSuite() { line.reset(); }

    static std::unique_ptr<jorvane_test::VirtualArmFixture> line;
};

std::unique_ptr<jorvane_test::VirtualArmFixture> HostileArguments::line;

TEST_P(HostileArguments, AreRefusedWithoutCommandingAMotor) {
    const Case& c = GetParam();
    // If the suite's setup failed there is no arm to call; stopping here avoids using a missing
    // connection.
    ASSERT_TRUE(line->connection && line->connection->hasArm());
    CArmControl& arm = line->arm();
    // Drops the frames of the setup and of earlier cases, so whatever the log holds afterwards
    // came from this call.
    line->sim->clearLog();
    // EXPECT_THROW needs its exception type at compile time, hence a branch per type. It also
    // accepts derived types, and a failure doesn't end the test, so the log is still checked.
    switch (c.refusal) {
        case Refusal::kInvalidArgument:
            EXPECT_THROW(c.call(arm), std::invalid_argument);
            break;
        case Refusal::kOutOfRange:
            EXPECT_THROW(c.call(arm), std::out_of_range);
            break;
        case Refusal::kMotorOutOfRange:
            EXPECT_THROW(c.call(arm), MotorOutOfRangeException);
            break;
        case Refusal::kNoSolution:
            EXPECT_THROW(c.call(arm), ZVK::NoSolutionException);
            break;
    }
    // A frame sent during the call is in the log once the call has returned.
    for (const orvsim::LogEntry& entry : line->sim->log()) {
        // With kNothing the first operand is false and any frame fails, even a read. With
        // kReadsOnly a 'D' or 'N' frame passes, while a 'C' frame fails.
        EXPECT_TRUE(c.sent == Sent::kReadsOnly && isRead(entry.request))
            << "sent " << orvsim::describeLogEntry(entry);
    }
}

// Five entries match the five motors, so the values and not the length are at fault. At namespace
// scope the captureless lambda can use it.
const std::vector<std::int32_t> kAllTooFar(5, kIntMax);

// Moves relative to the present position may read it before refusing, hence kReadsOnly for the
// encoder steps; an infinite angle step must fail before even that read.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileArguments,
    ::testing::Values(
        Case{"AngleNaN", [](CArmControl& a) { a.moveMotorToAngle(0, kNaN, false, 0); },
             Refusal::kInvalidArgument, Sent::kNothing},
        Case{"AngleInfinite", [](CArmControl& a) { a.moveMotorToAngle(1, -kInf, true, 100); },
             Refusal::kInvalidArgument, Sent::kNothing},
        Case{"DegreesNaN", [](CArmControl& a) { a.moveMotorToDegrees(2, kNaN, true, 100, 100); },
             Refusal::kInvalidArgument, Sent::kNothing},
        Case{"ByAngleInfinite", [](CArmControl& a) { a.moveMotorByAngle(0, kInf, false, 0); },
             Refusal::kInvalidArgument, Sent::kNothing},
        Case{"StoredTargetDegreesNaN", [](CArmControl& a) { a.setMotorTargetDegrees(0, kNaN); },
             Refusal::kInvalidArgument, Sent::kNothing},
        // Finite, but far beyond any encoder: the conversion saturates and the range refuses.
        Case{"AngleHuge", [](CArmControl& a) { a.moveMotorToAngle(0, 1e300, false, 0); },
             Refusal::kMotorOutOfRange, Sent::kNothing},
        Case{"DegreesHugeNegative",
             [](CArmControl& a) { a.moveMotorToDegrees(3, -1e300, false, 100, 0); },
             Refusal::kMotorOutOfRange, Sent::kNothing},
        Case{"EncoderIntMax",
             [](CArmControl& a) { a.moveMotorToEncoder(0, kIntMax, false, 100, 0); },
             Refusal::kMotorOutOfRange, Sent::kNothing},
        Case{"EncoderIntMin",
             [](CArmControl& a) { a.moveMotorToEncoder(4, kIntMin, false, 100, 0); },
             Refusal::kMotorOutOfRange, Sent::kNothing},
        Case{"ByEncoderIntMax", [](CArmControl& a) { a.moveMotorBy(0, kIntMax, false, 0); },
             Refusal::kMotorOutOfRange, Sent::kReadsOnly},
        Case{"ByEncoderIntMin", [](CArmControl& a) { a.moveMotorBy(0, kIntMin, false, 0); },
             Refusal::kMotorOutOfRange, Sent::kReadsOnly},
        Case{"BackByEncoderIntMin",
             [](CArmControl& a) { a.moveMotorBackByEncoder(1, kIntMin, false, 100, 0); },
             Refusal::kMotorOutOfRange, Sent::kReadsOnly},
        Case{"AllMotorsTooFar",
             [](CArmControl& a) { a.moveAllMotorsToEncoders(kAllTooFar, true, 0); },
             Refusal::kMotorOutOfRange, Sent::kNothing},
        Case{"MotorIndexIntMax",
             [](CArmControl& a) { a.moveMotorToEncoder(kIntMax, 0, false, 100, 0); },
             Refusal::kOutOfRange, Sent::kNothing},
        Case{"MotorIndexNegative", [](CArmControl& a) { a.readMotorEncoder(-1, true); },
             Refusal::kOutOfRange, Sent::kNothing},
        Case{"MotorIndexPastTheEnd", [](CArmControl& a) { a.holdMotor(5); }, Refusal::kOutOfRange,
             Sent::kNothing},
        Case{"SynchronisedShortList",
             [](CArmControl& a) {
                 // Two entries for five motors, refused with the same exception as a bad motor
                 // index.
                 a.moveAllMotorsSynchronised({0, 0}, 40, 2, 100);
             },
             Refusal::kOutOfRange, Sent::kNothing},
        Case{"TooManyLValues",
             [](CArmControl& a) { a.sendMotorL(0, 1, 2, std::vector<std::int16_t>(17, 0)); },
             Refusal::kInvalidArgument, Sent::kNothing},
        Case{"PoseShort",
             [](CArmControl& a) {
                 // Naming the vector type selects the list overload; three finite numbers leave
                 // the length as the fault.
                 a.moveToPose(std::vector<double>{300, 0, 150}, false);
             },
             Refusal::kInvalidArgument, Sent::kNothing},
        Case{"PoseNaN", [](CArmControl& a) { a.moveToPose(kNaN, 0, 150, 0, 0, 0, false); },
             Refusal::kInvalidArgument, Sent::kNothing},
        Case{"PoseInfinite", [](CArmControl& a) { a.moveToPose(300, kInf, 150, 0, 0, 0, true); },
             Refusal::kInvalidArgument, Sent::kNothing},
        Case{"PoseHuge", [](CArmControl& a) { a.moveToPose(1e308, -1e308, 1e308, 0, 0, 0, true); },
             Refusal::kNoSolution, Sent::kReadsOnly},
        Case{"InverseFromShortPresent",
             [](CArmControl& a) {
                 // Room for all five motors, so the output is not what is refused; the two present
                 // positions passed below are too few.
                 std::vector<std::int32_t> out(5, 0);
                 a.computeInverseFrom(300, 0, 150, 0, 0, 0, out.begin(), {0, 0});
             },
             Refusal::kInvalidArgument, Sent::kNothing}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
