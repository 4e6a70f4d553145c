#pragma once

// The library's arm over the real protocol and serial device, opened the
// public way (ArmConnection), against the virtual arm on a pty.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jorvane/arm/ArmConnection.h"
#include "sim/VirtualArm.h"

namespace jorvane_test {

class VirtualArmFixture {
public:
    // Stops beyond every configured range: a motor never stalls short of a
    // target the library accepts.
    static void openAllStops(orvsim::Setup& setup) {
        for (orvsim::MotorSetup& m : setup.motors) {
            m.lowerStop = -32000;
            m.upperStop = 32000;
        }
    }

    // Starts the virtual arm and opens the line to it; no arm yet.
    void startVirtualArm(orvsim::Setup setup) {
        sim = std::make_unique<orvsim::VirtualArm>(std::move(setup));
        sim->start();
        connection =
            jorvane::ArmConnection::openLine(jorvane::LineAddress::device(sim->devicePath()));
        ASSERT_TRUE(connection->firmwareAnswered());
    }

    // The arm from a configuration file, over the line.
    void createArm(const std::string& configFile) { connection->createArm(configFile); }

    CArmControl& arm() const { return connection->arm(); }

    // Every frame the virtual arm has logged, in order.
    std::vector<std::vector<std::uint8_t>> requests() const {
        std::vector<std::vector<std::uint8_t>> all;
        for (const orvsim::LogEntry& entry : sim->log()) {
            all.push_back(entry.request);
        }
        return all;
    }

    // Torn down in this order: the connection (arm, protocol, device), then
    // the arm's peer.
    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<jorvane::ArmConnection> connection;
};

}  // namespace jorvane_test
