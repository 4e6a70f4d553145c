// A client of the service in a process of its own, for the tests that kill
// one: moves one motor through the service and waits for the end.
//
//   remote-mover DOMAIN NODE MOTOR COUNTS
//
// Prints "accepted" once the motion runs, then its outcome.

#include <chrono>
#include <exception>
#include <iostream>
#include <string>

#include "RemoteArm.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: remote-mover DOMAIN NODE MOTOR COUNTS\n";
        return 2;
    }
    try {
        jorvane::client::ConnectOptions options;
        options.domain = std::stoi(argv[1]);
        options.node = argv[2];
        options.clientName = "remote-mover";
        options.timeout = std::chrono::seconds(20);
        auto arm = jorvane::client::RemoteArm::connect(options);
        jorvane::MoveOptions move;
        move.wait = false;
        const jorvane::client::RemoteMotion motion =
            arm->moveEncoder(std::stoi(argv[3]), std::stoi(argv[4]), move);
        std::cout << "accepted" << std::endl;
        motion.wait(std::chrono::seconds(120));
        std::cout << jorvane::outcomeName(motion.outcome()) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "remote-mover: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
