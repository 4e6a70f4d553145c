// Drives an arm through an installed jorvane: the firmware query and the
// motor-kind probe, a joint move, and the tool point's pose before and after.
//
//   arm-consumer <device> <configuration file>
//
// Motor 0 turns the arm about the vertical axis, so the move must keep the
// tool point's height and distance from the axis and turn it by the joint's
// angle. Exits 0 when all of that holds.

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "jorvane/arm/ArmConnection.h"
#include "jorvane/common/Version.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMotor = 0;
constexpr int kCountsMoved = 2000;

bool check(bool condition, const char* what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    return condition;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <device> <configuration file>\n", argv[0]);
        return 2;
    }
    std::printf("jorvane %s\n", jorvane::kVersion);
    try {
        auto connection =
            jorvane::ArmConnection::open(jorvane::LineAddress::device(argv[1]), argv[2]);
        CArmControl& arm = connection->arm();
        std::int16_t version = 0;
        std::int16_t revision = 0;
        connection->protocol().getMasterFirmware(version, revision);
        std::printf("master firmware %d.%d, %d motors\n", version, revision, arm.motorCount());
        bool good = check(connection->firmwareAnswered(), "the master answered the firmware query");
        good &= check(arm.motorCount() == 5, "five motors from the configuration");

        std::array<double, 6> before{};
        arm.readPose(before);
        const std::int32_t start = arm.readMotorEncoder(kMotor, true);
        const std::int32_t target = start + kCountsMoved;
        arm.moveMotorToEncoder(kMotor, target, true, 100, 20000);
        const std::int32_t reached = arm.readMotorEncoder(kMotor, true);
        std::printf("motor %d: encoder %d, target %d, now %d\n", kMotor, start, target, reached);
        good &= check(std::abs(reached - target) < 100, "the joint move reached its target");

        std::array<double, 6> after{};
        arm.readPose(after);
        std::printf("pose before: %.1f %.1f %.1f, after: %.1f %.1f %.1f\n", before[0], before[1],
                    before[2], after[0], after[1], after[2]);
        const double radiusBefore = std::hypot(before[0], before[1]);
        const double radiusAfter = std::hypot(after[0], after[1]);
        good &= check(radiusBefore > 1.0 && std::abs(radiusAfter - radiusBefore) < 0.5 &&
                          std::abs(after[2] - before[2]) < 0.5,
                      "the turn kept the tool point's height and distance from the axis");
        const double countsPerTurn = arm.robotBase().motor(kMotor).encodersPerCycle();
        const double expected = 2 * kPi * (reached - start) / countsPerTurn;
        const double turned =
            std::remainder(std::atan2(after[1], after[0]) - std::atan2(before[1], before[0]),
                           2 * kPi);
        std::printf("turned %.2f degrees, joint moved %.2f degrees\n", turned * 180 / kPi,
                    expected * 180 / kPi);
        good &= check(std::abs(std::abs(turned) - std::abs(expected)) < 0.01,
                      "the tool point turned by the joint's angle");
        return good ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "arm-consumer: %s\n", e.what());
        return 1;
    }
}
