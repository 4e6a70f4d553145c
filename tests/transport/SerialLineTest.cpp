// The serial line's rules over a scripted backend: the far end answers each
// frame when the script says, so that an answer can come in time, late, or
// after the next frame has gone out.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/common/Exception.h"
#include "transport/SerialLine.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int32_t kReadTimeoutMs = 100;
constexpr milliseconds kReadTimeout{kReadTimeoutMs};

// How long after a frame went out its late answers were let come: the line
// takes its time just before the backend sees the frame.
double millisecondsBetween(Clock::time_point written, Clock::time_point deadline) {
    return std::chrono::duration<double, std::milli>(deadline - written).count();
}

// What the backend was asked to do, for the assertions.
struct Record {
    std::vector<std::string> frames;
    std::vector<Clock::time_point> writeTimes;
    std::vector<Clock::time_point> discardDeadlines;
    int inputDrops = 0;
};

class ScriptedBackend : public jorvane::SerialBackend {
public:
    explicit ScriptedBackend(Record& record) : record_(record) {}

    // The far end's answer to the next frame written, after a delay; frames
    // without one stay unanswered.
    void answerNext(std::string bytes, milliseconds after) {
        replies_.push_back({std::move(bytes), after});
    }

    void dropOutputAndInput() override { dropArrived(); }
    void dropInput() override {
        ++record_.inputDrops;
        dropArrived();
    }

    void writeAll(const std::uint8_t* buffer, std::int32_t count) override {
        const Clock::time_point now = Clock::now();
        record_.frames.emplace_back(buffer, buffer + count);
        record_.writeTimes.push_back(now);
        if (!replies_.empty()) {
            incoming_.push_back({now + replies_.front().after, replies_.front().bytes});
            replies_.pop_front();
        }
    }

    std::int32_t readUntil(std::uint8_t* buffer, std::int32_t count,
                           std::optional<Clock::time_point> deadline) override {
        std::int32_t total = 0;
        for (;;) {
            while (total < count && !incoming_.empty() && incoming_.front().due <= Clock::now()) {
                Chunk& chunk = incoming_.front();
                const auto n = std::min<std::size_t>(chunk.bytes.size(), count - total);
                std::copy_n(chunk.bytes.begin(), n, buffer + total);
                total += static_cast<std::int32_t>(n);
                chunk.bytes.erase(0, n);
                if (chunk.bytes.empty()) {
                    incoming_.pop_front();
                }
            }
            if (total == count || (deadline && Clock::now() >= *deadline)) {
                return total;
            }
            Clock::time_point wake = Clock::now() + milliseconds(1);
            if (!incoming_.empty()) {
                wake = std::max(wake, incoming_.front().due);
            }
            std::this_thread::sleep_until(deadline ? std::min(wake, *deadline) : wake);
        }
    }

    void discardInputUntil(Clock::time_point deadline) override {
        record_.discardDeadlines.push_back(deadline);
        std::this_thread::sleep_until(deadline);
        dropArrived();
    }

private:
    struct Reply {
        std::string bytes;
        milliseconds after;
    };
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };

    void dropArrived() {
        while (!incoming_.empty() && incoming_.front().due <= Clock::now()) {
            incoming_.pop_front();
        }
    }

    Record& record_;
    std::deque<Reply> replies_;
    std::deque<Chunk> incoming_;
};

// A line over a scripted far end.
struct ScriptedLine {
    ScriptedLine() {
        auto backend = std::make_unique<ScriptedBackend>(record);
        far = backend.get();
        line = std::make_unique<jorvane::SerialLine>("COM1", kReadTimeoutMs, std::move(backend));
    }

    void send(const std::string& frame) {
        line->write(reinterpret_cast<const std::uint8_t*>(frame.data()),
                    static_cast<std::int32_t>(frame.size()));
    }
    std::string receive(std::int32_t count) {
        std::string bytes(static_cast<std::size_t>(count), '\0');
        line->read(reinterpret_cast<std::uint8_t*>(bytes.data()), count);
        return bytes;
    }

    Record record;
    ScriptedBackend* far = nullptr;  // owned by the line
    std::unique_ptr<jorvane::SerialLine> line;
};

class SerialLineTest : public ::testing::Test, protected ScriptedLine {};

TEST_F(SerialLineTest, AnAnswerInTimeLeavesNothingToWaitFor) {
    far->answerNext("a1", milliseconds(5));
    send("1");
    EXPECT_EQ(receive(2), "a1");
    const auto begin = Clock::now();
    line->beginExchange();
    far->answerNext("a2", milliseconds(5));
    send("2");
    EXPECT_EQ(receive(2), "a2");
    EXPECT_LT(Clock::now() - begin, kReadTimeout / 2);
    EXPECT_TRUE(record.discardDeadlines.empty());
}

// The next command lets the timed-out frame have two read time-outs, counted
// from when it went out, and drops its answer; then nothing more is awaited.
TEST_F(SerialLineTest, TheNextCommandLetsALateAnswerComeAndDropsIt) {
    far->answerNext("L1", kReadTimeout * 3 / 2);
    send("1");
    EXPECT_THROW(receive(2), ReadNotCompleteException);

    line->beginExchange();
    ASSERT_EQ(record.discardDeadlines.size(), 1u);
    EXPECT_NEAR(millisecondsBetween(record.writeTimes[0], record.discardDeadlines[0]),
                2 * kReadTimeoutMs, 1.0);
    far->answerNext("g2", milliseconds(5));
    send("2");
    EXPECT_EQ(receive(2), "g2");

    line->beginExchange();
    EXPECT_EQ(record.discardDeadlines.size(), 1u) << "a late answer is awaited once";
}

// A repeat's read took the late answer to the first attempt; the repeat's own
// answer is then the late one. The next frame waits for it, even when no new
// command was announced (a caller that writes and reads the line directly).
TEST_F(SerialLineTest, ARepeatAnsweredByTheLateAnswerStillHasItsOwnToDrop) {
    struct Case {
        const char* name;
        bool announced;  // beginExchange before the next frame
    };
    for (const Case c : {Case{"announced", true}, Case{"written directly", false}}) {
        SCOPED_TRACE(c.name);
        ScriptedLine fresh;
        fresh.far->answerNext("L1", kReadTimeout * 3 / 2);
        fresh.send("1");
        EXPECT_THROW(fresh.receive(2), ReadNotCompleteException);
        fresh.far->answerNext("R1", kReadTimeout * 6 / 5);
        fresh.send("1");
        EXPECT_EQ(fresh.receive(2), "L1");

        if (c.announced) {
            fresh.line->beginExchange();
        }
        fresh.far->answerNext("g2", milliseconds(5));
        fresh.send("2");
        EXPECT_EQ(fresh.receive(2), "g2");
        ASSERT_EQ(fresh.record.discardDeadlines.size(), 1u);
        EXPECT_NEAR(millisecondsBetween(fresh.record.writeTimes[1],
                                        fresh.record.discardDeadlines[0]),
                    2 * kReadTimeoutMs, 1.0)
            << "counted from the repeat, the last frame sent";
    }
}

TEST_F(SerialLineTest, ASurplusAfterACompleteAnswerIsDropped) {
    far->answerNext("a1xy", milliseconds(5));
    send("1");
    EXPECT_EQ(receive(2), "a1");
    EXPECT_EQ(record.inputDrops, 1);
    EXPECT_THROW(receive(2), ReadNotCompleteException);
}

TEST_F(SerialLineTest, RefusesBadBuffersBeforeTheBackendSeesThem) {
    std::uint8_t byte = 0;
    EXPECT_THROW(line->write(&byte, -1), std::invalid_argument);
    EXPECT_THROW(line->write(nullptr, 1), std::invalid_argument);
    EXPECT_THROW(line->read(nullptr, 1), std::invalid_argument);
    EXPECT_TRUE(record.frames.empty());
}

}  // namespace
