/*
 * Replaces the motor and sensor controller lists of a Setup with what the library's own
 * configuration reader returns. The group data is read and checked first, then each motor's
 * offset, angle range and directions become two stops and a start position in encoder counts.
 * Controllers contribute only their IDs.
 */
#include "sim/ConfigSetup.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"

namespace orvsim {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

void applyConfig(const std::string& fileName, Setup& setup) {
    ConfigFile config(fileName);
    if (!config.good()) {
        throw ConfigFileOpenException(fileName);
    }
    const MotorGroup group = config.readMotorGroup();
    const SensorControllerGroup sensors = config.readSensorControllerGroup();
    // Checked before setup is touched, so a bad count leaves the caller's lists as they were.
    if (group.count < 1 || group.count > 12) {
        throw std::invalid_argument("configuration: motor count must be 1 to 12");
    }
    setup.motors.clear();
    for (int i = 0; i < group.count; ++i) {
        const MotorInit init = config.readMotorInit(i);
        const MotorCalibration calibration = config.readMotorCalibration(i);
        // The encoder range as the library derives it from "[INIT]".
        const auto travel = static_cast<std::int32_t>(init.angleRange * kDegreesToRadians / kTwoPi *
                                                      init.encodersPerCycle);
        // The range extends from the offset against the rotation direction: offset 1000, direction
        // 1 and travel 500 give far 500, hence low 500 and high 1000.
        const std::int32_t far = init.encoderOffset - init.rotationDirection * travel;
        const std::int32_t low = std::min(init.encoderOffset, far);
        const std::int32_t high = std::max(init.encoderOffset, far);

        MotorSetup motor;
        motor.slaveId = group.slaveIds[static_cast<std::size_t>(i)];
        const std::int32_t span = high - low + kStopMargin;
        // Direction 0 makes the offset the upper stop, any other value the lower one. With low 500
        // and high 1000 the span is 800, so direction 0 gives stops 200 and 1000.
        if (calibration.dir == 0) {
            motor.upperStop = init.encoderOffset;
            motor.lowerStop = init.encoderOffset - span;
        } else {
            motor.lowerStop = init.encoderOffset;
            motor.upperStop = init.encoderOffset + span;
        }
        // With the same numbers, direction 1 gives stops 1000 and 1800, and low 500 falls outside.
        // This only warns; the motor is still added.
        if (low < motor.lowerStop || high > motor.upperStop) {
            // Calibration direction and rotation direction disagree: the range
            // lies beyond the stop calibration finds.
            std::fprintf(stderr,
                         "orvane-sim: motor %d: encoder range %d..%d lies outside its stops\n", i,
                         low, high);
        }
        motor.startPosition = (motor.lowerStop + motor.upperStop) / 2;
        setup.motors.push_back(motor);
    }
    setup.sensorControllers.clear();
    for (const SensorControllerDescription& d : sensors.descriptions) {
        SensorControllerSetup controller;
        controller.controllerId = d.ctrlID;
        setup.sensorControllers.push_back(controller);
    }
}

}  // namespace orvsim
