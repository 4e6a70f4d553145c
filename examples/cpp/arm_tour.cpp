// A short tour of the arm from C++: open it, calibrate it, move one joint and
// read where the tool point is. Ctrl-C ends any wait and holds the motors.
//
//   arm_tour <port 0-9 | device path> <configuration file>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "jorvane/arm/ArmConnection.h"
#include "jorvane/common/Exception.h"

namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted = true; }

jorvane::LineAddress lineAddress(const std::string& where) {
    if (where.size() == 1 && where[0] >= '0' && where[0] <= '9') {
        return jorvane::LineAddress::port(where[0] - '0');
    }
    return jorvane::LineAddress::device(where);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <port 0-9 | device path> <configuration file>\n", argv[0]);
        return 2;
    }
    std::signal(SIGINT, onInterrupt);
    try {
        const jorvane::LineAddress where = lineAddress(argv[1]);
        std::unique_ptr<jorvane::ArmConnection> connection =
            jorvane::ArmConnection::open(where, argv[2]);
        CArmControl& arm = connection->arm();
        arm.setCancelCheck([] { return interrupted.load(); });
        std::printf("arm with %d motors on %s\n", arm.motorCount(), where.describe().c_str());

        try {
            arm.calibrateAllMotors();
            // Joint 1 to 60 degrees, within 100 counts, in at most 20 s.
            arm.moveMotorToDegrees(1, 60.0, true, 100, 20000);
        } catch (const WaitCancelledException&) {
            arm.holdAllMotors();
            std::fprintf(stderr, "interrupted: motors held\n");
            return 130;
        }

        std::array<double, 6> pose{};
        arm.readPose(pose);
        std::printf("pose: x=%.1f y=%.1f z=%.1f phi=%.3f theta=%.3f psi=%.3f\n", pose[0], pose[1],
                    pose[2], pose[3], pose[4], pose[5]);
        return 0;
    } catch (const LineFailureException& e) {
        std::fprintf(stderr, "the line failed: %s\n", e.what());
    } catch (const Exception& e) {
        std::fprintf(stderr, "error %d: %s\n", e.errorNumber(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
