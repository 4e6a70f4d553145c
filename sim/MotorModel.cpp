/*
 * Simulates one motor as a physical position between two stops, with an offset that turns it into
 * the encoder reading. Bus commands set the mode, target, flag or offset; the motion happens when
 * the caller passes elapsed time to advance(), which cuts it into steps for as long as the motor
 * is moving. Each step picks a speed, then tests obstacle, contact and stops, and the flags it
 * leaves decide what status() and pwm() report. There is no lock or clock here: the caller
 * provides both time and exclusion.
 */
#include "sim/MotorModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvsim {

namespace {

// Motion is integrated in steps of at most a simulated millisecond; a long
// gap is cut into no more steps than this, so a large time factor stays cheap.
constexpr double kStepSeconds = 0.001;
// Gaps up to 20 s keep 1 ms steps; a 60 s gap still takes 20000 steps, of 3 ms each.
constexpr int kMaxStepsPerAdvance = 20000;
constexpr std::uint8_t kDefaultPwmLimit = 100;

}  // namespace

// The encoder reads 0 at power-on wherever the motor stands: a start of 500 with stops 0 and 400
// is clamped to 400, giving offset -400. physical_ must stay declared before offset_, which is
// computed from it.
MotorModel::MotorModel(const MotorSetup& setup, double countsPerSpeedUnit,
                       double countsPerAccelUnit)
    : positiveSpeedLimit(setup.speedLimit),
      negativeSpeedLimit(setup.speedLimit),
      slaveId_(setup.slaveId),
      movingStatus_(setup.movingStatus),
      lowerStop_(setup.lowerStop),
      upperStop_(setup.upperStop),
      countsPerSpeedUnit_(countsPerSpeedUnit),
      countsPerAccelUnit_(countsPerAccelUnit),
      physical_(std::clamp<double>(setup.startPosition, setup.lowerStop, setup.upperStop)),
      offset_(-static_cast<std::int64_t>(std::llround(physical_))) {
    accelLimit = setup.accelLimit;
}

double MotorModel::toPhysical(std::int32_t encoder) const {
    return static_cast<double>(static_cast<std::int64_t>(encoder) - offset_);
}

std::int32_t MotorModel::encoder() const {
    return static_cast<std::int32_t>(std::llround(physical_) + offset_);
}

void MotorModel::declarePosition(std::int16_t position, int flag) {
    offset_ = position - std::llround(physical_);
    crashed_ = false;
    stalled_ = false;
    stalledOnContact_ = false;
    velocity_ = 0.0;
    flag_ = flag;
    target_ = position;
    mode_ = flag == 0 ? Mode::kIdle : Mode::kHold;
}

void MotorModel::commandTarget(std::int16_t target, int flag) {
    crashed_ = false;
    flag_ = flag;
    if (flag == 0) {
        mode_ = Mode::kIdle;
        velocity_ = 0.0;
    } else if (flag == 8) {
        target_ = encoder();
        mode_ = Mode::kHold;
        velocity_ = 0.0;
    } else {
        // Any other flag moves the motor like 24 does.
        target_ = target;
        mode_ = Mode::kMove;
        // Status reads moving again at once, while touching() keeps its last value until the next
        // step.
        stalled_ = false;
    }
}

void MotorModel::allOff() {
    crashed_ = false;
    mode_ = Mode::kIdle;
    velocity_ = 0.0;
    flag_ = 0;
}

void MotorModel::allOn() {
    crashed_ = false;
    target_ = encoder();
    mode_ = Mode::kHold;
    velocity_ = 0.0;
    flag_ = 24;
}

// Flag and target stay as they were; the crashed state lasts until a later command, declaration or
// teleport clears it.
void MotorModel::crash() {
    crashed_ = true;
    mode_ = Mode::kIdle;
    velocity_ = 0.0;
}

void MotorModel::setObstacle(std::optional<std::int32_t> encoder) { obstacle_ = encoder; }

void MotorModel::setContact(std::optional<std::int32_t> encoder, std::int32_t from) {
    contact_ = encoder;
    contactFrom_ = from;
    if (!contact_) {
        stalledOnContact_ = false;
    }
}

void MotorModel::teleport(std::int32_t encoder) {
    physical_ = std::clamp(toPhysical(encoder), lowerStop_, upperStop_);
    velocity_ = 0.0;
    // Read back after the clamp, so the target is where the motor really landed.
    target_ = this->encoder();
    mode_ = Mode::kHold;
    crashed_ = false;
    stalled_ = false;
    stalledOnContact_ = false;
}

void MotorModel::advance(double dt) {
    if (mode_ != Mode::kMove || dt <= 0.0) {
        return;
    }
    const int steps =
        std::clamp(static_cast<int>(std::ceil(dt / kStepSeconds)), 1, kMaxStepsPerAdvance);
    const double h = dt / steps;
    for (int i = 0; i < steps && mode_ == Mode::kMove; ++i) {
        step(h);
    }
}

void MotorModel::step(double h) {
    const double goal = toPhysical(target_);
    const double distance = goal - physical_;
    const double accel =
        accelLimit > 0 ? accelLimit * countsPerAccelUnit_ : std::numeric_limits<double>::infinity();
    // Arrival needs both less than half a count to go and a speed that one step of acceleration
    // can cancel; otherwise the motor would stop dead while passing its goal.
    if (std::abs(distance) < 0.5 && std::abs(velocity_) <= std::min(accel * h, 1e12) + 1e-9) {
        physical_ = goal;
        velocity_ = 0.0;
        mode_ = Mode::kHold;
        stalled_ = false;
        return;
    }
    const double direction = distance > 0.0 ? 1.0 : -1.0;
    const double speedLimit =
        std::abs(static_cast<double>(direction > 0.0 ? positiveSpeedLimit : negativeSpeedLimit)) *
        countsPerSpeedUnit_;
    if (speedLimit <= 0.0) {
        // A motor without speed cannot leave where it stands.
        velocity_ = 0.0;
        stalled_ = true;
        return;
    }
    // Fastest speed that still lets the motor brake in the distance left: at 1000 counts per
    // second squared with 50 counts to go, sqrt(2 * 1000 * 50) is about 316 counts per second.
    const double wanted =
        direction *
        std::min(speedLimit, std::sqrt(2.0 * std::min(accel, 1e12) * std::abs(distance)));
    const double change = std::isinf(accel) ? wanted - velocity_
                                            : std::clamp(wanted - velocity_, -accel * h, accel * h);
    velocity_ += change;
    double next = physical_ + velocity_ * h;
    bool arrived = false;
    if ((goal - next) * direction <= 0.0) {
        next = goal;
        arrived = true;
    }

    if (obstacle_) {
        const double at = toPhysical(*obstacle_);
        // The strict comparison leaves out a motor standing exactly on the obstacle, so after a
        // crash there it can be driven off again.
        if ((physical_ < at && next >= at) || (physical_ > at && next <= at)) {
            physical_ = at;
            crash();
            return;
        }
    }

    double low = lowerStop_;
    double high = upperStop_;
    bool contactHigh = false;
    bool contactLow = false;
    if (contact_) {
        const double at = toPhysical(*contact_);
        const double from = toPhysical(contactFrom_);
        // The contact narrows the travel only for a motor still on the side of contactFrom_: from
        // 0 with contact at 300 and a stop at 500, the upper limit becomes 300.
        if (from < at && physical_ <= at && at < high) {
            high = at;
            contactHigh = true;
        } else if (from > at && physical_ >= at && at > low) {
            low = at;
            contactLow = true;
        }
    }
    // The mode stays kMove, so the motor keeps pushing and moves on by itself if the contact goes
    // away. A target exactly at the limit arrives normally and does not stall.
    if (next > high || next < low) {
        const bool upper = next > high;
        physical_ = upper ? high : low;
        velocity_ = 0.0;
        stalled_ = true;
        stalledOnContact_ = upper ? contactHigh : contactLow;
        return;
    }
    stalled_ = false;
    stalledOnContact_ = false;
    physical_ = next;
    if (arrived) {
        velocity_ = 0.0;
        mode_ = Mode::kHold;
    }
}

int MotorModel::status() const {
    if (crashed_) {
        return kStatusCrashed;
    }
    switch (mode_) {
        case Mode::kIdle:
            return kStatusIdle;
        case Mode::kHold:
            return kStatusAtRest;
        case Mode::kMove:
            break;
    }
    return stalled_ ? kStatusAtRest : movingStatus_;
}

std::int16_t MotorModel::wireVelocity() const {
    const double units = velocity_ / countsPerSpeedUnit_;
    if (std::abs(units) < 1e-9) {
        return 0;
    }
    // A moving motor never reads 0: the stop search takes 0 for standstill.
    const double away = units > 0.0 ? std::ceil(units - 1e-9) : std::floor(units + 1e-9);
    // Clamped first because converting an out-of-range double to an integer is undefined.
    return static_cast<std::int16_t>(std::clamp(away, -32768.0, 32767.0));
}

std::uint8_t MotorModel::pwm() const {
    if (mode_ != Mode::kMove || crashed_) {
        return 0;
    }
    const bool positive = toPhysical(target_) >= physical_;
    std::uint8_t limit = positive ? scp[0] : scp[1];
    if (limit == 0) {
        limit = kDefaultPwmLimit;
    }
    if (stalled_) {
        return limit;  // pushing against the stop
    }
    const double speedLimit =
        std::abs(static_cast<double>(positive ? positiveSpeedLimit : negativeSpeedLimit)) *
        countsPerSpeedUnit_;
    const double share = speedLimit > 0.0 ? std::min(1.0, std::abs(velocity_) / speedLimit) : 0.0;
    // Free running gives 20 to 80 percent of the limit: 70 at half speed gives 70 * 0.5 = 35.
    return static_cast<std::uint8_t>(std::lround(limit * (0.2 + 0.6 * share)));
}

MotorSnapshot MotorModel::snapshot() const {
    MotorSnapshot s;
    s.slaveId = slaveId_;
    s.status = status();
    s.encoder = encoder();
    s.physical = static_cast<std::int32_t>(std::llround(physical_));
    s.velocity = velocity_;
    s.target = target_;
    s.flag = flag_;
    s.positiveSpeedLimit = positiveSpeedLimit;
    s.negativeSpeedLimit = negativeSpeedLimit;
    s.accelLimit = accelLimit;
    return s;
}

}  // namespace orvsim
