/*
 * Turns raw motor counts, status values and sensor readings into an ArmState, and writes geometry
 * and states as JSON text. stateOfArm copies what the library holds into plain vectors and passes
 * them to makeArmState, which derives degrees, gripper opening and skeleton. stateJson then
 * serialises the result, while geometryJson works from the geometry alone. A value that cannot be
 * known travels as NaN or an empty optional and ends up as null in the text. The functions keep no
 * state between calls.
 */
#include "view/ArmState.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/robot/CMotBase.h"
#include "jorvane/robot/CSctBase.h"
#include "jorvane/robot/MotorRecords.h"

namespace jorvane::view {

namespace {

// JSON has no NaN or infinity, so those become null. Other values keep six significant digits:
// 1234.5678 is written as 1234.57.
void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    out += text;
}

void appendPoint(std::string& out, const Point3& p) {
    out += '[';
    appendNumber(out, p.x);
    out += ',';
    appendNumber(out, p.y);
    out += ',';
    appendNumber(out, p.z);
    out += ']';
}

// Model names come from a configuration file: escape what JSON needs.
void appendString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

JointMotion motionOfStatus(int status) {
    switch (status) {
        case kMotorStatusWaitMode2:
            return JointMotion::kMoving;
        case kMotorStatusWaitMode1:
            return JointMotion::kArrived;
        case kMotorStatusCrashed:
            return JointMotion::kCrashed;
        default:
            return JointMotion::kOff;
    }
}

const char* motionName(JointMotion motion) {
    switch (motion) {
        case JointMotion::kMoving:
            return "moving";
        case JointMotion::kArrived:
            return "arrived";
        case JointMotion::kCrashed:
            return "crashed";
        // Leaves the switch for the final return, so a value outside the enumeration also gets a
        // word.
        case JointMotion::kOff:
            break;
    }
    return "off";
}

// Tries each motion's own word, so the two directions cannot drift apart. The match is exact and
// case-sensitive, and a new enumerator must join the list below to be found.
JointMotion motionNamed(const std::string& name) {
    for (JointMotion m :
         {JointMotion::kOff, JointMotion::kMoving, JointMotion::kArrived, JointMotion::kCrashed}) {
        if (name == motionName(m)) {
            return m;
        }
    }
    throw std::invalid_argument("'" + name + "' is not off, moving, arrived or crashed");
}

// The counts decide how many joints there are: surplus motions are ignored, and a joint without
// one is off.
ArmState makeArmState(const ArmGeometry& geometry, double time,
                      const std::vector<std::int32_t>& counts,
                      const std::vector<JointMotion>& motions,
                      std::vector<std::vector<int>> sensors) {
    ArmState state;
    state.time = time;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        JointState joint;
        joint.counts = counts[i];
        // A count beyond the configured joints has no conversion; its NaN becomes null in
        // stateJson.
        joint.degrees = i < geometry.joints.size()
                            ? geometry.degrees(static_cast<int>(i), counts[i])
                            : std::nan("");
        joint.motion = i < motions.size() ? motions[i] : JointMotion::kOff;
        state.joints.push_back(joint);
    }
    // The gripper is taken to be the last motor. Without counts the opening stays unset.
    if (!counts.empty()) {
        state.gripperOpening = geometry.gripperOpening(counts.back());
    }
    state.sensors = std::move(sensors);
    state.skeleton = armSkeleton(geometry, counts);
    return state;
}

ArmState stateOfArm(const CArmControl& arm, const ArmGeometry& geometry, double time) {
    const COrvBase& base = arm.robotBase();
    std::vector<std::int32_t> counts;
    std::vector<JointMotion> motions;
    for (int m = 0; m < base.motorCount(); ++m) {
        const MotorPvp& pvp = base.motor(m).pvp();
        counts.push_back(pvp.position);
        motions.push_back(motionOfStatus(pvp.status));
    }
    std::vector<std::vector<int>> sensors;
    for (int c = 0; c < base.sensorControllerCount(); ++c) {
        const std::vector<std::int16_t>& data = base.sensorController(c).data();
        // Widens the 16-bit readings to the int that ArmState holds.
        sensors.emplace_back(data.begin(), data.end());
    }
    return makeArmState(geometry, time, counts, motions, std::move(sensors));
}

std::string geometryJson(const ArmGeometry& geometry, const std::string& source) {
    std::string out = "{\"source\":";
    appendString(out, source);
    out += ",\"model\":";
    appendString(out, geometry.modelName);
    out += ",\"segments\":[";
    for (std::size_t i = 0; i < geometry.segments.size(); ++i) {
        out += i ? "," : "";
        appendNumber(out, geometry.segments[i]);
    }
    out += "],\"reach\":";
    appendNumber(out, geometry.reach());
    out += ",\"gripper\":";
    out += geometry.gripperPresent ? "true" : "false";
    out += ",\"joints\":[";
    // The joint limits are held in radians and sent in degrees: an offset of pi/2 goes out as 90.
    constexpr double kDegreesPerRadian = 57.29577951308232;
    for (std::size_t i = 0; i < geometry.joints.size(); ++i) {
        const ZVK::JointParameters& p = geometry.joints[i].parameters;
        out += i ? "," : "";
        out += "{\"from\":";
        appendNumber(out, p.angleOffset * kDegreesPerRadian);
        out += ",\"to\":";
        appendNumber(out, p.angleEnd * kDegreesPerRadian);
        out += '}';
    }
    out += "],\"sensors\":[";
    for (std::size_t i = 0; i < geometry.sensorCounts.size(); ++i) {
        out += i ? "," : "";
        out += std::to_string(geometry.sensorCounts[i]);
    }
    out += "]}";
    return out;
}

// Counts and the sequence number go through to_string to keep their digits; appendNumber would
// shorten 1234567 to 1.23457e+06.
std::string stateJson(const ArmState& state, std::uint64_t sequence) {
    std::string out = "{\"seq\":" + std::to_string(sequence) + ",\"time\":";
    appendNumber(out, state.time);
    out += ",\"joints\":[";
    for (std::size_t i = 0; i < state.joints.size(); ++i) {
        const JointState& j = state.joints[i];
        out += i ? "," : "";
        out += "{\"counts\":" + std::to_string(j.counts) + ",\"degrees\":";
        appendNumber(out, j.degrees);
        out += ",\"motion\":\"";
        // Needs no escaping, since motionName returns one of four fixed words.
        out += motionName(j.motion);
        out += "\"}";
    }
    out += "],\"gripper\":";
    if (state.gripperOpening) {
        appendNumber(out, *state.gripperOpening);
    } else {
        out += "null";
    }
    out += ",\"sensors\":[";
    for (std::size_t c = 0; c < state.sensors.size(); ++c) {
        // Each controller gets its own inner array, even when empty: readings {1,2} and {} become
        // [[1,2],[]].
        out += c ? ",[" : "[";
        for (std::size_t k = 0; k < state.sensors[c].size(); ++k) {
            out += k ? "," : "";
            out += std::to_string(state.sensors[c][k]);
        }
        out += ']';
    }
    out += "],\"points\":[";
    for (std::size_t i = 0; i < state.skeleton.points.size(); ++i) {
        out += i ? "," : "";
        appendPoint(out, state.skeleton.points[i]);
    }
    out += "],\"toolDirection\":";
    appendPoint(out, state.skeleton.toolDirection);
    out += ",\"jawDirection\":";
    appendPoint(out, state.skeleton.jawDirection);
    out += '}';
    return out;
}

}  // namespace jorvane::view
