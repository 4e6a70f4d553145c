/*
 * Turns the bytes on the arm's line into text, one line for each command or answer, either live or
 * from a stored capture. Timed records come in through sent and received, raw bytes through
 * stream, which has to find the frame borders itself; both end in frameOut and answerIn. An answer
 * is explained by the command before it, so frameOut remembers the last command and the calls must
 * keep the order of the line. Expected lengths come from a command table that is adjusted once a
 * firmware answer with a good CRC has passed.
 */
#include "FrameTrace.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "ArmText.h"
#include "jorvane/transport/Crc.h"

namespace jorvane_tool {

namespace {

constexpr std::uint8_t kFrameStart = 0x01;
// The start byte, the byte printed in square brackets and the command's length; the command code
// follows at index 3. A command of one byte thus makes a frame of 3 + 1 + 2 = 6 bytes.
constexpr std::size_t kHeaderLength = 3;
constexpr std::size_t kCrcLength = 2;
constexpr int kDeclareBit = 128;  // 'C' to slave + 128 sets the actual position

// Reading past the end gives 0, so the describing functions can take input that is too short. A
// missing byte therefore looks the same as a zero one.
std::uint8_t at(const std::vector<std::uint8_t>& bytes, std::size_t i) {
    return i < bytes.size() ? bytes[i] : 0;
}

// High byte first, and the cast to 16 bits brings back the sign: FF 38 is 65336 unsigned and gives
// -200.
int signed16(const std::vector<std::uint8_t>& bytes, std::size_t high) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(at(bytes, high) << 8 | at(bytes, high + 1)));
}

// The attribute makes the compiler check the arguments against the pattern. It sits on a separate
// declaration because GCC does not take it in this place on a definition.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    // Text beyond 511 characters is cut off, so hex dumps, which can be of any length, are
    // appended by the callers and not passed through here.
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

std::string flagText(int flag) {
    switch (flag) {
        case 0:
            return "0 (MCF_OFF)";
        case 8:
            return "8 (MCF_FREEZE)";
        case 24:
            return "24 (MCF_ON)";
        default:
            return std::to_string(flag);
    }
}

std::string codeText(std::uint8_t code) {
    return std::isupper(code) != 0 ? std::string(1, static_cast<char>(code)) : format("%02X", code);
}

std::string values(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    std::string text;
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        text += (text.empty() ? "" : " ") + std::to_string(bytes[i]);
    }
    return text;
}

std::string words(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    std::string text;
    // Takes whole pairs only: from index 1 in 8 bytes it gives three words and leaves the last
    // byte out.
    for (std::size_t i = 0; i < count && from + 2 * i + 1 < bytes.size(); ++i) {
        text += (text.empty() ? "" : " ") + std::to_string(signed16(bytes, from + 2 * i));
    }
    return text;
}

// The CRC follows the checked bytes, high byte first. In a command frame the check starts after
// the header, in an answer at the first byte. The length must not exceed 255, as computeCrc is
// given it in one byte.
bool crcGood(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t length) {
    if (from + length + kCrcLength > bytes.size()) {
        return false;
    }
    const std::uint16_t crc = computeCrc(bytes.data() + from, static_cast<std::uint8_t>(length));
    return bytes[from + length] == (crc >> 8) && bytes[from + length + 1] == (crc & 0xFF);
}

std::string sSetting(const std::vector<std::uint8_t>& c) {
    const int slave = at(c, 1);
    // Byte 2 selects the setting and its values start at byte 3. Settings 5 and 6 join two bytes
    // into one number, so 01 2C reads as 300; the others take single bytes, and the minus sign of
    // a lower limit comes from the pattern.
    switch (at(c, 2)) {
        case 1:
            return format("slave %d gains speed %d position %d I %d", slave, at(c, 3), at(c, 4),
                          at(c, 5));
        case 2:
            return format("slave %d PWM limits +%d -%d", slave, at(c, 3), at(c, 4));
        case 3:
            return format("slave %d speed limits +%d -%d", slave, at(c, 3), at(c, 4));
        case 4:
            return format("slave %d acceleration limit %d", slave, at(c, 3));
        case 5:
            return format("slave %d crash limit %d", slave, signed16(c, 3));
        case 6:
            return format("slave %d linear crash limit %d", slave, signed16(c, 3));
        default:
            return format("slave %d setting %d: %s", slave, at(c, 2), values(c, 3, 3).c_str());
    }
}

}  // namespace

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        text += format(text.empty() ? "%02X" : " %02X", b);
    }
    return text;
}

std::string FrameTrace::describeCommand(const std::vector<std::uint8_t>& c) {
    if (c.empty()) {
        return "empty command";
    }
    const std::uint8_t code = c[0];
    const int slave = at(c, 1);
    switch (code) {
        case 'A':
            if (at(c, 1) == 1 && at(c, 2) == 1) {
                return "A all motors on";
            }
            return at(c, 1) == 0 && at(c, 2) == 0
                       ? "A all motors off / motor-kind probe"
                       : format("A all motors %d %d", at(c, 1), at(c, 2));
        case 'B':
            return "B master firmware?";
        case 'C':
            // A set position travels as a slave ID raised by 128: C 82 00 01 F4 is 130 - 128 =
            // slave 2, flag 0, position 500.
            if (slave >= kDeclareBit) {
                return format("C slave %d set position %d flag %s", slave - kDeclareBit,
                              signed16(c, 3), flagText(at(c, 2)).c_str());
            }
            return format("C slave %d target %d flag %s", slave, signed16(c, 3),
                          flagText(at(c, 2)).c_str());
        case 'D':
            return format("D slave %d state?", slave);
        case 'E':
            return format("E sensor controller %d readings?", slave);
        case 0xC5:
            return format("C5 sensor controller %d readings? (12-bit)", slave);
        case 'K':
            return format("K slave %d static parameters %s", slave, values(c, 2, 9).c_str());
        case 'O':
            // Bytes 4, 5 and 10 do not appear in this text; they can be read in the hex column
            // that emit adds.
            return format(
                "O slave %d dynamic limits acceleration %d deceleration %d speed +%d -%d current "
                "%d",
                slave, at(c, 2), at(c, 3), signed16(c, 6), signed16(c, 8), at(c, 11));
        case 'N':
            if (at(c, 1) == 1) {
                return "N all motors' status?";
            }
            return at(c, 1) == 3 ? "N all motors' positions?"
                                 : format("N %d %d", at(c, 1), at(c, 2));
        case 'P': {
            std::string text = format("P group move mask 0x%02X flag %d", at(c, 2), at(c, 3));
            // Each motor has a fixed place of four bytes, target then speed, whether its mask bit
            // is set or not. Mask 0x05 names motors 0 and 2, and motor 2 is read from bytes 13 to
            // 16, not from those right after motor 0.
            for (int i = 0; i < 5; ++i) {
                if ((at(c, 2) & (1 << i)) != 0) {
                    text += format(", motor %d to %d speed %d", i, signed16(c, 5 + 4 * i),
                                   signed16(c, 7 + 4 * i));
                }
            }
            return text;
        }
        case 'S':
            return "S " + sSetting(c);
        case 'V': {
            const int record = at(c, 2);
            const char* name = record == 1      ? "SCP"
                               : record == 2    ? "DYL"
                               : record == 0x20 ? "SFW"
                                                : "record";
            return format("V slave %d %s?", slave, name);
        }
        case 'X':
            return "X command table?";
        case 'Y':
            return "Y identification?";
        case 'Z':
            return "Z echo?";
        case 'U':
            return format("U %d 0x%02X", at(c, 1), at(c, 2));
        case 'G':
            return format("G slave %d %s", slave, words(c, 2, 6).c_str());
        case 'L':
            return format("L slave %d %s", slave, words(c, 2, 18).c_str());
        case 0xC7:
            return format("C7 value %d flag %d", at(c, 1), at(c, 2));
        case 0xCC:
            return format("CC flag %d", at(c, 2));
        default:
            return codeText(code) + " " + hexBytes({c.begin() + 1, c.end()});
    }
}

std::string FrameTrace::describeAnswer(const std::vector<std::uint8_t>& c,
                                       const std::vector<std::uint8_t>& a) {
    const std::uint8_t code = c.empty() ? 0 : c[0];
    // Only the answers to C, D, E, C5 and V use byte 1 this way; for B and N it is already data.
    // An answer without a second byte also reads as refused.
    const bool refused = at(a, 1) == 0;
    switch (code) {
        case 'B':
            return at(a, 0) == 'b'
                       ? format("master firmware version %d revision %d", at(a, 1), at(a, 2))
                       : "not a firmware answer (first byte is not 'b')";
        case 'Z':
            return at(a, 0) == 'z' ? "echo" : "wrong echo";
        case 'C':
            return refused ? "refused" : format("done, status %d", at(a, 2));
        case 'D':
            if (refused) {
                return "refused (no motor with that slave ID?)";
            }
            return format("status %d (%s) position %d velocity %d PWM %d", at(a, 2),
                          statusText(at(a, 2)).c_str(), signed16(a, 3), signed16(a, 5), at(a, 7));
        case 'E':
        case 0xC5:
            return refused ? "refused (no such sensor controller?)"
                           : "readings " + values(a, 2, 16);
        case 'N':
            // The answer does not say which kind it is, so the command's own byte 1 decides: 1
            // means single status bytes, 3 means positions of two bytes each, both starting at
            // index 1.
            if (at(c, 1) == 1) {
                return "status " + values(a, 1, 6);
            }
            return at(c, 1) == 3 ? "positions " + words(a, 1, 6) : hexBytes(a);
        case 'V':
            return refused ? "refused" : "values " + values(a, 3, 10);
        case 'X':
        case 'Y':
            return format("%zu bytes", a.size());
        default:
            return "acknowledged";
    }
}

FrameTrace::FrameTrace(Sink sink) : sink_(std::move(sink)) {}

void FrameTrace::emit(const std::string& when, const std::string& direction,
                      const std::string& text, const std::vector<std::uint8_t>& bytes,
                      const std::string& crc) {
    std::string line = when + " " + direction + " " + text;
    if (!bytes.empty()) {
        line += "  | " + hexBytes(bytes);
    }
    if (!crc.empty()) {
        line += "  | " + crc;
    }
    sink_(line);
}

void FrameTrace::frameOut(const std::string& when, const std::vector<std::uint8_t>& frame) {
    std::string text;
    std::string crc;
    // The size is tested first so that frame[2] exists, and the total must then match exactly. On
    // a mismatch the last command is forgotten, or the next answer would be explained by an older
    // one.
    if (frame.size() < kHeaderLength + kCrcLength || frame[0] != kFrameStart ||
        frame.size() != kHeaderLength + frame[2] + kCrcLength) {
        text = "not a frame";
        lastCommand_.clear();
    } else {
        const std::size_t n = frame[2];
        lastCommand_.assign(frame.begin() + kHeaderLength,
                            frame.begin() + static_cast<long>(kHeaderLength + n));
        text = format("[%d] ", frame[1]) + describeCommand(lastCommand_);
        crc = crcGood(frame, kHeaderLength, n) ? "crc ok" : "CRC BAD";
    }
    // The same bytes again with no good answer in between count as a retry: three equal frames in
    // a row show nothing, then repeat 1, then repeat 2. The comparison has to come before
    // lastFrame_ is overwritten below.
    if (!lastAnswered_ && frame == lastFrame_) {
        ++repeats_;
        text += format("  (repeat %d)", repeats_);
    } else {
        repeats_ = 0;
    }
    lastFrame_ = frame;
    lastAnswered_ = false;
    emit(when, "->", text, frame, crc);
}

void FrameTrace::answerIn(const std::string& when, const std::vector<std::uint8_t>& bytes,
                          bool complete) {
    const int expected = lastCommand_.empty()
                             ? -1
                             : table_.answerLength(lastCommand_[0]) + static_cast<int>(kCrcLength);
    // A partial answer gets no CRC check and leaves lastAnswered_ false, so the same frame sent
    // next is counted as a repeat.
    if (!complete) {
        const std::string text = bytes.empty()
                                     ? "no answer"
                                     : format("cut short: %zu of %d bytes", bytes.size(), expected);
        emit(when, "<-", text, bytes, "");
        return;
    }
    // With fewer than two bytes the unsigned subtraction below would wrap round to a huge length.
    if (bytes.size() < kCrcLength) {
        emit(when, "<-", "answer too short", bytes, "");
        return;
    }
    const std::size_t m = bytes.size() - kCrcLength;
    const bool good = crcGood(bytes, 0, m);
    const std::vector<std::uint8_t> answer(bytes.begin(), bytes.begin() + static_cast<long>(m));
    emit(when, "<-", describeAnswer(lastCommand_, answer), bytes, good ? "crc ok" : "CRC BAD");
    // An answer with a bad CRC is still described, but it neither ends a run of repeats nor
    // changes the firmware in the table, which would alter how later answers are measured.
    if (good) {
        lastAnswered_ = true;
        if (!lastCommand_.empty() && lastCommand_[0] == 'B' && at(answer, 0) == 'b') {
            table_.setFirmware(at(answer, 1), at(answer, 2));
        }
    }
}

void FrameTrace::sent(double seconds, const std::vector<std::uint8_t>& bytes) {
    frameOut(format("[%11.6f]", seconds), bytes);
}

void FrameTrace::received(double seconds, const std::vector<std::uint8_t>& bytes, bool complete) {
    answerIn(format("[%11.6f]", seconds), bytes, complete);
}

bool FrameTrace::isCommandFrameAt(const std::vector<std::uint8_t>& bytes, std::size_t at) const {
    // At least four bytes must be left, because the code at offset 3 is read below. The CRC is not
    // looked at, so stream can still show a damaged frame and mark it; goodFrameAt adds that test
    // where a false match would cut an answer.
    if (at + kHeaderLength + 1 > bytes.size() || bytes[at] != kFrameStart) {
        return false;
    }
    const std::size_t n = bytes[at + 2];
    return n > 0 && static_cast<int>(n) == table_.sendLength(bytes[at + 3]) &&
           at + kHeaderLength + n + kCrcLength <= bytes.size();
}

void FrameTrace::stream(const std::vector<std::uint8_t>& bytes) {
    const auto offset = [](std::size_t at) { return format("@%-10zu", at); };
    // An answer is told from the next command frame by that frame's CRC.
    const auto goodFrameAt = [&](std::size_t at) {
        return isCommandFrameAt(bytes, at) && crcGood(bytes, at + kHeaderLength, bytes[at + 2]);
    };
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // A run of unknown bytes becomes a single line. The first byte has just failed the test,
        // so the inner loop moves on by at least one and the outer loop cannot stall.
        if (!isCommandFrameAt(bytes, pos)) {
            const std::size_t start = pos;
            while (pos < bytes.size() && !isCommandFrameAt(bytes, pos)) {
                ++pos;
            }
            emit(offset(start), "??", format("%zu bytes that are no frame", pos - start),
                 {bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(pos)},
                 "");
            continue;
        }
        const std::size_t frameLength = kHeaderLength + bytes[pos + 2] + kCrcLength;
        frameOut(offset(pos), {bytes.begin() + static_cast<long>(pos),
                               bytes.begin() + static_cast<long>(pos + frameLength)});
        pos += frameLength;
        // lastCommand_ cannot be empty here: isCommandFrameAt accepted the frame, which means a
        // length above zero and all its bytes present, so frameOut has stored the command.
        const std::size_t answerLength =
            static_cast<std::size_t>(table_.answerLength(lastCommand_[0])) + kCrcLength;
        if (pos >= bytes.size() || goodFrameAt(pos)) {
            emit(offset(pos), "<-", "no answer", {}, "");
            continue;
        }
        std::size_t end = pos;
        // An answer ends at its expected length, at the next good frame or at the end of the data.
        // If 10 bytes are expected and a good frame starts after 6, those 6 are reported as cut
        // short and the search goes on at that frame.
        while (end < bytes.size() && end - pos < answerLength && !goodFrameAt(end)) {
            ++end;
        }
        answerIn(offset(pos),
                 {bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(end)},
                 end - pos == answerLength);
        pos = end;
    }
}

void decodeCaptureFile(const std::string& path, FrameTrace& trace) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read '" + path + "'");
    }
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());

    struct Record {
        double seconds;
        bool out;
        std::vector<std::uint8_t> bytes;
        bool complete;
    };
    // Records are gathered before any is shown, so a file that turns out not to be text on a late
    // line has not already been half printed.
    std::vector<Record> records;
    bool text = !content.empty();
    std::istringstream lines(content);
    for (std::string line; text && std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream in(line);
        Record r{};
        std::string direction;
        if (!(in >> r.seconds >> direction) || (direction != ">" && direction != "<")) {
            text = false;
            break;
        }
        r.out = direction == ">";
        r.complete = true;
        for (std::string token; in >> token;) {
            if (token == "!") {
                r.complete = false;
                continue;
            }
            char* end = nullptr;
            const unsigned long value = std::strtoul(token.c_str(), &end, 16);
            // Two characters are required, so "FFF" fails on its size and "G1" on the unread rest.
            // The upper limit catches "-1", which strtoul accepts and wraps to its largest value.
            if (token.size() != 2 || *end != '\0' || value > 0xFF) {
                text = false;
                break;
            }
            r.bytes.push_back(static_cast<std::uint8_t>(value));
        }
        records.push_back(std::move(r));
    }
    // One bad line makes the whole file count as raw bytes. A file with nothing but comment lines
    // has no records and goes the same way, while an empty one prints nothing.
    if (!text || records.empty()) {
        trace.stream(std::vector<std::uint8_t>(content.begin(), content.end()));
        return;
    }
    for (const Record& r : records) {
        if (r.out) {
            trace.sent(r.seconds, r.bytes);
        } else {
            trace.received(r.seconds, r.bytes, r.complete);
        }
    }
}

}  // namespace jorvane_tool
