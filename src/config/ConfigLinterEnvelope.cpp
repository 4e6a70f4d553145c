// The lint's view of the safety section: its own lines, then what its limits
// mean for the arm the rest of the file describes.

#include <optional>
#include <sstream>

#include "config/ConfigLinter.h"
#include "config/EntryLine.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/robot/CMotBase.h"
#include "jorvane/safety/EnvelopeConfig.h"

using jorvane::ConfigSeverity;
using jorvane::safety::EnvelopeFinding;

namespace {

// The arm as the reader takes it; none when the reader refuses the file
// (reported elsewhere).
std::optional<jorvane::safety::ArmShape> shapeOf(const std::string& name, const std::string& text) {
    std::istringstream stream(text);
    ConfigFile file(stream, name);
    try {
        jorvane::safety::ArmShape shape;
        shape.model = file.readGeneral().modelName;
        const EffectorDescription e = file.readEffector();
        shape.segments = {e.segment1, e.segment2, e.segment3, e.segment4};
        const MotorGroup motors = file.readMotorGroup();
        for (int i = 0; i < motors.count; ++i) {
            const MotorInit init = file.readMotorInit(i);
            CMotBase motor;
            motor.setInitialParameters(init.angleOffset * kRadiansPerDegree,
                                       init.angleRange * kRadiansPerDegree, init.encodersPerCycle,
                                       init.encoderOffset, init.rotationDirection);
            shape.joints.push_back(motor.jointParameters());
        }
        bool present = false;
        std::int32_t open = 0;
        std::int32_t close = 0;
        file.readGripper(present, open, close);
        shape.gripper = present;
        return shape;
    } catch (const Exception&) {
        return std::nullopt;
    }
}

}  // namespace

void ConfigLinter::checkEnvelope() {
    const jorvane::safety::EnvelopeReading reading = jorvane::safety::readEnvelopeText(text_);
    if (reading.sectionLine == 0) {
        return;
    }
    const Subject subject{jorvane::safety::kEnvelopeSection, jorvane::safety::kEnvelopeSubsection,
                          ""};
    auto reportAll = [&](const std::vector<EnvelopeFinding>& findings) {
        for (const EnvelopeFinding& f : findings) {
            int index = f.line - 1;
            if (f.line == 0 && !f.key.empty()) {
                // The arm's checks name a key: its line in the section.
                index = lines_.findEntry(reading.sectionLine - 1, f.key);
            }
            Subject s = subject;
            s.key = f.key;
            report(f.error ? ConfigSeverity::error : ConfigSeverity::warning, index, f.message, s);
        }
    };
    reportAll(reading.findings);
    if (const auto shape = shapeOf(name_, text_)) {
        reportAll(jorvane::safety::checkEnvelopeForArm(reading.limits, *shape));
    }
}
