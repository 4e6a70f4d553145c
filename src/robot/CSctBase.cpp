/*
 * Reads a sensor controller's values through the protocol handed to init and keeps the latest set
 * in data_. init must come first: it checks the sensor count, sizes data_ and stores the pointer
 * recvDAT uses. base and protocol are held by address, so both must outlive their use here.
 */
#include "jorvane/robot/CSctBase.h"

#include <stdexcept>
#include <string>

#include "jorvane/common/Exception.h"
#include "robot/WireFormat.h"

namespace {

constexpr std::uint8_t kCmdReadSensors = 0x45;  // 'E'
constexpr std::uint8_t kCmdReadSensors12Bit = 0xC5;
constexpr std::int16_t kTwelveBitResolution = 12;
constexpr std::size_t kFirstReading = 2;

}  // namespace

bool CSctBase::init(COrvBase& base, const SensorControllerDescription& description,
                    CCplBase& protocol) {
    // The read answer holds 16 values; more would be read from beyond it.
    if (description.sens_count < 0 || description.sens_count > kMaxSensors) {
        throw std::invalid_argument("sensor controller " + std::to_string(description.ctrlID) +
                                    ": sens_count " + std::to_string(description.sens_count) +
                                    " outside 0 to " + std::to_string(kMaxSensors));
    }
    base_ = &base;
    ctrlID_ = description.ctrlID;
    sens_res_ = description.sens_res;
    sens_count_ = description.sens_count;
    // A repeated init sets the readings back to 0; a count of 0 leaves data_ empty.
    data_.assign(static_cast<std::size_t>(sens_count_), 0);
    protocol_ = &protocol;
    return true;
}

void CSctBase::recvDAT() {
    if (protocol_ == nullptr) {
        throw std::logic_error("sensor controller used before init");
    }
    const std::uint8_t code =
        sens_res_ == kTwelveBitResolution ? kCmdReadSensors12Bit : kCmdReadSensors;
    const robotwire::Answer answer = robotwire::exchangeCommand(*protocol_, {code, ctrlID_});
    // Thrown before data_ is touched, so a failed read keeps the previous values.
    if (answer[1] == 0) {
        throw ParameterReadingException("DAT");
    }
    // One unsigned byte per sensor, whatever the resolution.
    for (std::size_t i = 0; i < data_.size(); ++i) {
        // Sensor 0 comes from answer[2], sensor 15 from answer[17].
        data_[i] = answer[kFirstReading + i];
    }
}
