// Drives an arm through the library for the view's tests:
//
//   view_driver DEVICE CONFIG STEP...
//     calibrate            calibrates every motor
//     jog MOTOR DEGREES    moves one joint and waits until it stands
//     down MM              moves the tool point MM down (a Cartesian move)
//     rate SECONDS         full position reads for that long; prints "reads/s N"
//
// Prints "done" after the last step; exit status 1 with the message on failure.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/arm/ArmConnection.h"
#include "jorvane/robot/CMotBase.h"

namespace {

constexpr std::int32_t kJogTolerance = 20;
constexpr std::int32_t kMoveLimitMs = 60000;

void waitUntilStill(CArmControl& arm) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMoveLimitMs);
    while (std::chrono::steady_clock::now() < end) {
        arm.robotBase().readAllStatus();
        bool moving = false;
        for (int m = 0; m < arm.motorCount(); ++m) {
            moving = moving || arm.robotBase().motor(m).pvp().status == 152;
        }
        if (!moving) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the arm still moves after 60 s");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: view_driver DEVICE CONFIG STEP...\n");
        return 2;
    }
    try {
        auto connection = jorvane::ArmConnection::open(jorvane::LineAddress::device(argv[1]), argv[2]);
        CArmControl& arm = connection->arm();
        const std::vector<std::string> steps(argv + 3, argv + argc);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto number = [&]() {
                if (++i >= steps.size()) {
                    throw std::invalid_argument(steps[i - 1] + " needs a number");
                }
                return std::stod(steps[i]);
            };
            if (steps[i] == "calibrate") {
                arm.calibrateAllMotors();
            } else if (steps[i] == "jog") {
                const int motor = static_cast<int>(number());
                arm.moveMotorToDegrees(motor, number(), true, kJogTolerance, kMoveLimitMs);
                waitUntilStill(arm);
            } else if (steps[i] == "down") {
                const double by = number();
                std::array<double, 6> pose{};
                arm.readPose(pose);
                pose[2] -= by;
                arm.moveToPose(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5], true);
                waitUntilStill(arm);
            } else if (steps[i] == "rate") {
                const double seconds = number();
                const auto start = std::chrono::steady_clock::now();
                long reads = 0;
                while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
                    arm.readAllEncoders(true);
                    ++reads;
                }
                std::printf("reads/s %.1f\n", reads / seconds);
            } else {
                throw std::invalid_argument("unknown step '" + steps[i] + "'");
            }
            std::fflush(stdout);
        }
        std::printf("done\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "view_driver: %s\n", e.what());
        return 1;
    }
}
