/*
 * Writes arm states to a CSV file and reads such files back. recordingColumns fixes the column
 * order, and JointRecorder::write must put its values in that same order; readRecording finds
 * columns by name and works out motors and sensors from the header alone. record sits in front of
 * write and drops states that bring nothing new. Writing and reading share the two column-name
 * helpers, so both sides agree on the names.
 */
#include "view/JointRecorder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace jorvane::view {

namespace {

// At rest a recording still gets a line this often, so its time axis runs on.
constexpr double kAtRestSeconds = 1.0;

// getline yields no field after a final comma, so one is added by hand: 'a,b,' gives a, b and an
// empty field. An empty line gives no fields at all. Quotes have no special meaning here.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

std::string motorColumn(std::size_t motor, const char* what) {
    return "m" + std::to_string(motor) + "_" + what;
}

std::string sensorColumn(std::size_t controller, std::size_t sensor) {
    return "sct" + std::to_string(controller) + "_s" + std::to_string(sensor);
}

// Demands that the whole text is used, so '1.5x' and an empty field are both errors. The
// exceptions of stod are folded into used = 0, which leaves one message, carrying the place given
// in where.
double parseReal(const std::string& text, const std::string& where) {
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) {
        throw std::runtime_error(where + ": '" + text + "' is not a number");
    }
    return value;
}

// Works as parseReal does, but also refuses what does not fit 32 bits, since long can be wider and
// the callers narrow the result. '2.0' fails too: stol stops at the point, after one character of
// three.
long parseInteger(const std::string& text, const std::string& where) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < INT32_MIN || value > INT32_MAX) {
        throw std::runtime_error(where + ": '" + text + "' is not a whole number");
    }
    return value;
}

}  // namespace

std::vector<std::string> recordingColumns(const ArmGeometry& geometry) {
    std::vector<std::string> columns{"time_s"};
    const auto motors = static_cast<std::size_t>(geometry.motorCount());
    for (std::size_t m = 0; m < motors; ++m) {
        columns.push_back(motorColumn(m, "counts"));
        columns.push_back(motorColumn(m, "deg"));
    }
    columns.emplace_back("gripper");
    for (std::size_t c = 0; c < geometry.sensorCounts.size(); ++c) {
        for (int k = 0; k < geometry.sensorCounts[c]; ++k) {
            columns.push_back(sensorColumn(c, static_cast<std::size_t>(k)));
        }
    }
    for (std::size_t m = 0; m < motors; ++m) {
        columns.push_back(motorColumn(m, "state"));
    }
    return columns;
}

JointRecorder::JointRecorder(const std::string& path, const ArmGeometry& geometry)
    : path_(path),
      motors_(static_cast<std::size_t>(geometry.motorCount())),
      sensorCounts_(geometry.sensorCounts) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    std::string header;
    for (const std::string& column : recordingColumns(geometry)) {
        header += (header.empty() ? "" : ",") + column;
    }
    header += '\n';
    if (std::fputs(header.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        // Taken before fclose, which may change errno. The file is closed here because the
        // destructor does not run when a constructor throws.
        const std::string reason = std::strerror(errno);
        std::fclose(file_);
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

JointRecorder::~JointRecorder() {
    if (file_) {
        std::fclose(file_);
    }
}

void JointRecorder::write(const ArmState& state) {
    // A line with another number of joints would shift the later fields away from their headers,
    // so it is refused before anything is written.
    if (state.joints.size() != motors_) {
        throw std::invalid_argument("recording: " + std::to_string(state.joints.size()) +
                                    " joints for an arm of " + std::to_string(motors_));
    }
    char number[48];
    std::snprintf(number, sizeof number, "%.3f", state.time);
    std::string line = number;
    for (const JointState& j : state.joints) {
        std::snprintf(number, sizeof number, ",%d,%.3f", j.counts, j.degrees);
        line += number;
    }
    line += ',';
    if (state.gripperOpening) {
        std::snprintf(number, sizeof number, "%.3f", *state.gripperOpening);
        line += number;
    }
    for (std::size_t c = 0; c < sensorCounts_.size(); ++c) {
        for (int k = 0; k < sensorCounts_[c]; ++k) {
            // The header's counts rule here, not the state's: a missing controller or reading
            // leaves an empty field, and surplus readings are dropped. The choice makes a
            // temporary copy, which the reference keeps alive for this pass.
            const auto& readings = c < state.sensors.size() ? state.sensors[c] : std::vector<int>{};
            line += ',';
            if (static_cast<std::size_t>(k) < readings.size()) {
                line += std::to_string(readings[static_cast<std::size_t>(k)]);
            }
        }
    }
    for (const JointState& j : state.joints) {
        line += ',';
        line += motionName(j.motion);
    }
    line += '\n';
    if (std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    }
}

bool JointRecorder::record(const ArmState& state) {
    // A differing number of joints must be caught here, as the loop below indexes lastJoints_ by
    // the new state's joints. Degrees and gripper are not compared, because makeArmState derives
    // them from the counts. With the last line at 4.0 s, an unchanged state at 4.9 s is skipped
    // and one at 5.0 s is written.
    bool changed = !anyWritten_ || state.sensors != lastSensors_ ||
                   state.joints.size() != lastJoints_.size() ||
                   state.time - lastTime_ >= kAtRestSeconds;
    for (std::size_t i = 0; !changed && i < state.joints.size(); ++i) {
        changed = state.joints[i].counts != lastJoints_[i].counts ||
                  state.joints[i].motion != lastJoints_[i].motion;
    }
    if (!changed) {
        return false;
    }
    write(state);
    // Reached only when write did not throw, so a state that failed to reach the file is not
    // remembered as written, and the next call compares with the last good line.
    anyWritten_ = true;
    lastTime_ = state.time;
    lastJoints_ = state.joints;
    lastSensors_ = state.sensors;
    return true;
}

Recording readRecording(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    std::string line;
    if (!std::getline(in, line)) {
        throw std::runtime_error(path + ":1: empty file, no header line");
    }
    const std::vector<std::string> header = splitFields(line);
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < header.size(); ++i) {
        at[header[i]] = i;
    }
    const auto column = [&](const std::string& name) {
        const auto found = at.find(name);
        if (found == at.end()) {
            throw std::runtime_error(path + ":1: no column '" + name + "'");
        }
        return found->second;
    };
    Recording recording;
    const std::size_t timeColumn = column("time_s");
    while (at.count(motorColumn(static_cast<std::size_t>(recording.motors), "counts"))) {
        ++recording.motors;
    }
    const auto motors = static_cast<std::size_t>(recording.motors);
    while (at.count(sensorColumn(recording.sensorCounts.size(), 0))) {
        const std::size_t c = recording.sensorCounts.size();
        int count = 0;
        while (at.count(sensorColumn(c, static_cast<std::size_t>(count)))) {
            ++count;
        }
        recording.sensorCounts.push_back(count);
    }
    const std::size_t gripperColumn = column("gripper");

    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        // getline sets eof when it meets the end before a newline, so the text just read lacks one
        // and is dropped even if its fields look complete.
        if (in.eof()) {
            break;  // no newline: a line still being written when the program ended
        }
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> f = splitFields(line);
        const std::string where = path + ":" + std::to_string(number);
        // Checked before a field is used: the column numbers come from the header and would index
        // past the end of a short line.
        if (f.size() != header.size()) {
            throw std::runtime_error(where + ": " + std::to_string(f.size()) +
                                     " fields, the header has " + std::to_string(header.size()));
        }
        RecordedRow row;
        row.time = parseReal(f[timeColumn], where);
        for (std::size_t m = 0; m < motors; ++m) {
            row.counts.push_back(static_cast<std::int32_t>(
                parseInteger(f[column(motorColumn(m, "counts"))], where)));
            row.degrees.push_back(parseReal(f[column(motorColumn(m, "deg"))], where));
            // The state column may be absent, and the motion is then off; a missing counts or deg
            // column throws through column().
            const auto state = at.find(motorColumn(m, "state"));
            try {
                row.motions.push_back(state == at.end() ? JointMotion::kOff
                                                        : motionNamed(f[state->second]));
            } catch (const std::invalid_argument& e) {
                throw std::runtime_error(where + ": " + e.what());
            }
        }
        if (!f[gripperColumn].empty()) {
            row.gripper = parseReal(f[gripperColumn], where);
        }
        for (std::size_t c = 0; c < recording.sensorCounts.size(); ++c) {
            std::vector<int> readings;
            for (int k = 0; k < recording.sensorCounts[c]; ++k) {
                const std::string& text = f[column(sensorColumn(c, static_cast<std::size_t>(k)))];
                // An empty field is a reading the writer did not have. It comes back as 0, so the
                // two can no longer be told apart.
                readings.push_back(text.empty() ? 0 : static_cast<int>(parseInteger(text, where)));
            }
            row.sensors.push_back(readings);
        }
        recording.rows.push_back(std::move(row));
    }
    return recording;
}

}  // namespace jorvane::view
