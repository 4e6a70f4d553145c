#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CArmControl;
class CCplSerialCRC;

namespace jorvane_tool {

// The whole arm's state with the fewest exchanges the protocol has: all
// positions in one 'N' read, all status bytes in another, and one read per
// sensor controller. Velocities come from the positions' change over time,
// since only the per-motor read ('D', one exchange a motor) reports them.
class MonitorPoller {
public:
    using Clock = std::chrono::steady_clock;

    struct Motor {
        int slaveId = 0;
        std::int32_t position = 0;
        double degrees = 0.0;
        double velocity = 0.0;  // counts per second
        int status = 0;
        bool moving = false;
    };
    struct Sensor {
        int id = 0;
        bool answered = false;
        std::vector<int> readings;
    };

    MonitorPoller(CArmControl& arm, const CCplSerialCRC& protocol);

    // One full-arm refresh. @throw the exchange errors
    void refresh();
    // A refresh from readings made elsewhere (a service's poll): the arm
    // only describes the motors, nothing is read through it. A sensor
    // controller without readings shows as refused.
    // @throw std::out_of_range for fewer readings than motors
    void take(const std::vector<std::int32_t>& positions, const std::vector<int>& status,
              const std::vector<std::vector<int>>& sensors, Clock::time_point when);

    const std::vector<Motor>& motors() const { return motors_; }
    const std::vector<Sensor>& sensors() const { return sensors_; }
    // Refreshes per second over the last second.
    double rate() const;
    long refreshes() const { return refreshes_; }

    int exchangesPerRefresh() const;
    // Bytes on the line per refresh, frames and answers with their CRCs.
    int bytesPerRefresh() const { return bytesPerRefresh_; }
    // The most refreshes a second that bytesPerRefresh() allows at the
    // line's speed (10 bits a character), before any turnaround time.
    double lineLimit() const;

private:
    void account(const std::vector<std::int32_t>& positions, const std::vector<int>& status,
                 Clock::time_point now);

    CArmControl& arm_;
    int bytesPerRefresh_ = 0;
    std::vector<Motor> motors_;
    std::vector<Sensor> sensors_;
    std::deque<Clock::time_point> recent_;
    // Positions some time back, for the velocities.
    Clock::time_point referenceTime_{};
    std::vector<std::int32_t> referencePositions_;
    long refreshes_ = 0;
};

}  // namespace jorvane_tool
