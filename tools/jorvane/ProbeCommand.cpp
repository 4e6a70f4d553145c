// jorvane probe: is the arm there, and what answers on its bus?

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "NodeCommands.h"
#include "JsonNumbers.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/robot/COrvBase.h"
#include "jorvane/transport/CommandTable.h"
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
    // A failed read is a finding here and not an error. These exceptions become words, so one
    // silent node does not end the round; an exception of another type still goes up to the
    // caller.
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

// What every node of the bus answered to one read each.
struct NodeAnswers {
    std::int16_t version = 0;
    std::int16_t revision = 0;
    // status and position mean something only when answer is "answered"; they are copied after a
    // failed read too.
    struct Motor {
        int slaveId = 0;
        std::string answer;
        int status = 0;
        std::int32_t position = 0;
    };
    // As with a motor, readings count only when answer is "answered".
    struct Sensor {
        int id = 0;
        std::string answer;
        std::vector<std::int16_t> readings;
    };
    std::vector<Motor> motors;
    std::vector<Sensor> sensors;
};

// Serves both the configured arm and the scan without a configuration. Nodes are stored in the
// order asked, so an entry's place in the list is the motor's or controller's index.
NodeAnswers askEveryNode(COrvBase& base) {
    NodeAnswers nodes;
    // Not wrapped in ask: an exception here ends the probe instead of becoming one node's answer.
    base.getMasterFirmware(nodes.version, nodes.revision);
    for (int i = 0; i < base.motorCount(); ++i) {
        CMotBase& motor = base.motor(i);
        NodeAnswers::Motor m;
        m.slaveId = motor.slvID();
        // The read comes before the two copies below, which take what it left in the motor object.
        m.answer = ask([&motor] { motor.recvPVP(); });
        m.status = motor.pvp().status;
        m.position = motor.pvp().position;
        nodes.motors.push_back(m);
    }
    for (int i = 0; i < base.sensorControllerCount(); ++i) {
        CSctBase& sensor = base.sensorController(i);
        NodeAnswers::Sensor s;
        s.id = sensor.ctrlID();
        s.answer = ask([&sensor] { sensor.recvDAT(); });
        s.readings.assign(sensor.data().begin(), sensor.data().end());
        nodes.sensors.push_back(s);
    }
    return nodes;
}

// Without a configuration: slave IDs 1 to 6 and the samples' sensor
// controller, created without the motor-kind probe (it switches the motors off).
NodeAnswers scanWithoutConfig(CCplBase& protocol) {
    MotorGroup motors;
    // count must agree with the number of slave IDs that the loop adds, here 1 to 6.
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
    // This base lives only until the function returns, so askEveryNode hands back copies, the
    // sensor readings included, and no references into it.
    COrvBase base;
    base.createWithoutProbe(GeneralDescription{}, motors, sensors, EffectorDescription{}, protocol);
    return askEveryNode(base);
}

// A configured motor that does not answer, said plainly: "" when all did.
std::string missingMotors(const NodeAnswers& nodes, const std::string& config) {
    // Anything but "answered" counts as missing here, so a refusal or a bad CRC is listed as well.
    // With five motors of which 1 and 4 are silent, the text becomes "motor 1 (slave 2), motor 4
    // (slave 5)" if their slave IDs are 2 and 5, and the count is 3. An empty list of motors gives
    // "".
    std::string text;
    int answered = 0;
    for (std::size_t i = 0; i < nodes.motors.size(); ++i) {
        if (nodes.motors[i].answer == "answered") {
            ++answered;
            continue;
        }
        text += (text.empty() ? "" : ", ") + ("motor " + std::to_string(i) + " (slave " +
                                              std::to_string(nodes.motors[i].slaveId) + ")");
    }
    if (text.empty()) {
        return "";
    }
    return config + " lists " + std::to_string(nodes.motors.size()) + " motors and " +
           std::to_string(answered) + " of them answer: " + text +
           " did not (is the arm powered, the bus cabled, the configuration this arm's?)";
}

int probe(const CommonOptions& options) {
    // Refused before the line is opened, because a running service holds it.
    refuseNode(options, "probe");
    Connection line(options);
    NodeAnswers nodes;
    bool firmwareAnswered = false;
    // Stays null without --config, and the rest of the function relies on that: it decides whether
    // degrees can be given, what the heading says and whether silent nodes affect the exit status.
    std::unique_ptr<ConfiguredArm> configured;
    if (options.configGiven) {
        configured = std::make_unique<ConfiguredArm>(options.config);
        jorvane::Arm& arm = line.open(*configured, false);
        firmwareAnswered = arm.firmwareAnswered();
        // The answers come back by value, so nothing of the arm's inner objects is used outside
        // withArm.
        nodes = arm.withArm([](CArmControl& a) { return askEveryNode(a.robotBase()); });
    } else {
        jorvane::ArmConnection& c = line.openLine();
        firmwareAnswered = c.firmwareAnswered();
        nodes = scanWithoutConfig(c.protocol());
    }
    // Version and revision can settle the length only if the master gave a firmware answer.
    // Otherwise the command table's own length for 'X' is used.
    const int statusDumpLength = firmwareAnswered
                                     ? jorvane::statusDumpLength(nodes.version, nodes.revision)
                                     : jorvane::commandLengthOf('X').answer;
    const std::int16_t version = nodes.version;
    const std::int16_t revision = nodes.revision;

    // Both outputs are made from this one object, so the table and the JSON cannot disagree. The
    // ordered kind keeps the keys in the order they are set here.
    nlohmann::ordered_json result;
    result["device"] = devicePathOf(options);
    result["baudRate"] = jorvane::kArmLine.baudRate;
    result["firmware"] = {{"answered", firmwareAnswered},
                          {"version", version},
                          {"revision", revision},
                          {"statusDumpLength", statusDumpLength}};
    // Only the motor-kind probe tells, and it switches every motor off.
    result["motorKind"] = nullptr;
    // Both branches are spelled as json because a conditional expression needs one common type.
    result["config"] = configured ? nlohmann::json(configured->file()) : nlohmann::json(nullptr);
    result["motors"] = nlohmann::json::array();
    for (std::size_t i = 0; i < nodes.motors.size(); ++i) {
        const NodeAnswers::Motor& motor = nodes.motors[i];
        nlohmann::ordered_json m{{"index", i},
                                 {"slaveId", motor.slaveId},
                                 {"answer", motor.answer}};
        // The keys for status and position exist only for a motor that answered, so a reader must
        // look at "answer" first.
        if (motor.answer == "answered") {
            m["status"] = motor.status;
            m["statusText"] = statusText(motor.status);
            m["position"] = motor.position;
            // Counts become degrees only through a configured geometry; without one the key is
            // present but null.
            m["degrees"] = configured
                               ? degreesJson(configured->geometry().degrees(static_cast<int>(i),
                                                                            motor.position))
                               : nlohmann::json(nullptr);
        }
        result["motors"].push_back(m);
    }
    // Starts as true, so an arm without sensor controllers is not counted as failed; a single one
    // that does not answer makes it false.
    bool sensorsAnswered = true;
    result["sensorControllers"] = nlohmann::json::array();
    for (std::size_t i = 0; i < nodes.sensors.size(); ++i) {
        const NodeAnswers::Sensor& sensor = nodes.sensors[i];
        nlohmann::ordered_json s{{"index", i}, {"id", sensor.id}, {"answer", sensor.answer}};
        if (sensor.answer == "answered") {
            s["readings"] = sensor.readings;
        } else {
            sensorsAnswered = false;
        }
        result["sensorControllers"].push_back(s);
    }

    if (options.json) {
        std::printf("%s\n", result.dump(2).c_str());
    } else {
        std::printf("line        %s at %d bit/s\n", devicePathOf(options).c_str(),
                    jorvane::kArmLine.baudRate);
        if (firmwareAnswered) {
            std::printf("firmware    version %d revision %d ('X' answers %d bytes)\n", version,
                        revision, statusDumpLength);
        } else {
            std::printf(
                "firmware    the master's answer was not a firmware answer ('X' answers %d "
                "bytes)\n",
                statusDumpLength);
        }
        std::printf("motor kind  not probed (its probe, 'A' 0 0, would switch every motor off)\n");
        // The joined string is a temporary that lives until the printf call is over, so its
        // c_str() stays valid for the call.
        std::printf("motors      %s\n", configured
                                            ? ("as " + configured->file() + " lists them").c_str()
                                            : "slave IDs 1 to 6 (no --config given)");
        std::printf("  motor  slave  answer     status          position  degrees\n");
        for (const auto& m : result["motors"]) {
            std::string status = "-";
            std::string position = "-";
            std::string degrees = "-";
            // The same test as when the object was filled. m is const here, and reading an absent
            // key of a const json object is undefined, so the lookups must stay behind it.
            if (m["answer"] == "answered") {
                status = std::to_string(m["status"].get<int>()) + " " +
                         m["statusText"].get<std::string>();
                position = std::to_string(m["position"].get<int>());
                // Without a configuration the value is null and the dash stays; get<double>()
                // would throw on it.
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
    if (!configured) {
        return kExitDone;
    }
    const std::string missing = missingMotors(nodes, configured->file());
    // Goes to standard error, so that standard output stays pure JSON with --json.
    if (!missing.empty()) {
        std::fprintf(stderr, "jorvane: %s\n", missing.c_str());
    }
    // Success needs every configured motor and every sensor controller. If all motors answer but
    // one controller gives "no answer", the status is kExitArmFailed, with the reason in the
    // printed result only.
    return missing.empty() && sensorsAnswered ? kExitDone : kExitArmFailed;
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
        // The callback cannot return a status, so it leaves it in options, which is held by
        // reference and must outlive the parsing.
        options.exitCode = runGuarded(options, [&options] { return probe(options); });
    });
}

}  // namespace jorvane_tool
