/*
 * Fixes what the arm service and its clients exchange over DDS: topic names, QoS, errors, time
 * limits, named steps and the JSON description of the arm. Much of it comes in pairs that must
 * stay in step, such as currentWireError with throwWireError and descriptionJson with
 * descriptionFromJson. An exception on one side becomes a kind, a number and a message, and is
 * thrown on the other as the class that fits the kind. joinDomain has to run before the process
 * makes its first participant in a domain, or its loopback settings do not apply.
 */
#include "ServiceProtocol.h"

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace jorvane::service {

namespace {

// History depths: with keep last, the oldest sample of an instance gives way once this many are
// held, even with reliable delivery.
constexpr std::int32_t kKeepAnswers = 64;
constexpr std::int32_t kKeepLineChunks = 256;

// The library's classes that carry no message of their own beyond their name.
[[noreturn]] void throwFixed(const std::string& kind) {
    // Expects one of the seven kinds that throwWireError passes on. Another would end up as
    // WrongCRCException, so a new kind needs a branch here as well as an entry there.
    if (kind == "out_of_range") {
        throw MotorOutOfRangeException();
    }
    if (kind == "no_solution") {
        throw ZVK::NoSolutionException();
    }
    if (kind == "motor_timeout") {
        throw MotorTimeoutException();
    }
    if (kind == "motor_crash") {
        throw MotorCrashException();
    }
    if (kind == "motor_stalled") {
        throw MotorStalledException();
    }
    if (kind == "wait_cancelled") {
        throw WaitCancelledException();
    }
    throw WrongCRCException();  // "bad_crc", the last of them
}

// A silent arm and a line that failed otherwise, with the service's words.
class RemoteSilentLine : public ReadWriteNotCompleteException {
public:
    // Carries the service's message and number. Handlers for ReadWriteNotCompleteException still
    // catch it, and kindOf maps it back to "line_silent".
    RemoteSilentLine(const std::string& message, std::int32_t number)
        : ReadWriteNotCompleteException(message, number) {}
};
class RemoteLineFailure : public LineFailureException {
public:
    RemoteLineFailure(const std::string& message, std::int32_t number)
        : LineFailureException(message, number) {}
};

// The first match wins, so a class derived from another in this list must be tested before its
// base. throwWireError reads these names; a class without one travels as "error" and arrives as a
// plain Exception.
const char* kindOf(const Exception& e) {
    if (dynamic_cast<const ZVK::NoSolutionException*>(&e)) {
        return "no_solution";
    }
    if (dynamic_cast<const ZVK::NoKinematicsModelException*>(&e)) {
        return "no_model";
    }
    if (dynamic_cast<const MotorOutOfRangeException*>(&e)) {
        return "out_of_range";
    }
    if (dynamic_cast<const MotorTimeoutException*>(&e)) {
        return "motor_timeout";
    }
    if (dynamic_cast<const MotorCrashException*>(&e)) {
        return "motor_crash";
    }
    if (dynamic_cast<const MotorStalledException*>(&e)) {
        return "motor_stalled";
    }
    if (dynamic_cast<const WaitCancelledException*>(&e)) {
        return "wait_cancelled";
    }
    if (dynamic_cast<const WrongCRCException*>(&e)) {
        return "bad_crc";
    }
    if (dynamic_cast<const ReadWriteNotCompleteException*>(&e)) {
        return "line_silent";
    }
    if (dynamic_cast<const LineFailureException*>(&e)) {
        return "line";
    }
    if (dynamic_cast<const ServiceRefusedException*>(&e)) {
        return kKindReadOnly;
    }
    return "error";
}

// jointFrom reads the same keys, so a change here needs one there. The calibration is added by
// descriptionJson, as it is not part of JointGeometry.
nlohmann::json jointJson(const JointGeometry& joint) {
    const ZVK::JointParameters& p = joint.parameters;
    return {{"angle_offset", p.angleOffset},
            {"angle_end", p.angleEnd},
            {"encoders_per_cycle", p.encodersPerCycle},
            {"encoder_offset", p.encoderOffset},
            {"rotation_direction", p.rotationDirection},
            {"encoder_min", joint.encoderMin},
            {"encoder_max", joint.encoderMax},
            {"slave_id", joint.slaveId},
            {"speed_limit", joint.speedLimit},
            {"acceleration_limit", joint.accelerationLimit}};
}

// A missing key or a wrong type throws a JSON exception, which descriptionFromJson turns into
// std::runtime_error.
JointGeometry jointFrom(const nlohmann::json& j) {
    JointGeometry joint;
    joint.parameters.angleOffset = j.at("angle_offset").get<double>();
    joint.parameters.angleEnd = j.at("angle_end").get<double>();
    joint.parameters.encodersPerCycle = j.at("encoders_per_cycle").get<std::int32_t>();
    joint.parameters.encoderOffset = j.at("encoder_offset").get<std::int32_t>();
    joint.parameters.rotationDirection = j.at("rotation_direction").get<std::int32_t>();
    joint.encoderMin = j.at("encoder_min").get<std::int32_t>();
    joint.encoderMax = j.at("encoder_max").get<std::int32_t>();
    joint.slaveId = j.at("slave_id").get<std::uint8_t>();
    joint.speedLimit = j.at("speed_limit").get<std::int16_t>();
    joint.accelerationLimit = j.at("acceleration_limit").get<std::uint8_t>();
    return joint;
}

// A configuration's bytes as JSON text and back: each byte one code point
// (the files are Latin-1 at most), so that no byte is lost to UTF-8.
std::string utf8OfBytes(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        // Unsigned, because a negative char would pass the test below as ASCII.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            text += c;
        } else {
            // The lead byte takes the upper 2 bits and the next one the lower 6: 0xE9 becomes 0xC3
            // 0xA9.
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

std::string bytesOfUtf8(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Undoes such a pair: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9, and ++i steps over the second
        // byte. It expects the leads utf8OfBytes makes, 0xC2 and 0xC3; higher ones stand for
        // values beyond one byte.
        if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
            bytes += static_cast<char>(((b & 0x1F) << 6) | (text[++i] & 0x3F));
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

}  // namespace

// Has no "rt/" in front, unlike ROS 2's own topics, which keeps these out of its topic list.
std::string serviceTopicName(const std::string& nameSpace, const std::string& topic) {
    return "jorvane/" + nameSpace + "/" + topic;
}

// Gives a client its own topic: "c7" under "arm1" gets "jorvane/arm1/replies/c7".
std::string replyTopicName(const std::string& nameSpace, const std::string& client) {
    return serviceTopicName(nameSpace, "replies/" + client);
}

// A late reader starts with the next sample, and a slow one loses old samples instead of working
// through a long backlog.
serve::QosPtr stateQos() {
    serve::QosPtr qos(dds_create_qos());
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, 4);
    dds_qset_durability(qos.get(), DDS_DURABILITY_VOLATILE);
    return qos;
}

serve::QosPtr requestQos(bool writer) {
    serve::QosPtr qos(dds_create_qos());
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, kKeepAnswers);
    dds_qset_durability(qos.get(), DDS_DURABILITY_VOLATILE);
    // Only writers offer the lease. Readers keep the infinite default and still match, since DDS
    // requires the offered lease to be no longer than the requested one.
    if (writer) {
        dds_qset_liveliness(qos.get(), DDS_LIVELINESS_AUTOMATIC, kClientLease);
        // A client that closes disposes of its instance: gone at once.
        dds_qset_writer_data_lifecycle(qos.get(), true);
    }
    return qos;
}

// Transient local, so that an answer written before the client's reader is matched can still reach
// it. The reader has to ask for transient local as well.
serve::QosPtr replyQos() {
    serve::QosPtr qos(dds_create_qos());
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, kKeepAnswers);
    dds_qset_durability(qos.get(), DDS_DURABILITY_TRANSIENT_LOCAL);
    return qos;
}

// Sets the lease for readers too. Such a reader matches only writers that offer one no longer than
// its own, so a writer with the infinite default would not reach it.
serve::QosPtr descriptionQos() {
    serve::QosPtr qos(dds_create_qos());
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, 1);
    dds_qset_durability(qos.get(), DDS_DURABILITY_TRANSIENT_LOCAL);
    // A reader sees the service gone within this.
    dds_qset_liveliness(qos.get(), DDS_LIVELINESS_AUTOMATIC, serve::kLivelinessLease);
    return qos;
}

// Volatile, so a reader follows the line from the moment it matches, without what went before.
serve::QosPtr lineQos() {
    serve::QosPtr qos(dds_create_qos());
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, kKeepLineChunks);
    dds_qset_durability(qos.get(), DDS_DURABILITY_VOLATILE);
    return qos;
}

// An operation not listed gives false, unknown ones included, so a new one that affects the arm
// has to be added here. Cancel, hold and motors off count as changes too.
bool changesTheArm(const std::string& operation) {
    for (const char* change :
         {op::kMove, op::kMoveTo, op::kGripper, op::kCancel, op::kHold, op::kMotorsOff,
          op::kCalibrate, op::kSynchronised, op::kSpeedLimit, op::kAccelerationLimit}) {
        if (operation == change) {
            return true;
        }
    }
    return false;
}

WireError currentWireError() {
    try {
        // Rethrows the exception being handled, so call this only from within a catch block;
        // elsewhere it ends the process. Order matters below: invalid_argument, out_of_range and
        // domain_error must come before logic_error, their base.
        throw;
    } catch (const Exception& e) {
        return {kindOf(e), e.errorNumber(), e.what()};
    } catch (const std::invalid_argument& e) {
        return {"invalid_argument", 0, e.what()};
    } catch (const std::out_of_range& e) {
        // Called "index" because "out_of_range" already stands for MotorOutOfRangeException.
        return {"index", 0, e.what()};
    } catch (const std::domain_error& e) {
        // A model without a filter gives angles that are not finite for a
        // point out of its reach.
        return {"no_solution", ZVK::NoSolutionException().errorNumber(), e.what()};
    } catch (const std::logic_error& e) {
        return {"logic", 0, e.what()};
    } catch (const std::exception& e) {
        return {"error", 0, e.what()};
    }
}

void throwWireError(const WireError& error) {
    const std::string& kind = error.kind;
    // Must list the same kinds as throwFixed, which does not return. Those classes are built
    // without arguments, so the message and number received are dropped.
    if (kind == "out_of_range" || kind == "no_solution" || kind == "motor_timeout" ||
        kind == "motor_crash" || kind == "motor_stalled" || kind == "wait_cancelled" ||
        kind == "bad_crc") {
        throwFixed(kind);
    }
    if (kind == "no_model") {
        // "No kinematics model for model name '<name>'"
        const std::size_t open = error.message.find('\'');
        // Searching from the end keeps a name that itself holds a quote whole. With fewer than two
        // quotes, open < close is false and the full message is used as the name.
        const std::size_t close = error.message.rfind('\'');
        throw ZVK::NoKinematicsModelException(
            open < close ? error.message.substr(open + 1, close - open - 1) : error.message);
    }
    if (kind == "line_silent") {
        throw RemoteSilentLine(error.message, error.number);
    }
    if (kind == "line") {
        throw RemoteLineFailure(error.message, error.number);
    }
    if (kind == kKindReadOnly) {
        throw ServiceRefusedException(error.message);
    }
    if (kind == "invalid_argument") {
        throw std::invalid_argument(error.message);
    }
    if (kind == "index") {
        throw std::out_of_range(error.message);
    }
    if (kind == "logic") {
        throw std::logic_error(error.message);
    }
    // Takes "error" and kinds unknown to this side, keeping message and number. The function
    // therefore does not return normally, whatever the kind.
    throw Exception(error.message, error.number);
}

// The spelling comes from outcomeName alone, but an outcome missing from this list is refused even
// if outcomeName knows it.
MotionOutcome outcomeNamed(const std::string& name) {
    for (MotionOutcome o :
         {MotionOutcome::kRunning, MotionOutcome::kArrived, MotionOutcome::kGripped,
          MotionOutcome::kStalled, MotionOutcome::kCrashed, MotionOutcome::kTimedOut,
          MotionOutcome::kCancelled, MotionOutcome::kSuperseded, MotionOutcome::kFailed}) {
        if (name == outcomeName(o)) {
            return o;
        }
    }
    throw std::invalid_argument("no motion outcome '" + name + "'");
}

// 0 on the wire means no limit, so an absent, zero or negative one is sent as 0. Long limits are
// capped: 3000000000 ms becomes 2147483647, about 24 days.
std::int32_t millisecondsOf(const std::optional<std::chrono::milliseconds>& limit) {
    if (!limit || limit->count() <= 0) {
        return 0;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(limit->count(), INT32_MAX));
}

std::optional<std::chrono::milliseconds> timeLimitOf(std::int32_t milliseconds) {
    if (milliseconds <= 0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(milliseconds);
}

namespace {

// One table serves both directions, so a step added here is known to both functions below.
constexpr std::pair<CArmControl::CalibrationStep, const char*> kStepNames[] = {
    {CArmControl::CalibrationStep::kSearchingStop, "searching_stop"},
    {CArmControl::CalibrationStep::kMovingToStart, "moving_to_start"},
    {CArmControl::CalibrationStep::kDone, "done"},
    {CArmControl::CalibrationStep::kSkipped, "skipped"},
};

}  // namespace

const char* calibrationStepName(CArmControl::CalibrationStep step) {
    for (const auto& [s, name] : kStepNames) {
        if (s == step) {
            return name;
        }
    }
    // A text to show for a step without an entry; calibrationStepNamed does not accept it back.
    return "unknown";
}

CArmControl::CalibrationStep calibrationStepNamed(const std::string& name) {
    for (const auto& [step, text] : kStepNames) {
        if (name == text) {
            return step;
        }
    }
    throw std::invalid_argument("no calibration step '" + name + "'");
}

std::string descriptionJson(const ServiceDescription& d) {
    const ArmGeometry& g = d.geometry;
    nlohmann::json joints = nlohmann::json::array();
    for (std::size_t i = 0; i < g.joints.size(); ++i) {
        nlohmann::json joint = jointJson(g.joints[i]);
        // The calibration list may be shorter than the joints. A joint beyond its end is sent
        // without this object, and the reader gives it default values.
        if (i < d.calibration.size()) {
            joint["calibration"] = {{"enable", d.calibration[i].enable},
                                    {"order", d.calibration[i].order},
                                    {"position_after", d.calibration[i].positionAfter}};
        }
        joints.push_back(joint);
    }
    nlohmann::json sensors = nlohmann::json::array();
    // sensorCounts is not sent, because descriptionFromJson rebuilds it from the readings.
    for (const SensorControllerInfo& s : d.sensors) {
        sensors.push_back({{"id", s.id}, {"readings", s.readings}, {"bits", s.bits}});
    }
    const nlohmann::json out{{"name", d.name},
                             {"line", d.line},
                             {"config", d.configFile},
                             {"config_text", utf8OfBytes(d.configText)},
                             {"accepts_commands", d.acceptsCommands},
                             {"model", g.modelName},
                             {"segments", g.segments},
                             {"gripper",
                              {{"present", g.gripperPresent},
                               {"open", g.gripperOpenEncoders},
                               {"closed", g.gripperCloseEncoders}}},
                             {"joints", joints},
                             {"sensors", sensors},
                             {"poll_period_us", d.pollPeriodUs}};
    // Names and paths may hold bytes that are not UTF-8: replace puts U+FFFD in their place, where
    // the default handler would throw. config_text is already valid UTF-8 by now.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ServiceDescription descriptionFromJson(const std::string& json) {
    try {
        const nlohmann::json in = nlohmann::json::parse(json);
        ServiceDescription d;
        d.name = in.at("name").get<std::string>();
        d.line = in.at("line").get<std::string>();
        d.configFile = in.at("config").get<std::string>();
        d.configText = bytesOfUtf8(in.at("config_text").get<std::string>());
        d.acceptsCommands = in.at("accepts_commands").get<bool>();
        d.pollPeriodUs = in.at("poll_period_us").get<std::int64_t>();
        ArmGeometry& g = d.geometry;
        g.modelName = in.at("model").get<std::string>();
        // An array shorter than four numbers throws.
        g.segments = in.at("segments").get<std::array<double, 4>>();
        const nlohmann::json& gripper = in.at("gripper");
        g.gripperPresent = gripper.at("present").get<bool>();
        g.gripperOpenEncoders = gripper.at("open").get<std::int32_t>();
        g.gripperCloseEncoders = gripper.at("closed").get<std::int32_t>();
        for (const nlohmann::json& j : in.at("joints")) {
            g.joints.push_back(jointFrom(j));
            MotorCalibrationInfo c;
            // The test has to come first, as operator[] on a const value is undefined for an
            // absent key. An entry is added either way, so calibration[i] belongs to joints[i].
            if (j.contains("calibration")) {
                c.enable = j["calibration"].at("enable").get<bool>();
                c.order = j["calibration"].at("order").get<int>();
                c.positionAfter = j["calibration"].at("position_after").get<std::int32_t>();
            }
            d.calibration.push_back(c);
        }
        for (const nlohmann::json& s : in.at("sensors")) {
            d.sensors.push_back(
                {s.at("id").get<int>(), s.at("readings").get<int>(), s.at("bits").get<int>()});
            g.sensorCounts.push_back(d.sensors.back().readings);
        }
        return d;
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("the service's description is not one: ") + e.what());
    }
}

// With multicast off, the Peers entry is what lets participants find one another, and the
// automatic index lets several share the address on different ports.
std::string loopbackConfig() {
    // Unicast discovery on 127.0.0.1 finds participants by their index: up
    // to 40 of them, for a service, its clients and a ROS 2 program or two.
    return R"(<CycloneDDS><Domain id="any">)"
           R"(<General><Interfaces><NetworkInterface address="127.0.0.1"/></Interfaces>)"
           R"(<AllowMulticast>false</AllowMulticast></General>)"
           R"(<Discovery><ParticipantIndex>auto</ParticipantIndex>)"
           R"(<MaxAutoParticipantIndex>40</MaxAutoParticipantIndex>)"
           R"(<Peers><Peer address="127.0.0.1"/></Peers></Discovery>)"
           R"(</Domain></CycloneDDS>)";
}

// A participant made first would create the domain with other settings, so call this before it.
// Further calls for the same domain change nothing.
void joinDomain(int domain, bool network) {
    if (network) {
        return;  // the first participant creates it from CYCLONEDDS_URI or the defaults
    }
    static std::mutex mutex;
    static std::map<int, dds_entity_t> joined;  // kept for the process: deleting ends it
    std::lock_guard<std::mutex> lock(mutex);
    // Check and creation share the lock, so two threads cannot both try to create the domain.
    if (joined.count(domain) != 0) {
        return;
    }
    const dds_entity_t created =
        dds_create_domain(static_cast<dds_domainid_t>(domain), loopbackConfig().c_str());
    if (created == DDS_RETCODE_PRECONDITION_NOT_MET) {
        // This process joined the domain already, as it chose to.
        joined[domain] = 0;
        return;
    }
    // checked() runs before the map entry is made, as C++17 evaluates the right side of an
    // assignment first. A failure thus leaves no entry, and a later call tries again.
    joined[domain] = serve::checked(created, "cannot set up DDS domain " + std::to_string(domain));
}

}  // namespace jorvane::service
