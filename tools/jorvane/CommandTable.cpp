/*
 * Gets the library's command length table without an arm, by initialising a protocol object over a
 * fake device with a prepared firmware reply. Construction uses a reply that does not begin with
 * 'b'; setFirmware repeats the initialisation with a given version and revision.
 */
#include "CommandTable.h"

#include <algorithm>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/Crc.h"

namespace jorvane_tool {

namespace {

// Answers the one command a starting protocol sends, the firmware query.
class FirmwareAnswer : public CCdlBase {
public:
    explicit FirmwareAnswer(std::vector<std::uint8_t> answer) : answer_(std::move(answer)) {
        // The checksum covers the three reply bytes only, so it is computed before being appended,
        // high byte first: 0x1234 adds 0x12, then 0x34, making five bytes.
        const std::uint16_t crc =
            computeCrc(answer_.data(), static_cast<std::uint8_t>(answer_.size()));
        answer_.push_back(static_cast<std::uint8_t>(crc >> 8));
        answer_.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    }
    std::int32_t write(const std::uint8_t*, std::int32_t count) override { return count; }
    std::int32_t read(std::uint8_t* buffer, std::int32_t count) override {
        if (count != static_cast<std::int32_t>(answer_.size())) {
            throw ReadNotCompleteException("firmware answer");
        }
        std::copy(answer_.begin(), answer_.end(), buffer);
        return count;
    }

private:
    std::vector<std::uint8_t> answer_;
};

}  // namespace

CommandTable::CommandTable() {
    // Not 'b': the table of a master whose firmware is not known.
    FirmwareAnswer unknown({0, 0, 0});
    // The fake device is gone when the constructor returns, so protocol_ serves only for length
    // lookups afterwards.
    protocol_.init(unknown, 0);
}

void CommandTable::setFirmware(int version, int revision) {
    FirmwareAnswer known(
        {'b', static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(revision)});
    protocol_.init(known, 0);
}

}  // namespace jorvane_tool
