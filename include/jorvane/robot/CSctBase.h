#pragma once

/// @file
/// One sensor controller of the arm.

#include <cstdint>
#include <vector>

#include "jorvane/robot/Descriptions.h"
#include "jorvane/transport/CCplBase.h"

class COrvBase;

/// One sensor controller (the gripper's sensors), addressed by its ID.
class CSctBase {
public:
    /// Most values one read command answers.
    static constexpr int kMaxSensors = 16;

    CSctBase() = default;
    virtual ~CSctBase() = default;

    CSctBase(const CSctBase&) = delete;
    CSctBase& operator=(const CSctBase&) = delete;

    /// Binds the controller to its base and protocol (borrowed) and takes its
    /// description; sends nothing.
    /// @throw std::invalid_argument for a sens_count outside 0 to 16
    bool init(COrvBase& base, const SensorControllerDescription& description, CCplBase& protocol);

    /// Reads every sensor value: 0xC5 for 12-bit controllers, 'E' otherwise.
    /// @throw ParameterReadingException("DAT") when refused; data keeps its values
    void recvDAT();

    std::uint8_t ctrlID() const { return ctrlID_; }          ///< the controller's bus ID
    std::int16_t sens_res() const { return sens_res_; }      ///< resolution in bits
    std::int16_t sens_count() const { return sens_count_; }  ///< number of values
    /// The values of the last recvDAT(), sens_count of them, 0 to 255.
    const std::vector<std::int16_t>& data() const { return data_; }

private:
    COrvBase* base_ = nullptr;  ///< borrowed
    std::uint8_t ctrlID_ = 0;
    std::int16_t sens_res_ = 0;
    std::int16_t sens_count_ = 0;
    std::vector<std::int16_t> data_;  ///< sens_count values, 0 to 255
    CCplBase* protocol_ = nullptr;    ///< borrowed
};
