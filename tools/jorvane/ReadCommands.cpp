// sensors and positions: what the arm reads now.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "JsonNumbers.h"
#include "jorvane/arm/CArmControl.h"

namespace jorvane_tool {

namespace {

int sensors(const CommonOptions& options) {
    Connection line(options);
    const ConfiguredArm configured(options.config);
    COrvBase& base = line.openArm(configured).arm().robotBase();
    nlohmann::ordered_json result = nlohmann::json::array();
    for (int i = 0; i < base.sensorControllerCount(); ++i) {
        CSctBase& c = base.sensorController(i);
        c.recvDAT();
        result.push_back(
            nlohmann::ordered_json{{"index", i}, {"id", c.ctrlID()}, {"readings", c.data()}});
    }
    if (options.json) {
        std::printf("%s\n", result.dump(2).c_str());
        return kExitDone;
    }
    if (result.empty()) {
        std::printf("the configuration has no sensor controller\n");
    }
    for (const auto& c : result) {
        std::printf("sensor controller %d (ID %d):", c["index"].get<int>(), c["id"].get<int>());
        const auto& readings = c["readings"];
        for (std::size_t r = 0; r < readings.size(); ++r) {
            std::printf("%s %d", r == 8 ? " |" : "", readings[r].get<int>());
        }
        std::printf("\n");
    }
    return kExitDone;
}

int positions(const CommonOptions& options) {
    Connection line(options);
    const ConfiguredArm configured(options.config);
    CArmControl& arm = line.openArm(configured).arm();
    const std::vector<std::int32_t> encoders = arm.readAllEncoders(true);
    nlohmann::ordered_json result{{"motors", nlohmann::json::array()}};
    for (int i = 0; i < arm.motorCount(); ++i) {
        const CMotBase& motor = arm.robotBase().motor(i);
        const std::int32_t position = encoders[static_cast<std::size_t>(i)];
        result["motors"].push_back(
            nlohmann::ordered_json{{"index", i},
                                   {"slaveId", motor.slvID()},
                                   {"position", position},
                                   {"degrees", degreesJson(degreesOf(motor, position))}});
    }
    if (arm.gripperIsPresent() && arm.motorCount() > 0) {
        result["gripper"] = {{"position", encoders.back()},
                             {"open", arm.gripperOpenEncoders()},
                             {"closed", arm.gripperCloseEncoders()}};
    } else {
        result["gripper"] = nullptr;
    }
    if (options.json) {
        std::printf("%s\n", result.dump(2).c_str());
        return kExitDone;
    }
    std::printf("motor  slave  position  degrees\n");
    for (const auto& m : result["motors"]) {
        std::printf("%-5d  %-5d  %8d  %7s\n", m["index"].get<int>(), m["slaveId"].get<int>(),
                    m["position"].get<int>(), degreesText(m["degrees"].get<double>()).c_str());
    }
    if (!result["gripper"].is_null()) {
        std::printf("gripper: position %d (open %d, closed %d)\n",
                    result["gripper"]["position"].get<int>(), arm.gripperOpenEncoders(),
                    arm.gripperCloseEncoders());
    }
    return kExitDone;
}

}  // namespace

void addSensorsCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* command = app.add_subcommand("sensors", "Read every sensor controller's values.");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    addJsonFlag(*command, options);
    command->callback([&options] {
        options.exitCode = runGuarded(options, [&options] { return sensors(options); });
    });
}

void addPositionsCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* command =
        app.add_subcommand("positions",
                           "Read every motor's position (counts and degrees) and the gripper's.");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    addJsonFlag(*command, options);
    command->callback([&options] {
        options.exitCode = runGuarded(options, [&options] { return positions(options); });
    });
}

}  // namespace jorvane_tool
