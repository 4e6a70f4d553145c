/*
 * Runs CCplSerialCRC against a device scripted by the fuzzer's bytes and checks each exchange from
 * a log of its writes and reads. One ByteSource supplies the packets, the way each device call
 * ends and the bytes it returns, so a byte's meaning depends on what was taken before it.
 * runProtocolAnswers calls init first, because its answer fixes the length expected for 'X', then
 * checks the command table and runs the exchanges. outcomeOf names how a call ended, and
 * checkExchange holds that name against the log and the answer buffer.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Harnesses.h"
#include "jorvane/common/Exception.h"
#include "jorvane/transport/CCplSerialCRC.h"

namespace fuzzharness {

namespace {

constexpr std::uint8_t kAddress = 24;
constexpr std::uint8_t kSentinel = 0xA5;
// An attempt is a run of writes closed by one read, so this limits the reads in an exchange.
constexpr int kAttempts = 4;
constexpr int kWritesPerAttempt = 4;
constexpr int kMaxExchanges = 64;
const std::string kPort = "FUZZ";

// Lengths count the command code but not the framing. 'B' with 1 and 3 goes out as a 6-byte frame
// (3 header bytes, the code, 2 CRC bytes) and its answer is read as 5 bytes.
struct Lengths {
    std::uint8_t code;
    std::uint8_t send;
    std::uint8_t answer;
};

// The arm's command table as the wire defines it; 'X' is fixed up from the
// master firmware below.
constexpr std::array<Lengths, 26> kTable{{
    {0x41, 3, 2},  {0x42, 1, 3},  {0x43, 5, 3},   {0x44, 2, 8},  {0x45, 2, 18}, {0x46, 12, 2},
    {0x47, 14, 2}, {0x49, 2, 3},  {0x4B, 11, 2},  {0x4C, 38, 2}, {0x4D, 5, 4},  {0x4E, 3, 13},
    {0x4F, 12, 2}, {0x50, 25, 3}, {0x51, 7, 2},   {0x52, 3, 3},  {0x53, 6, 6},  {0x54, 5, 2},
    {0x55, 3, 5},  {0x56, 3, 13}, {0x58, 1, 139}, {0x59, 1, 84}, {0x5A, 1, 1},  {0xC5, 2, 18},
    {0xC7, 3, 2},  {0xCC, 3, 2},
}};

// Returns null for a code outside the table, which the main loop takes as a command that must be
// refused.
const Lengths* lookUp(std::uint8_t code) {
    for (const Lengths& l : kTable) {
        if (l.code == code) {
            return &l;
        }
    }
    return nullptr;
}

// Revisions matter only from version 4 on: 4.18 gives 127, 4.42 gives 181 and 5.39 gives 139.
std::uint8_t statusDumpLength(int version, int revision) {
    if (version == 0) return 181;
    if (version <= 3) return 139;
    if (version == 4) {
        if (revision <= 15) return 121;
        if (revision <= 18) return 127;
        return revision <= 39 ? 139 : 181;
    }
    return revision >= 40 ? 181 : 139;
}

// kDone says only that the device call returned normally; a read that ends so may still carry a
// wrong CRC.
enum class Outcome { kDone, kWriteNotComplete, kWriteFailed, kShortRead, kReadFailed };

struct Event {
    bool isWrite = false;
    std::vector<std::uint8_t> bytes;  // written, or handed to the reader
    std::int32_t count = 0;           // asked for
    Outcome outcome = Outcome::kDone;
};

// An arm made of the fuzzer's bytes: each write and read takes a byte that
// decides how it ends, and reads serve the following bytes as the answer.
class ScriptedDevice : public CCdlBase {
public:
    explicit ScriptedDevice(ByteSource& source) : source_(source) {}

    std::int32_t write(const std::uint8_t* buffer, std::int32_t count) override {
        Event e;
        e.isWrite = true;
        e.count = count;
        e.bytes.assign(buffer, buffer + count);
        const std::uint8_t op = source_.take();
        // One value in sixteen cuts the write short; 0xFE is 14 modulo 16, so the two failures
        // never overlap. An exhausted source yields 0, which lets the write succeed.
        if (op % 16 == 1) {
            e.outcome = Outcome::kWriteNotComplete;
        } else if (op == 0xFE) {
            e.outcome = Outcome::kWriteFailed;
        }
        // Logged before the throws below, so that a failed write also shows up in the checks.
        events.push_back(e);
        if (e.outcome == Outcome::kWriteNotComplete) throw WriteNotCompleteException(kPort);
        if (e.outcome == Outcome::kWriteFailed)
            throw DeviceWriteException(kPort, "WriteFile failed");
        return count;
    }

    std::int32_t read(std::uint8_t* buffer, std::int32_t count) override {
        Event e;
        e.count = count;
        // Must be asked before the take, which returns 0 for a real zero and for an exhausted
        // source alike. Without it the 0 would pick the well-formed branch, and a spent input
        // would go on giving good answers.
        const bool silent = source_.empty();
        const std::uint8_t op = source_.take();
        const auto n = static_cast<std::size_t>(count);
        std::vector<std::uint8_t> bytes(n);
        if (silent) {
            e.outcome = Outcome::kShortRead;
            bytes.clear();
        } else if (op % 8 < 4 && n >= 2) {
            // A well-formed answer, so that the good path is reached often.
            source_.take(bytes.data(), n - 2);
            const std::uint16_t crc = referenceCrc(bytes.data(), n - 2);
            bytes[n - 2] = static_cast<std::uint8_t>(crc >> 8);
            bytes[n - 1] = static_cast<std::uint8_t>(crc & 0xFF);
        } else if (op % 8 < 6) {
            // These bytes can match their CRC by chance, so goodAnswer computes it afresh instead
            // of relying on the branch taken.
            source_.take(bytes.data(), n);
        } else if (op % 8 == 6) {
            e.outcome = Outcome::kShortRead;
            // The remainder keeps a short read below the count: op 0x2E has 5 in its upper bits,
            // which gives 5 bytes of 18 but 0 of 5.
            bytes.resize(n == 0 ? 0 : (op >> 3) % n);
            source_.take(bytes.data(), bytes.size());
        } else {
            e.outcome = Outcome::kReadFailed;
            // Here all the bytes may have arrived before the error: op 0x2F also holds 5, and 5 %
            // 6 fills a read of 5.
            bytes.resize(n == 0 ? 0 : (op >> 3) % (n + 1));
            source_.take(bytes.data(), bytes.size());
        }
        // A failing device leaves what it got in the caller's buffer.
        std::copy(bytes.begin(), bytes.end(), buffer);
        e.bytes = bytes;
        events.push_back(e);
        if (e.outcome == Outcome::kShortRead) throw ReadNotCompleteException(kPort);
        if (e.outcome == Outcome::kReadFailed) throw DeviceReadException(kPort, "ReadFile failed");
        return count;
    }

    std::vector<Event> events;

private:
    ByteSource& source_;
};

// The CRC covers the packet alone, not the three header bytes. For 'B' the frame is 01 18 01 42 31
// 80, the same bytes that the check after init spells out.
std::vector<std::uint8_t> expectedFrame(const std::uint8_t* packet, std::uint8_t n) {
    std::vector<std::uint8_t> frame{0x01, kAddress, n};
    frame.insert(frame.end(), packet, packet + n);
    const std::uint16_t crc = referenceCrc(packet, n);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return frame;
}

bool goodAnswer(const Event& e) {
    return !e.isWrite && e.outcome == Outcome::kDone &&
           carriesGoodCrc(e.bytes.data(), e.bytes.size());
}

// What one exchange did on the line, checked against the protocol's promises.
void checkExchange(const std::vector<Event>& events, const std::uint8_t* packet,
                   const Lengths& lengths, std::uint8_t answerLengthX, const std::uint8_t* answer,
                   std::uint8_t answerLength, const char* thrown) {
    const std::uint8_t m = lengths.code == 'X' ? answerLengthX : lengths.answer;
    const std::vector<std::uint8_t> frame = expectedFrame(packet, lengths.send);
    const std::string code = "code " + std::to_string(lengths.code) + ": ";

    // The loop keeps the state needed after it: reads is the number of attempts that got as far as
    // a read, and writesInAttempt the length of the run of writes at the end of the log.
    int reads = 0;
    int writesInAttempt = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        const bool last = i + 1 == events.size();
        if (e.isWrite) {
            // A retry must send the whole frame again, not the rest of one that was cut short.
            require(e.bytes == frame, code + "a frame other than the command went out");
            require(++writesInAttempt <= kWritesPerAttempt,
                    code + "more than four writes in one attempt");
            if (e.outcome == Outcome::kDone) {
                require(!last, code + "a frame was written and no answer read");
            }
            continue;
        }
        // A read closes the attempt, so the writes of the next one are counted from zero.
        writesInAttempt = 0;
        ++reads;
        // The two extra bytes are the CRC behind the answer.
        require(e.count == m + 2, code + "read of the wrong answer length");
        require(reads <= kAttempts, code + "more than four attempts");
        // A short read or a wrong CRC may be followed by another attempt; a good answer or a
        // device error must end the exchange.
        if (!last) {
            require(!goodAnswer(e), code + "a good answer was read and the exchange went on");
            require(e.outcome != Outcome::kReadFailed, code + "went on after a device read error");
        }
    }
    require(!events.empty(), code + "nothing was sent");

    const Event& end = events.back();
    const std::string name = thrown == nullptr ? "" : thrown;
    if (thrown == nullptr) {
        require(goodAnswer(end), code + "returned without a good answer");
        if (answer == nullptr) {
            return;  // init's own buffer
        }
        require(answerLength == m, code + "answer length differs from the table");
        require(std::equal(answer, answer + m, end.bytes.begin()),
                code + "answer differs from the bytes whose CRC matched");
        // The check starts right behind the answer, so the two CRC bytes must not reach the
        // caller's buffer either.
        require(std::all_of(answer + m, answer + kAnswerBufferSize,
                            [](std::uint8_t b) { return b == kSentinel; }),
                code + "answer buffer written beyond the answer");
        return;
    }
    // The scripted device stores partial bytes in the buffer it is given, so the protocol must not
    // read straight into the caller's.
    require(answer == nullptr || std::all_of(answer, answer + kAnswerBufferSize,
                                             [](std::uint8_t b) { return b == kSentinel; }),
            code + "answer buffer written by a failed exchange (" + name + ")");
    if (name == "WriteNotComplete") {
        require(end.isWrite && end.outcome == Outcome::kWriteNotComplete &&
                    writesInAttempt == kWritesPerAttempt,
                code + "WriteNotCompleteException before four writes");
    } else if (name == "WriteFailed") {
        require(end.isWrite && end.outcome == Outcome::kWriteFailed,
                code + "unexpected write error");
    } else if (name == "ReadNotComplete") {
        // The last attempt decides the exception: three wrong CRCs followed by a short read must
        // end as ReadNotComplete, not as WrongCRC.
        require(!end.isWrite && end.outcome == Outcome::kShortRead && reads == kAttempts,
                code + "ReadNotCompleteException before four attempts");
    } else if (name == "WrongCRC") {
        require(!end.isWrite && end.outcome == Outcome::kDone && !goodAnswer(end) &&
                    reads == kAttempts,
                code + "WrongCRCException before four attempts or on a good answer");
    } else if (name == "ReadFailed") {
        require(!end.isWrite && end.outcome == Outcome::kReadFailed,
                code + "unexpected read error");
    } else {
        require(false, code + "unexpected exception " + name);
    }
}

// Runs an exchange (or init) and names how it ended; exceptions outside the
// protocol's list escape and count as faults.
template <typename Exchange>
const char* outcomeOf(Exchange exchange) {
    try {
        exchange();
        return nullptr;
    } catch (const WriteNotCompleteException&) {
        // checkExchange compares these names as text, so a name changed or added here must be
        // changed there too.
        return "WriteNotComplete";
    } catch (const DeviceWriteException&) {
        return "WriteFailed";
    } catch (const ReadNotCompleteException&) {
        return "ReadNotComplete";
    } catch (const WrongCRCException&) {
        return "WrongCRC";
    } catch (const DeviceReadException&) {
        return "ReadFailed";
    }
}

}  // namespace

void runProtocolAnswers(const std::uint8_t* data, std::size_t size) {
    ByteSource source(data, size);
    ScriptedDevice device(source);
    CCplSerialCRC protocol;

    // init: the firmware query 'B', whose answer decides the 'X' length.
    bool initialised = false;
    const char* initThrown = outcomeOf([&] { initialised = protocol.init(device, kAddress); });
    const bool initThrew = initThrown != nullptr;
    const std::uint8_t query[1] = {'B'};
    // The 139 has no effect here, as 'B' takes its length from the table; the null answer skips
    // the buffer checks.
    checkExchange(device.events, query, *lookUp('B'), 139, nullptr, 0, initThrown);
    // Starting at -1 shows whether getMasterFirmware writes both values, as a failed init must
    // report 0 and 0.
    std::int16_t version = -1;
    std::int16_t revision = -1;
    protocol.getMasterFirmware(version, revision);
    std::uint8_t answerLengthX = 139;
    const Event* firmware = device.events.empty() ? nullptr : &device.events.back();
    require(firmware != nullptr && device.events.front().isWrite &&
                device.events.front().bytes ==
                    std::vector<std::uint8_t>({0x01, 0x18, 0x01, 0x42, 0x31, 0x80}),
            "init did not start with the firmware query");
    if (initialised) {
        require(goodAnswer(*firmware) && firmware->bytes[0] == 'b',
                "init true without a 'b' answer");
        require(version == firmware->bytes[1] && revision == firmware->bytes[2],
                "firmware differs from its answer");
        answerLengthX = statusDumpLength(version, revision);
    } else {
        // Init may fail in two ways: by an exception, or by returning false for an answer with a
        // good CRC whose first byte is not 'b'.
        require(initThrew || (goodAnswer(*firmware) && firmware->bytes[0] != 'b'),
                "init false although the answer was 'b'");
        // The version reads 0 here, but the length expected for 'X' stays 139 and not the 181 that
        // statusDumpLength gives for version 0.
        require(version == 0 && revision == 0, "firmware set without an answer");
    }
    require(protocol.answerLength('X') == answerLengthX,
            "'X' answer length does not follow the firmware");
    for (const Lengths& l : kTable) {
        const std::uint8_t m = l.code == 'X' ? answerLengthX : l.answer;
        require(protocol.sendLength(l.code) == l.send && protocol.answerLength(l.code) == m,
                "command table entry " + std::to_string(l.code) + " is wrong");
    }

    for (int i = 0; i < kMaxExchanges && !source.empty(); ++i) {
        const std::uint8_t pick = source.take();
        std::array<std::uint8_t, 256> packet{};
        packet.fill(0xEE);  // bytes past the send length must never go out
        // Most picks choose a code from the table, as 30 % 26 = 4 gives 0x45. From 240 up, the
        // next input byte is the code itself, so unknown codes occur too.
        packet[0] = pick < 240 ? kTable[pick % kTable.size()].code : source.take();
        const Lengths* lengths = lookUp(packet[0]);
        if (lengths != nullptr) {
            // The code already fills the first byte, so a command of length 1 takes nothing from
            // the input.
            source.take(packet.data() + 1, lengths->send - 1U);
        }

        std::array<std::uint8_t, kAnswerBufferSize> answer{};
        answer.fill(kSentinel);
        std::uint8_t answerLength = 0;
        // checkExchange treats the whole log as one command, so events of the previous exchange
        // must go first.
        device.events.clear();
        if (lengths == nullptr) {
            bool refused = false;
            try {
                protocol.exchange(packet.data(), answer.data(), answerLength);
            } catch (const std::invalid_argument&) {
                refused = true;
            }
            // The refusal must come before the first write, hence the empty log.
            require(refused && device.events.empty(), "an unknown command code was sent");
            continue;
        }
        const char* thrown =
            outcomeOf([&] { protocol.exchange(packet.data(), answer.data(), answerLength); });
        checkExchange(device.events, packet.data(), *lengths, answerLengthX, answer.data(),
                      answerLength, thrown);
    }
}

}  // namespace fuzzharness
