#pragma once

// The virtual arm on a line paced like a real one and the library connected
// to it: the line whose exchange rate the view must leave alone.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "jorvane/arm/ArmConnection.h"
#include "sim/ConfigSetup.h"
#include "sim/VirtualArm.h"
#include "view/ArmGeometry.h"

namespace jorvane_test {

class ArmLine {
public:
    explicit ArmLine(const std::string& config) {
        orvsim::Setup setup;
        orvsim::applyConfig(config, setup);
        setup.linePacing = true;  // the line's own byte rate, as a real arm answers
        sim = std::make_unique<orvsim::VirtualArm>(setup);
        sim->start();
        connection =
            jorvane::ArmConnection::open(jorvane::LineAddress::device(sim->devicePath()), config);
        geometry = jorvane::view::geometryOfArm(connection->arm());
    }

    // Full position reads per second over the phase, afterRead called after each.
    double exchangesPerSecond(std::chrono::milliseconds phase,
                              const std::function<void()>& afterRead = {}) {
        using Clock = std::chrono::steady_clock;
        CArmControl& arm = connection->arm();
        const auto start = Clock::now();
        long reads = 0;
        while (Clock::now() - start < phase) {
            arm.readAllEncoders(true);
            if (afterRead) {
                afterRead();
            }
            ++reads;
        }
        return reads / std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<jorvane::ArmConnection> connection;
    jorvane::view::ArmGeometry geometry;
};

}  // namespace jorvane_test
