#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "view/ArmGeometry.h"
#include "view/ArmState.h"

namespace jorvane::view {

// The columns of a recording: "time_s", then "m<i>_counts" and "m<i>_deg"
// for every motor, "gripper" (0 closed .. 1 open, empty without a gripper),
// "sct<c>_s<k>" for every sensor, and "m<i>_state" (off, moving, arrived,
// crashed) for every motor.
std::vector<std::string> recordingColumns(const ArmGeometry& geometry);

// Writes arm states as CSV lines with a header line. Every line reaches the
// operating system as it is written, so a crash of the program loses none.
class JointRecorder {
public:
    // Creates or empties the file and writes the header.
    // @throw std::runtime_error "cannot write FILE: reason"
    JointRecorder(const std::string& path, const ArmGeometry& geometry);
    ~JointRecorder();
    JointRecorder(const JointRecorder&) = delete;
    JointRecorder& operator=(const JointRecorder&) = delete;

    // @throw std::invalid_argument for a state of another arm's shape,
    //        std::runtime_error when the file cannot take the line
    void write(const ArmState& state);
    // Writes the state when a joint's counts or motion or a sensor changed
    // since the last line, and once a second at rest; true when written.
    // @throw as write()
    bool record(const ArmState& state);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool anyWritten_ = false;
    double lastTime_ = 0.0;
    std::vector<JointState> lastJoints_;
    std::vector<std::vector<int>> lastSensors_;
    std::FILE* file_ = nullptr;
    std::size_t motors_ = 0;
    std::vector<int> sensorCounts_;
};

struct RecordedRow {
    double time = 0.0;
    std::vector<std::int32_t> counts;
    std::vector<double> degrees;
    std::vector<JointMotion> motions;
    std::optional<double> gripper;
    std::vector<std::vector<int>> sensors;
};

struct Recording {
    int motors = 0;
    std::vector<int> sensorCounts;
    std::vector<RecordedRow> rows;
};

// Reads a file JointRecorder wrote (a last line cut short by a crash is
// left out). @throw std::runtime_error "FILE:LINE: what is wrong"
Recording readRecording(const std::string& path);

}  // namespace jorvane::view
