// The checks of the arm as a whole: encoder ranges, the calibration's order,
// the gripper's positions, the Java resting position and bus addresses.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <sstream>

#include "config/ConfigLinter.h"
#include "config/ValueConversion.h"
#include "jorvane/kinematics/JointParameters.h"

namespace {

// The Java binding's moveToRestingPosition: motors 0 to 3, degrees.
constexpr double kRestingDegrees[] = {180.0, 127.0, 53.0, 180.0};
constexpr std::size_t kRestingArmMotors = 5;

// Streams keep six significant digits and drop trailing zeros, so 180.0 prints as "180" where
// std::to_string would give "180.000000".
std::string number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// Counts in full, however large a mistaken range makes them.
std::string counts(double v) {
    // Below this bound a double holds whole numbers exactly and the cast to 64 bits cannot
    // overflow. 1234567 prints in full here, while number() would give 1.23457e+06.
    constexpr double kFullDigits = 1e15;
    return std::abs(v) < kFullDigits ? std::to_string(static_cast<std::int64_t>(v)) : number(v);
}

}  // namespace

// Works out the encoder and angle range of one motor from its init values and stores it in m.
// checkGripper and checkRestingPosition depend on the result, so this has to run before them.
void ConfigLinter::checkRange(Motor& m) {
    // Operator[] adds an empty Value for a missing key, which is why m is not const. Adding to a
    // std::map leaves earlier references valid, so epc survives the lookups after it.
    const Value& epc = m.init["encodersPerCycle"];
    const Value& offset = m.init["encoderOffset"];
    const Value& angleOffset = m.init["angleOffset"];
    const Value& angleRange = m.init["angleRange"];
    // Without all four numbers there is no range to judge. rangeKnown stays false, and the later
    // checks then skip this motor.
    if (!epc.number || !offset.number || !angleOffset.number || !angleRange.number) {
        return;
    }
    if (*epc.number == 0) {
        error(lineOf(epc),
              "encodersPerCycle 0: the library refuses it (no encoder counts per turn)");
        return;
    }
    const int direction = config_value::toInitDirection(m.init["rotationDirection"].text);
    const double far =
        config_value::farEncoderEnd(*epc.number, *offset.number, direction, *angleRange.number);
    // The far end can lie on either side of the offset: offset 1000 with far end -500 gives the
    // range -500 to 1000.
    m.encoderMin = std::min(*offset.number, far);
    m.encoderMax = std::max(*offset.number, far);
    m.angleOffset = *angleOffset.number;
    m.angleEnd = *angleOffset.number + *angleRange.number;
    // Set before the 16-bit test, so a range that is too wide is still used by the later checks.
    m.rangeKnown = true;
    if (!config_value::fitsEncoder(m.encoderMin) || !config_value::fitsEncoder(m.encoderMax)) {
        // If the offset itself fits, the sweep is what leaves the 16 bits, so the finding points
        // at angleRange; otherwise it points at the offset.
        error(lineOf(config_value::fitsEncoder(*offset.number) ? angleRange : offset),
              "motor " + std::to_string(m.index) + "'s encoder range " + counts(m.encoderMin) +
                  " to " + counts(m.encoderMax) +
                  " goes beyond 16 bits (-32768 to 32767): positions are 16-bit on the wire");
    }
    const Value& after = m.calibration["encoderPositionAfter"];
    if (after.number && (*after.number < m.encoderMin || *after.number > m.encoderMax)) {
        error(lineOf(after), "encoderPositionAfter " + number(*after.number) +
                                 " lies outside motor " + std::to_string(m.index) +
                                 "'s encoder range " + counts(m.encoderMin) + " to " +
                                 counts(m.encoderMax) + ": its calibration would fail there");
    }
}

// Finds motors whose calibration step is out of range or already taken. With three motors of
// orders 0, 2 and 2, the first pass keeps 0 for motor 0 and 2 for motor 1; step 1 is the gap, and
// motor 2 is reported as repeating motor 1.
void ConfigLinter::checkOrders(const std::vector<Motor>& motors) {
    const int steps = static_cast<int>(motors.size());
    std::map<int, int> firstWithOrder;  // order -> motor index
    for (const Motor& m : motors) {
        const auto it = m.calibration.find("order");
        if (it != m.calibration.end() && it->second.number) {
            // emplace keeps the first motor of an order, so later ones count as the repeats.
            // Orders out of range are entered too, but the search for gaps never asks for them.
            firstWithOrder.emplace(static_cast<int>(*it->second.number), m.index);
        }
    }
    std::string gaps;
    for (int o = 0; o < steps; ++o) {
        if (firstWithOrder.count(o) == 0) {
            gaps += (gaps.empty() ? "" : ", ") + std::to_string(o);
        }
    }
    const std::string gapText = gaps.empty() ? "" : " (no motor has order " + gaps + ")";
    for (const Motor& m : motors) {
        const auto it = m.calibration.find("order");
        if (it == m.calibration.end() || !it->second.number) {
            continue;
        }
        const Value& v = it->second;
        const int order = static_cast<int>(*v.number);
        const std::string motor = "motor " + std::to_string(m.index);
        if (order < 0 || order >= steps) {
            error(lineOf(v),
                  "order " + std::to_string(order) + " lies outside the calibration's steps 0 to " +
                      std::to_string(steps - 1) + ": " + motor + " is never calibrated" + gapText);
        } else if (firstWithOrder.at(order) != m.index) {
            // The stored motor index serves as a position in the vector, so motors must be listed
            // by index from 0, without holes.
            const Motor& first = motors[static_cast<std::size_t>(firstWithOrder.at(order))];
            error(lineOf(v), "order " + std::to_string(order) + " repeats motor " +
                                 std::to_string(first.index) + "'s (line " +
                                 std::to_string(lineOf(first.calibration.at("order")) + 1) +
                                 "): " + motor + " is never calibrated" + gapText);
        }
    }
}

void ConfigLinter::checkGripper(const std::vector<Motor>& motors, const Values& gripper) {
    const auto present = gripper.find("isPresent");
    // Only the exact text YES turns the check on. The test for an empty list must also come before
    // motors.back().
    if (motors.empty() || present == gripper.end() || present->second.text != "YES") {
        return;
    }
    const Motor& last = motors.back();
    if (!last.rangeKnown) {
        return;
    }
    for (const char* key : {"openEncoders", "closeEncoders"}) {
        const auto it = gripper.find(key);
        if (it == gripper.end() || !it->second.number) {
            continue;
        }
        const double v = *it->second.number;
        // Both ends of the range are allowed positions.
        if (v < last.encoderMin || v > last.encoderMax) {
            error(lineOf(it->second),
                  std::string(key) + " " + number(v) + " lies outside the gripper motor's (motor " +
                      std::to_string(last.index) + ") encoder range " + counts(last.encoderMin) +
                      " to " + counts(last.encoderMax));
        }
    }
}

void ConfigLinter::checkRestingPosition(const std::vector<Motor>& motors) {
    // The binding's joints are those of the five-motor arm (motor 4 the gripper).
    if (motors.size() != kRestingArmMotors) {
        return;
    }
    // Only the motors with a resting angle are visited, so the fifth is never compared.
    for (std::size_t i = 0; i < std::size(kRestingDegrees); ++i) {
        const Motor& m = motors[i];
        if (!m.rangeKnown) {
            continue;
        }
        // In radians, as the motor compares.
        const double angle = ZVK::degreesToRadians(kRestingDegrees[i]);
        if (angle < ZVK::degreesToRadians(m.angleOffset) ||
            angle > ZVK::degreesToRadians(m.angleEnd)) {
            // at() cannot throw here: rangeKnown is set only after checkRange has put angleRange
            // into init.
            warning(lineOf(m.init.at("angleRange")),
                    "the Java resting position (moveToRestingPosition) turns motor " +
                        std::to_string(m.index) + " to " + number(kRestingDegrees[i]) +
                        " degrees, outside its range " + number(m.angleOffset) + " to " +
                        number(m.angleEnd));
        }
    }
}

// Reports each number that an earlier entry already holds. The int of each pair is the index named
// in the message, and the first word of what must name the kind of thing it counts, since the text
// up to the first space is put before that index.
void ConfigLinter::checkUniqueIds(const std::vector<std::pair<int, Value>>& ids,
                                  const std::string& what) {
    std::map<double, int> seen;
    for (const auto& [index, v] : ids) {
        if (!v.number) {
            continue;
        }
        // A failed emplace leaves the first holder in place, so a third duplicate is also reported
        // against the first, not the second.
        const auto [it, inserted] = seen.emplace(*v.number, index);
        if (!inserted) {
            error(lineOf(v), what + " " + number(*v.number) + " is also that of " +
                                 what.substr(0, what.find(' ')) + " " + std::to_string(it->second) +
                                 ": both answer to the same address");
        }
    }
}
