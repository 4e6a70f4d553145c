#include "MonitorPoller.h"

#include "ArmText.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCplSerialCRC.h"

namespace jorvane_tool {

namespace {

constexpr int kFrameOverhead = 5;   // 0x01, address, length, CRC high, low
constexpr int kAnswerOverhead = 2;  // CRC high, low
constexpr int kBitsPerCharacter = 10;
// Velocities over at least this long, so that one count of jitter does not
// read as motion.
constexpr auto kVelocityWindow = std::chrono::milliseconds(200);

int exchangeBytes(const CCplSerialCRC& protocol, std::uint8_t code) {
    return protocol.sendLength(code) + kFrameOverhead + protocol.answerLength(code) +
           kAnswerOverhead;
}

}  // namespace

MonitorPoller::MonitorPoller(CArmControl& arm, const CCplSerialCRC& protocol) : arm_(arm) {
    COrvBase& base = arm.robotBase();
    bytesPerRefresh_ = 2 * exchangeBytes(protocol, 'N');
    for (int i = 0; i < base.motorCount(); ++i) {
        Motor m;
        m.slaveId = base.motor(i).slvID();
        motors_.push_back(m);
    }
    for (int i = 0; i < base.sensorControllerCount(); ++i) {
        const CSctBase& c = base.sensorController(i);
        Sensor s;
        s.id = c.ctrlID();
        sensors_.push_back(s);
        bytesPerRefresh_ += exchangeBytes(protocol, c.sens_res() == 12 ? 0xC5 : 'E');
    }
}

int MonitorPoller::exchangesPerRefresh() const { return 2 + static_cast<int>(sensors_.size()); }

double MonitorPoller::lineLimit() const {
    return static_cast<double>(jorvane::kArmLine.baudRate) / kBitsPerCharacter / bytesPerRefresh_;
}

void MonitorPoller::refresh() {
    COrvBase& base = arm_.robotBase();
    base.readAllPositions();
    base.readAllStatus();
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        CSctBase& c = base.sensorController(static_cast<int>(i));
        try {
            c.recvDAT();
            sensors_[i].answered = true;
            sensors_[i].readings.assign(c.data().begin(), c.data().end());
        } catch (const ParameterReadingException&) {
            sensors_[i].answered = false;
        }
    }
    std::vector<std::int32_t> positions;
    std::vector<int> status;
    for (int i = 0; i < base.motorCount(); ++i) {
        positions.push_back(base.motor(i).pvp().position);
        status.push_back(base.motor(i).pvp().status);
    }
    account(positions, status, Clock::now());
}

void MonitorPoller::take(const std::vector<std::int32_t>& positions, const std::vector<int>& status,
                         const std::vector<std::vector<int>>& sensors, Clock::time_point when) {
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        sensors_[i].answered = i < sensors.size();
        sensors_[i].readings = i < sensors.size() ? sensors[i] : std::vector<int>();
    }
    account(positions, status, when);
}

void MonitorPoller::account(const std::vector<std::int32_t>& positions,
                            const std::vector<int>& status, Clock::time_point now) {
    const COrvBase& base = arm_.robotBase();
    const bool newReference =
        referencePositions_.empty() || now - referenceTime_ >= kVelocityWindow;
    const double span = std::chrono::duration<double>(now - referenceTime_).count();
    for (std::size_t i = 0; i < motors_.size(); ++i) {
        const CMotBase& motor = base.motor(static_cast<int>(i));
        Motor& m = motors_[i];
        m.position = positions.at(i);
        m.status = status.at(i);
        m.degrees = degreesOf(motor, m.position);
        if (!referencePositions_.empty() && newReference && span > 0.0) {
            m.velocity = (m.position - referencePositions_[i]) / span;
        }
        m.moving = statusMoving(m.status) || m.velocity != 0.0;
    }
    if (newReference) {
        referenceTime_ = now;
        referencePositions_.clear();
        for (const Motor& m : motors_) {
            referencePositions_.push_back(m.position);
        }
    }
    recent_.push_back(now);
    while (now - recent_.front() > std::chrono::seconds(1)) {
        recent_.pop_front();
    }
    ++refreshes_;
}

double MonitorPoller::rate() const {
    if (recent_.size() < 2) {
        return 0.0;
    }
    const double span = std::chrono::duration<double>(recent_.back() - recent_.front()).count();
    return span > 0.0 ? static_cast<double>(recent_.size() - 1) / span : 0.0;
}

}  // namespace jorvane_tool
