#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommandTable.h"

namespace jorvane_tool {

// Turns the bytes of the arm's line into one readable line per frame: time,
// direction, command letter, address, fields, CRC good or bad, and repeats.
// Fed live by the tracing device (directions known) or from a file: a
// capture the tool wrote, or a raw byte stream whose directions it infers.
class FrameTrace {
public:
    using Sink = std::function<void(const std::string&)>;

    explicit FrameTrace(Sink sink);

    // A frame the tool wrote to the arm.
    void sent(double seconds, const std::vector<std::uint8_t>& bytes);
    // What one read got; complete is false when it ended early (time limit
    // or a line failure) with the bytes that had come.
    void received(double seconds, const std::vector<std::uint8_t>& bytes, bool complete);

    // A raw capture of both directions in one stream (what a line sniffer
    // records), without times: frames are found by their header and CRC and
    // each is followed by its answer, if one came.
    void stream(const std::vector<std::uint8_t>& bytes);

    // "C slave 3 target 1200 flag 24 (MCF_ON)" for the N command bytes.
    static std::string describeCommand(const std::vector<std::uint8_t>& command);
    // The answer's bytes (without CRC) read for the command they answer.
    static std::string describeAnswer(const std::vector<std::uint8_t>& command,
                                      const std::vector<std::uint8_t>& answer);

private:
    void emit(const std::string& when, const std::string& direction, const std::string& text,
              const std::vector<std::uint8_t>& bytes, const std::string& crc);
    void frameOut(const std::string& when, const std::vector<std::uint8_t>& frame);
    void answerIn(const std::string& when, const std::vector<std::uint8_t>& bytes, bool complete);
    bool isCommandFrameAt(const std::vector<std::uint8_t>& bytes, std::size_t at) const;

    Sink sink_;
    CommandTable table_;
    std::vector<std::uint8_t> lastFrame_;
    std::vector<std::uint8_t> lastCommand_;
    bool lastAnswered_ = true;
    int repeats_ = 0;
};

// Reads a file for 'jorvane trace': the tool's capture format (lines of
// "SECONDS > HEX" and "SECONDS < HEX", a trailing "!" marking a read that
// ended early) or, when it is not that, raw bytes.
// @throw std::runtime_error when the file cannot be read
void decodeCaptureFile(const std::string& path, FrameTrace& trace);

// "01 18 01 42 31 80".
std::string hexBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace jorvane_tool
