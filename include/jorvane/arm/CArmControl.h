#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "jorvane/kinematics/OrvaneKinematics.h"
#include "jorvane/robot/COrvBase.h"
#include "jorvane/robot/Descriptions.h"
#include "jorvane/robot/MotorRecords.h"
#include "jorvane/transport/CCplBase.h"

class ConfigFile;

// The whole arm: creation from the configuration, calibration, joint and
// gripper moves, speed limits and Cartesian moves. Owns the robot base and,
// from the first Cartesian operation on, the kinematics model. One caller at
// a time.
//
// Motor indices run from 0 to motorCount() - 1; every operation that takes
// one throws std::out_of_range for any other index, before anything is sent.
class CArmControl {
public:
    CArmControl();
    ~CArmControl();

    CArmControl(const CArmControl&) = delete;
    CArmControl& operator=(const CArmControl&) = delete;

    // --- Creation -----------------------------------------------------------

    // Reads the configuration and creates the robot over a borrowed protocol
    // (which must outlive this object). Sends only the motor-kind probe.
    // @throw ConfigFileOpenException, the reader's exceptions, exchange errors
    void createFromConfigFile(const char* fileName, CCplBase& protocol);
    bool createFromDescriptions(const GeneralDescription& general, const MotorGroup& motorGroup,
                                const SensorControllerGroup& sensorControllerGroup,
                                const EffectorDescription& effector, CCplBase& protocol);
    void loadFromConfig(ConfigFile& configFile, CCplBase& protocol);
    void setGripper(bool isPresent, std::int32_t openEncoders, std::int32_t closeEncoders);

    std::int16_t motorCount() const;
    COrvBase& robotBase() const { return *robotBase_; }
    bool gripperIsPresent() const { return gripperIsPresent_; }
    std::int32_t gripperOpenEncoders() const { return gripperOpenEncoders_; }
    std::int32_t gripperCloseEncoders() const { return gripperCloseEncoders_; }
    bool kinematicsReady() const { return kinematicsReady_; }

    // Installs a check that every wait of the arm (joint, whole-arm and
    // gripper waits, calibration's stop search) asks at least every 20 ms
    // while it sleeps; when it returns true the wait ends with
    // WaitCancelledException. Cancelling sends nothing beyond the settings
    // restores named below: the caller decides what follows, normally
    // holdAllMotors(). Called from the waiting thread
    // only, so it must be cheap (an atomic load). Not while a wait runs.
    void setCancelCheck(std::function<bool()> check);

    // --- Calibration --------------------------------------------------------

    // What calibration is doing with one motor, as told to a progress callback.
    enum class CalibrationStep {
        kSearchingStop,  // driving towards its mechanical stop
        kMovingToStart,  // the stop found, on its way to encoderPositionAfter
        kDone,
        kSkipped,  // not enabled: nothing sent, marked calibrated
    };
    // Called with the motor's index as each step begins; may throw to end the
    // calibration (the motor being calibrated then stays uncalibrated).
    using CalibrationProgress = std::function<void(int motor, CalibrationStep step)>;

    // Drives every enabled motor to its mechanical stop in the configured
    // order, declares its encoderOffset there and moves it to
    // encoderPositionAfter. No time limit.
    void calibrateAllMotors(const CalibrationProgress& progress = {});
    void calibrateMotor(int motor, const MotorCalibration& calibration, const MotorScp& scp,
                        const MotorDyl& dyl);
    // The stop search of one motor. On a six-motor arm an nmp motor searches
    // with gentle limits and gets the configured ones back afterwards, also
    // when the search ends in an exception (a cancelled wait, a line that
    // failed for a while): the motor is then held where it stands first.
    // @throw std::invalid_argument for a dir other than 0 and 1, before sending
    void findMechanicalStop(int motor, std::int32_t dir, const MotorScp& scp, const MotorDyl& dyl);

    // --- Positions and limits -----------------------------------------------

    std::int32_t readMotorEncoder(int motor, bool refresh);
    // Writes motor 0, 1, ... positions until the range or the motors run out.
    std::vector<std::int32_t>::iterator readAllEncodersInto(std::vector<std::int32_t>::iterator first,
                                                            std::vector<std::int32_t>::iterator last,
                                                            bool refresh);
    std::vector<std::int32_t> readAllEncoders(bool refresh);
    std::int16_t motorVelocityLimit(int motor) const;
    std::uint8_t motorAccelerationLimit(int motor) const;
    bool isMotorAngleInRange(int motor, double radians) const;

    // --- Single-motor moves (timeouts in ms, below 1 without limit) ---------

    void moveMotorToEncoder(int motor, std::int32_t target, bool wait, std::int32_t tolerance,
                            std::int32_t timeout);
    void moveMotorByEncoder(int motor, std::int32_t delta, bool wait, std::int32_t tolerance,
                            std::int32_t timeout);
    void moveMotorBackByEncoder(int motor, std::int32_t delta, bool wait, std::int32_t tolerance,
                                std::int32_t timeout);
    void moveMotorToDegrees(int motor, double degrees, bool wait, std::int32_t tolerance,
                            std::int32_t timeout);
    // Tolerance 100 counts.
    void moveMotorToAngle(int motor, double radians, bool wait, std::int32_t timeout);
    // Moves by delta counts from the present position, backwards for a
    // negative delta. limit is the time limit in ms of the wait (below 1
    // without limit); arrival is within 99 counts.
    void moveMotorBy(int motor, std::int32_t delta, bool wait, std::int32_t limit);
    // As moveMotorBy with encodersPerCycle x radians / 2 pi counts, cut toward
    // zero; rotationDirection is not applied.
    // @throw std::invalid_argument for an angle that is not finite (nothing sent)
    void moveMotorByAngle(int motor, double radians, bool wait, std::int32_t limit);
    void waitForMotor(int motor, std::int32_t target, std::int32_t tolerance, std::int32_t mode,
                      std::int32_t timeout);

    // --- Gripper (the last motor); nothing happens without a gripper ---------

    void moveGripperOpen(bool wait, std::int32_t tolerance);
    void moveGripperClosed(bool wait, std::int32_t tolerance);

    // --- Speed and acceleration limits --------------------------------------

    void setMotorVelocityLimit(int motor, std::int16_t velocity);
    void setAllVelocityLimits(std::int16_t velocity);
    void setMotorAccelerationLimit(int motor, std::uint8_t acceleration);
    void setAllAccelerationLimits(std::uint8_t acceleration);

    // --- Motor command flags at the present position ------------------------

    void holdMotor(int motor);
    void holdAllMotors();
    void activateMotor(int motor);
    void deactivateMotor(int motor);
    void deactivateAllMotors();

    // --- Group move of stored targets (motors 0 to 4) -----------------------

    void setMotorTarget(int motor, std::int32_t target);
    void setMotorTargetDegrees(int motor, double degrees);
    void setMotorTolerance(int motor, std::int32_t counts);
    void clearMotorTargets();
    // @throw std::out_of_range with fewer than five motors, before sending
    void moveToStoredTargets(bool wait, std::int32_t timeout);

    // --- Whole-arm moves ----------------------------------------------------

    // Target i goes to motor i; with wait, polls every 300 ms until every
    // motor is within 99 counts of its target.
    // @throw MotorOutOfRangeException, MotorCrashException, MotorTimeoutException
    void moveAllMotorsToEncoders(std::vector<std::int32_t>::const_iterator first,
                                 std::vector<std::int32_t>::const_iterator last, bool wait,
                                 std::int32_t timeout);
    void moveAllMotorsToEncoders(const std::vector<std::int32_t>& targets, bool wait,
                                 std::int32_t timeout);
    // Speed limits proportional to each motor's distance, so that all arrive
    // about together; the previous speed limits are restored afterwards, on
    // every path (a time-out, a crash and a cancelled wait included).
    // @throw std::out_of_range when targets has fewer entries than motors
    void moveAllMotorsSynchronised(const std::vector<std::int32_t>& targets, std::int16_t velocity,
                                   std::uint8_t acceleration, std::int32_t tolerance);

    // --- Commands handed on -------------------------------------------------

    void unblockAll();
    void allMotorsOn();
    void allMotorsOff();
    void sendCommandC7(std::uint8_t value, bool flag);
    void sendCommandCC(bool flag);
    void sendCommandS5(std::int16_t value);
    void sendMotorG(int motor, std::int16_t p1, std::int16_t p2, std::int16_t p3, std::int16_t p4,
                    std::int16_t p5, std::int16_t p6);
    void sendMotorL(int motor, std::int16_t a, std::int16_t b, const std::vector<std::int16_t>& values);
    void sendMotorL(int motor, std::int16_t a, std::int16_t b, std::int16_t v1, std::int16_t v2,
                    std::int16_t v3, std::int16_t v4, std::int16_t v5, std::int16_t v6,
                    std::int16_t v7, std::int16_t v8, std::int16_t v9, std::int16_t v10,
                    std::int16_t v11, std::int16_t v12, std::int16_t v13, std::int16_t v14,
                    std::int16_t v15, std::int16_t v16);

    // --- Cartesian position and moves ---------------------------------------

    // Creates and configures the model the configuration's model name selects.
    void setUpKinematics();
    void readPose(double& x, double& y, double& z, double& phi, double& theta, double& psi,
                  bool refresh);
    void readPose(std::array<double, 6>& pose);
    void computeInverse(double x, double y, double z, double phi, double theta, double psi,
                        std::vector<std::int32_t>::iterator output);
    void computeInverseFrom(double x, double y, double z, double phi, double theta, double psi,
                            std::vector<std::int32_t>::iterator output,
                            const std::vector<std::int32_t>& currentEncoders);
    // @throw std::invalid_argument for a pose that is not finite, ZVK::NoSolutionException,
    //        MotorOutOfRangeException for any target (all three with nothing sent),
    //        MotorCrashException
    void moveToPose(double x, double y, double z, double phi, double theta, double psi, bool wait);
    void moveToPose(const std::vector<double>& pose, bool wait);

private:
    CMotBase& motorAt(int motor) const;
    void calibrateMotor(int motor, const MotorCalibration& calibration, const MotorScp& scp,
                        const MotorDyl& dyl, const CalibrationProgress& progress);

    // Declared in this order so that the model is destroyed before the base.
    std::unique_ptr<COrvBase> robotBase_;
    bool gripperIsPresent_ = false;
    std::int32_t gripperOpenEncoders_ = 0;
    std::int32_t gripperCloseEncoders_ = 0;
    std::unique_ptr<ZVK::OrvaneKinematics> kinematics_;
    bool kinematicsReady_ = false;
};
