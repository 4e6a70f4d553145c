// jorvane probe: is the arm there, and what answers on its bus?

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "NodeCommands.h"
#include "JsonNumbers.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/transport/ArmLine.h"

namespace jorvane_tool {

namespace {

// Without a configuration: the slave IDs an arm has at most, and the sensor
// controller of the sample configurations.
constexpr int kMaxSlaveId = 6;
constexpr std::uint8_t kSampleSensorId = 15;
constexpr std::int16_t kSampleSensorValues = 16;

// One node's answer to its read: "answered", "refused" or "no answer".
std::string ask(const std::function<void()>& read) {
    try {
        read();
        return "answered";
    } catch (const ParameterReadingException&) {
        return "refused";
    } catch (const ReadNotCompleteException&) {
        return "no answer";
    } catch (const WrongCRCException&) {
        return "bad CRC";
    }
}

CArmControl& armWithoutConfig(std::unique_ptr<CArmControl>& arm, CCplBase& protocol) {
    MotorGroup motors;
    motors.count = kMaxSlaveId;
    for (int id = 1; id <= kMaxSlaveId; ++id) {
        motors.slaveIds.push_back(static_cast<std::uint8_t>(id));
    }
    SensorControllerGroup sensors;
    sensors.count = 1;
    SensorControllerDescription sensor;
    sensor.ctrlID = kSampleSensorId;
    sensor.sens_res = 8;
    sensor.sens_count = kSampleSensorValues;
    sensors.descriptions.push_back(sensor);
    arm = std::make_unique<CArmControl>();
    arm->createFromDescriptions(GeneralDescription{}, motors, sensors, EffectorDescription{},
                                protocol);
    return *arm;
}

int probe(const CommonOptions& options) {
    refuseNode(options, "probe");
    Connection line(options);
    std::unique_ptr<CArmControl> scanArm;
    CArmControl* arm = nullptr;
    if (options.configGiven) {
        const ConfiguredArm configured(options.config);
        arm = &line.openArm(configured).arm();
    } else {
        jorvane::ArmConnection& c = line.openLine();
        arm = &armWithoutConfig(scanArm, c.protocol());
    }
    jorvane::ArmConnection& c = line.connection();
    std::int16_t version = 0;
    std::int16_t revision = 0;
    c.protocol().getMasterFirmware(version, revision);
    COrvBase& base = arm->robotBase();
    const bool nmp = base.motorCount() > 0 && base.motor(0).nmp();

    nlohmann::ordered_json result;
    result["device"] = devicePathOf(options);
    result["baudRate"] = jorvane::kArmLine.baudRate;
    result["firmware"] = {{"answered", c.firmwareAnswered()},
                          {"version", version},
                          {"revision", revision},
                          {"statusDumpLength", c.protocol().answerLength('X')}};
    result["motorKind"] = nmp ? "nmp" : "classic";
    result["config"] =
        options.configGiven ? nlohmann::json(options.config) : nlohmann::json(nullptr);
    bool allAnswered = true;
    result["motors"] = nlohmann::json::array();
    for (int i = 0; i < base.motorCount(); ++i) {
        CMotBase& motor = base.motor(i);
        const std::string answer = ask([&motor] { motor.recvPVP(); });
        nlohmann::ordered_json m{{"index", i}, {"slaveId", motor.slvID()}, {"answer", answer}};
        if (answer == "answered") {
            m["status"] = motor.pvp().status;
            m["statusText"] = statusText(motor.pvp().status);
            m["position"] = motor.pvp().position;
            m["degrees"] = options.configGiven ? degreesJson(degreesOf(motor, motor.pvp().position))
                                               : nlohmann::json(nullptr);
        } else {
            allAnswered = false;
        }
        result["motors"].push_back(m);
    }
    result["sensorControllers"] = nlohmann::json::array();
    for (int i = 0; i < base.sensorControllerCount(); ++i) {
        CSctBase& sensor = base.sensorController(i);
        const std::string answer = ask([&sensor] { sensor.recvDAT(); });
        nlohmann::ordered_json s{{"index", i}, {"id", sensor.ctrlID()}, {"answer", answer}};
        if (answer == "answered") {
            s["readings"] = sensor.data();
        } else {
            allAnswered = false;
        }
        result["sensorControllers"].push_back(s);
    }

    if (options.json) {
        std::printf("%s\n", result.dump(2).c_str());
    } else {
        std::printf("line        %s at %d bit/s\n", devicePathOf(options).c_str(),
                    jorvane::kArmLine.baudRate);
        if (c.firmwareAnswered()) {
            std::printf("firmware    version %d revision %d ('X' answers %d bytes)\n", version,
                        revision, c.protocol().answerLength('X'));
        } else {
            std::printf(
                "firmware    the master's answer was not a firmware answer ('X' answers %d "
                "bytes)\n",
                c.protocol().answerLength('X'));
        }
        std::printf("motor kind  %s\n", nmp ? "nmp (answers the motor-kind probe)"
                                            : "classic (silent to the motor-kind probe)");
        std::printf("motors      %s\n", options.configGiven
                                            ? ("as " + options.config + " lists them").c_str()
                                            : "slave IDs 1 to 6 (no --config given)");
        std::printf("  motor  slave  answer     status          position  degrees\n");
        for (const auto& m : result["motors"]) {
            std::string status = "-";
            std::string position = "-";
            std::string degrees = "-";
            if (m["answer"] == "answered") {
                status = std::to_string(m["status"].get<int>()) + " " +
                         m["statusText"].get<std::string>();
                position = std::to_string(m["position"].get<int>());
                if (!m["degrees"].is_null()) {
                    degrees = degreesText(m["degrees"].get<double>());
                }
            }
            std::printf("  %-5d  %-5d  %-9s  %-14s  %8s  %7s\n", m["index"].get<int>(),
                        m["slaveId"].get<int>(), m["answer"].get<std::string>().c_str(),
                        status.c_str(), position.c_str(), degrees.c_str());
        }
        std::printf("sensor controllers\n");
        std::printf("  index  id     answer     readings\n");
        for (const auto& s : result["sensorControllers"]) {
            std::string readings;
            if (s["answer"] == "answered") {
                for (const auto& v : s["readings"]) {
                    readings += (readings.empty() ? "" : " ") + std::to_string(v.get<int>());
                }
            }
            std::printf("  %-5d  %-5d  %-9s  %s\n", s["index"].get<int>(), s["id"].get<int>(),
                        s["answer"].get<std::string>().c_str(), readings.c_str());
        }
    }
    // Without a configuration, silent IDs are what the scan is for.
    return options.configGiven && !allAnswered ? kExitArmFailed : kExitDone;
}

}  // namespace

void addProbeCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* command = app.add_subcommand(
        "probe",
        "Is the arm there? Master firmware, motor kind, and every motor and sensor controller: "
        "whether it answers, its status and position. Without --config, slave IDs 1 to 6 and "
        "sensor controller 15.");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    addJsonFlag(*command, options);
    command->callback([&options] {
        options.exitCode = runGuarded(options, [&options] { return probe(options); });
    });
}

}  // namespace jorvane_tool
