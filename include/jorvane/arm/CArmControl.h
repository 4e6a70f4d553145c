#pragma once

/// @file
/// The whole arm, the class programs drive it through.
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

/// The whole arm: creation from the configuration, calibration, joint and
/// gripper moves, speed limits and Cartesian moves. Owns the robot base and,
/// from the first Cartesian operation on, the kinematics model. One caller at
/// a time.
///
/// Motor indices run from 0 to motorCount() - 1; every operation that takes
/// one throws std::out_of_range for any other index, before anything is sent.
class CArmControl {
public:
    /// An arm with an empty robot base; create it from a configuration next.
    CArmControl();
    /// Destroys the model, then the robot base; sends nothing.
    ~CArmControl();

    CArmControl(const CArmControl&) = delete;
    CArmControl& operator=(const CArmControl&) = delete;

    // --- Creation -----------------------------------------------------------

    /// When creation sends the motor-kind probe 'A' 0 0, which also switches
    /// every motor off.
    enum class MotorKindProbe {
        kAtCreation,  ///< as the arm has always been created
        /// nothing is sent: the kind is probed later (COrvBase::probeMotorKind)
        /// by the first operation that needs it, or set by the caller
        kDeferred,
    };

    /// Reads the configuration and creates the robot over a borrowed protocol
    /// (which must outlive this object). Sends only the motor-kind probe.
    /// @throw ConfigFileOpenException, the reader's exceptions, exchange errors
    void createFromConfigFile(const char* fileName, CCplBase& protocol,
                              MotorKindProbe probe = MotorKindProbe::kAtCreation);
    /// Creates the robot from descriptions over a borrowed protocol; sends only
    /// the motor-kind probe.
    /// @throw what COrvBase::create throws
    bool createFromDescriptions(const GeneralDescription& general, const MotorGroup& motorGroup,
                                const SensorControllerGroup& sensorControllerGroup,
                                const EffectorDescription& effector, CCplBase& protocol);
    /// createFromConfigFile() with an open configuration reader.
    void loadFromConfig(ConfigFile& configFile, CCplBase& protocol,
                        MotorKindProbe probe = MotorKindProbe::kAtCreation);
    /// Whether a gripper is the last motor, and its open and closed targets in counts.
    void setGripper(bool isPresent, std::int32_t openEncoders, std::int32_t closeEncoders);

    /// Number of motors; 0 before creation.
    std::int16_t motorCount() const;
    /// The robot base, for the commands this class does not hand on.
    COrvBase& robotBase() const { return *robotBase_; }
    /// True when the configuration names a gripper.
    bool gripperIsPresent() const { return gripperIsPresent_; }
    /// The gripper's "open" target, counts.
    std::int32_t gripperOpenEncoders() const { return gripperOpenEncoders_; }
    /// The gripper's "close" target, counts.
    std::int32_t gripperCloseEncoders() const { return gripperCloseEncoders_; }
    /// Probes the motor kind when creation deferred it (MotorKindProbe::kDeferred):
    /// calibration and the group move call it, since they send records whose
    /// layout depends on the kind. The probe 'A' 0 0 also switches every motor off;
    /// a hook set with setMotorKindNotice() hears of it first.
    void requireMotorKind();
    /// Called just before a deferred motor-kind probe goes out.
    void setMotorKindNotice(std::function<void()> notice) { motorKindNotice_ = std::move(notice); }
    /// True once setUpKinematics() has configured a model.
    bool kinematicsReady() const { return kinematicsReady_; }

    /// Installs a check that every wait of the arm (joint, whole-arm and
    /// gripper waits, calibration's stop search) asks at least every 20 ms
    /// while it sleeps; when it returns true the wait ends with
    /// WaitCancelledException. Cancelling sends nothing beyond the settings
    /// restores named below: the caller decides what follows, normally
    /// holdAllMotors(). Called from the waiting thread
    /// only, so it must be cheap (an atomic load). Not while a wait runs.
    void setCancelCheck(std::function<bool()> check);

    // --- Calibration --------------------------------------------------------

    /// What calibration is doing with one motor, as told to a progress callback.
    enum class CalibrationStep {
        kSearchingStop,  ///< driving towards its mechanical stop
        kMovingToStart,  ///< the stop found, on its way to encoderPositionAfter
        /// finished: calibrated and at encoderPositionAfter
        kDone,
        kSkipped,  ///< not enabled: nothing sent, marked calibrated
    };
    /// Called with the motor's index as each step begins; may throw to end the
    /// calibration (the motor being calibrated then stays uncalibrated).
    using CalibrationProgress = std::function<void(int motor, CalibrationStep step)>;

    /// Drives every enabled motor to its mechanical stop in the configured
    /// order, declares its encoderOffset there and moves it to
    /// encoderPositionAfter. No time limit.
    void calibrateAllMotors(const CalibrationProgress& progress = {});
    /// calibrateAllMotors() for one motor, with the given entries and limits.
    void calibrateMotor(int motor, const MotorCalibration& calibration, const MotorScp& scp,
                        const MotorDyl& dyl);
    /// The stop search of one motor. On a six-motor arm an nmp motor searches
    /// with gentle limits and gets the configured ones back afterwards, also
    /// when the search ends in an exception (a cancelled wait, a line that
    /// failed for a while): the motor is then held where it stands first.
    /// @throw std::invalid_argument for a dir other than 0 and 1, before sending
    void findMechanicalStop(int motor, std::int32_t dir, const MotorScp& scp, const MotorDyl& dyl);

    // --- Positions and limits -----------------------------------------------

    /// The motor's position in counts, read from it first if refresh.
    std::int32_t readMotorEncoder(int motor, bool refresh);
    /// Writes motor 0, 1, ... positions until the range or the motors run out.
    std::vector<std::int32_t>::iterator readAllEncodersInto(
        std::vector<std::int32_t>::iterator first, std::vector<std::int32_t>::iterator last,
        bool refresh);
    /// Every motor's position in counts, in motor order, read first if refresh.
    std::vector<std::int32_t> readAllEncoders(bool refresh);
    /// The motor's speed limit as kept ("maxpspeed_nmp"); nothing is sent.
    std::int16_t motorVelocityLimit(int motor) const;
    /// The motor's acceleration limit as kept ("maxaccel_nmp"); nothing is sent.
    std::uint8_t motorAccelerationLimit(int motor) const;
    /// True for an angle in radians inside the motor's configured range.
    bool isMotorAngleInRange(int motor, double radians) const;

    // --- Single-motor moves (timeouts in ms, below 1 without limit) ---------

    /// Drives the motor to target counts; with wait, until within tolerance.
    /// @throw MotorOutOfRangeException (nothing sent), MotorCrashException,
    ///        MotorTimeoutException
    void moveMotorToEncoder(int motor, std::int32_t target, bool wait, std::int32_t tolerance,
                            std::int32_t timeout);
    /// Drives the motor delta counts on from its present position (read first).
    /// @throw as moveMotorToEncoder
    void moveMotorByEncoder(int motor, std::int32_t delta, bool wait, std::int32_t tolerance,
                            std::int32_t timeout);
    /// Drives the motor delta counts back from its present position (read first).
    /// @throw as moveMotorToEncoder
    void moveMotorBackByEncoder(int motor, std::int32_t delta, bool wait, std::int32_t tolerance,
                                std::int32_t timeout);
    /// Drives the motor to a joint angle in degrees.
    /// @throw std::invalid_argument for an angle that is not finite (nothing sent); as
    ///        moveMotorToEncoder
    void moveMotorToDegrees(int motor, double degrees, bool wait, std::int32_t tolerance,
                            std::int32_t timeout);
    /// Tolerance 100 counts.
    void moveMotorToAngle(int motor, double radians, bool wait, std::int32_t timeout);
    /// Moves by delta counts from the present position, backwards for a
    /// negative delta. limit is the time limit in ms of the wait (below 1
    /// without limit); arrival is within 99 counts.
    void moveMotorBy(int motor, std::int32_t delta, bool wait, std::int32_t limit);
    /// As moveMotorBy with encodersPerCycle x radians / 2 pi counts, cut toward
    /// zero; rotationDirection is not applied.
    /// @throw std::invalid_argument for an angle that is not finite (nothing sent)
    void moveMotorByAngle(int motor, double radians, bool wait, std::int32_t limit);
    /// Waits for one motor as CMotBase::waitFor does.
    void waitForMotor(int motor, std::int32_t target, std::int32_t tolerance, std::int32_t mode,
                      std::int32_t timeout);

    // --- Gripper (the last motor); nothing happens without a gripper ---------

    /// Drives the gripper to its "open" target, no time limit.
    void moveGripperOpen(bool wait, std::int32_t tolerance);
    /// Drives the gripper to its "close" target, no time limit.
    void moveGripperClosed(bool wait, std::int32_t tolerance);

    // --- Speed and acceleration limits --------------------------------------

    /// Sets both speed limits of the motor to velocity ('S'; low byte sent).
    void setMotorVelocityLimit(int motor, std::int16_t velocity);
    /// setMotorVelocityLimit() for every motor.
    void setAllVelocityLimits(std::int16_t velocity);
    /// Sets the motor's acceleration limit ('S').
    void setMotorAccelerationLimit(int motor, std::uint8_t acceleration);
    /// setMotorAccelerationLimit() for every motor.
    void setAllAccelerationLimits(std::uint8_t acceleration);

    // --- Motor command flags at the present position ------------------------

    /// Freezes the motor at its present position (flag 8).
    void holdMotor(int motor);
    /// holdMotor() for every motor: what follows a cancelled wait.
    void holdAllMotors();
    /// Switches the motor on at its present position (flag 24).
    void activateMotor(int motor);
    /// Switches the motor off at its present position (flag 0): it goes slack.
    void deactivateMotor(int motor);
    /// deactivateMotor() for every motor.
    void deactivateAllMotors();

    // --- Group move of stored targets (motors 0 to 4) -----------------------

    /// Keeps target counts for the motor's part in the group move; nothing sent.
    void setMotorTarget(int motor, std::int32_t target);
    /// setMotorTarget() with a joint angle in degrees.
    void setMotorTargetDegrees(int motor, double degrees);
    /// The motor's tolerance in counts, kept for the group move.
    void setMotorTolerance(int motor, std::int32_t counts);
    /// Leaves every motor out of the next group move.
    void clearMotorTargets();
    /// Sends the group move 'P' to the stored targets; with wait, until each is
    /// within its tolerance.
    /// @throw std::out_of_range with fewer than five motors, before sending
    void moveToStoredTargets(bool wait, std::int32_t timeout);

    // --- Whole-arm moves ----------------------------------------------------

    /// Target i goes to motor i; with wait, polls every 300 ms until every
    /// motor is within 99 counts of its target.
    /// @throw MotorOutOfRangeException, MotorCrashException, MotorTimeoutException
    void moveAllMotorsToEncoders(std::vector<std::int32_t>::const_iterator first,
                                 std::vector<std::int32_t>::const_iterator last, bool wait,
                                 std::int32_t timeout);
    /// The same over a whole vector.
    void moveAllMotorsToEncoders(const std::vector<std::int32_t>& targets, bool wait,
                                 std::int32_t timeout);
    /// Speed limits proportional to each motor's distance, so that all arrive
    /// about together; the previous speed limits are restored afterwards, on
    /// every path (a time-out, a crash and a cancelled wait included).
    /// @throw std::out_of_range when targets has fewer entries than motors
    void moveAllMotorsSynchronised(const std::vector<std::int32_t>& targets, std::int16_t velocity,
                                   std::uint8_t acceleration, std::int32_t tolerance);

    // --- Commands handed on -------------------------------------------------

    /// Freezes every motor where it stands.
    void unblockAll();
    /// Switches every motor on at once ('A').
    void allMotorsOn();
    /// Switches every motor off at once ('A').
    void allMotorsOff();
    /// Hands COrvBase::sendCommandC7 on.
    void sendCommandC7(std::uint8_t value, bool flag);
    /// Hands COrvBase::sendCommandCC on.
    void sendCommandCC(bool flag);
    /// Hands COrvBase::sendCommandS5 on.
    void sendCommandS5(std::int16_t value);
    /// Sends 'G' with six values to the motor.
    void sendMotorG(int motor, std::int16_t p1, std::int16_t p2, std::int16_t p3, std::int16_t p4,
                    std::int16_t p5, std::int16_t p6);
    /// Sends 'L' with a, b and up to 16 values to the motor.
    /// @throw std::invalid_argument for more than 16 values (nothing sent)
    void sendMotorL(int motor, std::int16_t a, std::int16_t b,
                    const std::vector<std::int16_t>& values);
    /// Sends 'L' with a, b and sixteen values to the motor.
    void sendMotorL(int motor, std::int16_t a, std::int16_t b, std::int16_t v1, std::int16_t v2,
                    std::int16_t v3, std::int16_t v4, std::int16_t v5, std::int16_t v6,
                    std::int16_t v7, std::int16_t v8, std::int16_t v9, std::int16_t v10,
                    std::int16_t v11, std::int16_t v12, std::int16_t v13, std::int16_t v14,
                    std::int16_t v15, std::int16_t v16);

    // --- Cartesian position and moves ---------------------------------------

    /// Creates and configures the model the configuration's model name selects.
    void setUpKinematics();
    /// The pose of the present positions (read first if refresh): x, y, z in
    /// the segments' unit, phi, theta, psi in radians.
    /// @throw ZVK::NoKinematicsModelException for a model name no model has
    void readPose(double& x, double& y, double& z, double& phi, double& theta, double& psi,
                  bool refresh);
    /// The same into pose, always read first.
    void readPose(std::array<double, 6>& pose);
    /// The encoder targets of a pose, one per motor into output, nearest to the
    /// present positions (read first); nothing is moved.
    /// @throw std::invalid_argument for a pose that is not finite, ZVK::NoSolutionException
    void computeInverse(double x, double y, double z, double phi, double theta, double psi,
                        std::vector<std::int32_t>::iterator output);
    /// computeInverse() nearest to currentEncoders; nothing is sent.
    /// @throw ZVK::NoSolutionException
    void computeInverseFrom(double x, double y, double z, double phi, double theta, double psi,
                            std::vector<std::int32_t>::iterator output,
                            const std::vector<std::int32_t>& currentEncoders);
    /// Drives every motor to the pose's encoder targets; with wait, until all arrive.
    /// @throw std::invalid_argument for a pose that is not finite, ZVK::NoSolutionException,
    ///        MotorOutOfRangeException for any target (all three with nothing sent),
    ///        MotorCrashException
    void moveToPose(double x, double y, double z, double phi, double theta, double psi, bool wait);
    /// The same with the pose as x, y, z, phi, theta, psi.
    /// @throw std::invalid_argument for fewer than six values, and as above
    void moveToPose(const std::vector<double>& pose, bool wait);

private:
    CMotBase& motorAt(int motor) const;
    void calibrateMotor(int motor, const MotorCalibration& calibration, const MotorScp& scp,
                        const MotorDyl& dyl, const CalibrationProgress& progress);

    /// Declared in this order so that the model is destroyed before the base.
    std::unique_ptr<COrvBase> robotBase_;
    bool gripperIsPresent_ = false;
    std::int32_t gripperOpenEncoders_ = 0;
    std::int32_t gripperCloseEncoders_ = 0;
    std::unique_ptr<ZVK::OrvaneKinematics> kinematics_;
    bool kinematicsReady_ = false;
    std::function<void()> motorKindNotice_;
};
