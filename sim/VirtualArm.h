#pragma once

// The virtual arm: the arm's side of the wire protocol, served on a
// pseudo-terminal by a background thread. Tests construct one in-process;
// orvane-sim wraps it in a process.
//
// Units: positions are encoder counts. A motor's speed limit v means
// v x Setup::countsPerSecondPerSpeedUnit counts per simulated second, its
// acceleration limit a means a x Setup::countsPerSecondSquaredPerAccelUnit
// counts per simulated second squared. The velocity a 'D' read reports is in
// speed-limit units. Simulated time runs at wall-clock speed times the time
// factor.
//
// Motor status byte (the 'D' and 'N' 1 reads):
//   0   idle: switched off (flag 0, 'A' off), the motor does not hold
//   152 moving towards its target
//   88  at rest: holding its target, frozen, or stalled against a stop
//   40  crashed: injected, or driven into its obstacle; cleared by the next
//       'C' command for the motor or an 'A' command

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvsim {

constexpr std::uint8_t kDefaultAddress = 24;
constexpr int kSensorReadings = 16;

constexpr int kStatusIdle = 0;
constexpr int kStatusCrashed = 40;
constexpr int kStatusAtRest = 88;
constexpr int kStatusMoving = 152;

// The two kinds of motor controller: kNmp answers the probe 'A' 0x00 0x00
// and uses the "_nmp" parameter layouts; kClassic stays silent to it.
enum class MotorKind { kNmp, kClassic };

struct MotorSetup {
    std::uint8_t slaveId = 1;
    // Mechanical stops and the power-on position, in the motor's physical
    // counts; the encoder reads 0 at power-on.
    std::int32_t lowerStop = -20000;
    std::int32_t upperStop = 20000;
    std::int32_t startPosition = 0;
    // Limits in force until the library writes its own.
    std::int16_t speedLimit = 100;
    std::uint8_t accelLimit = 50;
    // What the status byte says while the motor moves: firmware differ, and
    // a host must not depend on it.
    int movingStatus = kStatusMoving;
};

// A gripper motor closing on an object: once its encoder reading has passed
// contactPosition (coming from openPosition) it stalls there and the
// controller reports touchedReadings instead of its readings.
struct GripperFeel {
    int motor = 0;  // motor index
    std::int32_t openPosition = 0;
    std::int32_t contactPosition = 0;
    std::array<std::uint8_t, kSensorReadings> touchedReadings{};
};

struct SensorControllerSetup {
    std::uint8_t controllerId = 15;
    std::array<std::uint8_t, kSensorReadings> readings{};
    std::optional<GripperFeel> feel;
};

struct Setup {
    std::uint8_t address = kDefaultAddress;
    std::vector<MotorSetup> motors;
    std::vector<SensorControllerSetup> sensorControllers;
    std::uint8_t firmwareVersion = 4;
    std::uint8_t firmwareRevision = 42;
    MotorKind kind = MotorKind::kNmp;
    // Some firmware reads PWM limits back as 70 whatever was written.
    bool pwmLimitsReadBack70 = false;

    // Line pacing: answers leave after the request's own line time, the
    // turnaround delay and their own line time at baudRate (10 bits a
    // character). Off: answers leave at once.
    bool linePacing = false;
    int baudRate = 57600;
    std::chrono::microseconds turnaround{1000};

    double timeFactor = 1.0;
    double countsPerSecondPerSpeedUnit = 10.0;
    double countsPerSecondSquaredPerAccelUnit = 100.0;

    std::uint32_t faultSeed = 1;
    // How late a kLate answer comes: beyond the library's 300 ms read limit.
    std::chrono::milliseconds lateBy{450};

    // When set, a symbolic link to the device, renewed by reopenLine() and
    // removed by stop(). An older link there is replaced; any other file is
    // kept and start() throws.
    std::string linkPath;

    // Every frame and answer also goes to this sink, one line each (--trace).
    // It is called by the serving thread under the arm's lock: it must not
    // call the arm.
    std::function<void(const std::string&)> trace;

    // Five or six motors with slave IDs 1..n and one 8-bit sensor
    // controller with ID 15.
    static Setup arm(int motorCount);
};

// GoogleTest fixtures have a member named Setup; tests can use this name.
using ArmSetup = Setup;

enum class FaultKind {
    kDrop,        // no answer
    kCorruptCrc,  // answer with its CRC bytes damaged
    kTruncate,    // only the first half of the answer
    kLate,        // the answer, Setup::lateBy after it was due
    kGarbage,     // random bytes of the answer's length instead
    kSilent,      // no answer; meant with count -1: the arm has gone quiet
};

// A fault applies to answers of one command code (or all), to the next
// count answers it matches (-1: without end), each with a probability drawn
// from the seeded generator.
struct FaultRule {
    FaultKind kind = FaultKind::kDrop;
    int code = -1;  // command code 0..255, -1 for any
    int count = 1;
    double probability = 1.0;
};

struct LogEntry {
    std::chrono::steady_clock::time_point time;       // when the frame was decoded
    std::chrono::steady_clock::time_point answerDue;  // when its answer left (or was due to)
    std::vector<std::uint8_t> request;                // the N command bytes
    std::vector<std::uint8_t> answer;                 // bytes written, CRC included
    bool answered = false;                            // some bytes went out
    // Empty for a plain answer; else the fault ("fault: dropped", "fault: CRC
    // corrupted", "fault: truncated", "fault: late", "fault: garbage", "fault:
    // silent") or why there was no answer ("bad CRC", "other address",
    // "unknown command code", "command too short", or the probe's silence).
    std::string why;
    std::string decoded;  // one-line reading, e.g. "C slave 3 target 1200 flag 24"
};

// What a motor looks like from outside, for tests and the control channel.
struct MotorSnapshot {
    std::uint8_t slaveId = 0;
    int status = kStatusIdle;
    std::int32_t encoder = 0;   // 32-bit reading; the wire carries its low 16 bits
    std::int32_t physical = 0;  // position between the stops
    double velocity = 0.0;      // counts per simulated second
    std::int32_t target = 0;
    int flag = 0;
    std::int16_t positiveSpeedLimit = 0;
    std::int16_t negativeSpeedLimit = 0;
    std::uint8_t accelLimit = 0;
};

class VirtualArm {
public:
    // @throw std::invalid_argument for a setup with duplicate IDs or stops
    //        the wrong way round
    explicit VirtualArm(Setup setup);
    ~VirtualArm();  // stops, joins, closes

    VirtualArm(const VirtualArm&) = delete;
    VirtualArm& operator=(const VirtualArm&) = delete;

    // Opens a pty pair and serves it. @throw std::runtime_error
    void start();
    void stop();
    bool running() const;
    // The slave end the library opens; changes with reopenLine().
    std::string devicePath() const;

    // Closes the master end: the library sees its device go away.
    void closeLine();
    // A fresh pty pair, served again (a new devicePath()).
    void reopenLine();

    // State. Motor and controller arguments are indices in setup order.
    // @throw std::out_of_range for a bad index
    void setEncoderPosition(int motor, std::int32_t encoder);  // stands there, holding
    MotorSnapshot motor(int motor) const;
    // Every motor at one moment, for the view and the recorder.
    std::vector<MotorSnapshot> motors() const;
    int motorCount() const;
    int sensorControllerCount() const;
    // What the controller would answer now, the gripper's object included.
    std::vector<std::uint8_t> sensorReadings(int controller) const;
    void crash(int motor);
    void setObstacle(int motor, std::optional<std::int32_t> encoder);
    void setSensorReadings(int controller, const std::array<std::uint8_t, kSensorReadings>& values);
    void setGripperFeel(int controller, std::optional<GripperFeel> feel);
    void setFirmware(std::uint8_t version, std::uint8_t revision);
    void setMotorKind(MotorKind kind);
    void setPwmLimitsReadBack70(bool on);
    void setTimeFactor(double factor);
    void setLinePacing(bool on, std::chrono::microseconds turnaround);
    // Seconds of simulated time since start().
    double simulatedSeconds() const;

    // Faults.
    void injectFault(const FaultRule& rule);
    void clearFaults();

    // The log of every decoded frame and its answer.
    std::vector<LogEntry> log() const;
    void clearLog();
    // Waits until condition(log) holds, at most limit; false on time-out.
    // The condition runs under the arm's lock: it must not call the arm.
    bool waitForLog(const std::function<bool(const std::vector<LogEntry>&)>& condition,
                    std::chrono::milliseconds limit) const;
    // Waits until condition(*this) holds (state is re-checked every few ms).
    bool waitUntil(const std::function<bool(const VirtualArm&)>& condition,
                   std::chrono::milliseconds limit) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Hex of a byte sequence, "01 18 01 42 31 80".
std::string hex(const std::vector<std::uint8_t>& bytes);

// One line: "<request hex>  <reading> -> <answer hex>" or "-> none (<why>)".
std::string describeLogEntry(const LogEntry& entry);

}  // namespace orvsim
