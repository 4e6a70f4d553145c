/*
 * Checks CTimer against real sleeps on the steady clock. A sleep may last longer than asked, so
 * the upper limits leave some room. In each test start() comes before the calls that depend on the
 * running time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "jorvane/common/Timer.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 199.9 ms counts as 199. That is why the 200 ms period below is
// checked against 199.
long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

TEST(Timer, ExpiresOnceItsDurationHasPassed) {
    CTimer timer(120);
    timer.start();
    EXPECT_FALSE(timer.expired());
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_TRUE(timer.expired());
    EXPECT_GE(timer.elapsed(), 150);
}

TEST(Timer, NoLimitBelowOne) {
    for (int duration : {0, -1, -500}) {
        CTimer timer(duration);
        timer.start();
        std::this_thread::sleep_for(milliseconds(5));
        EXPECT_FALSE(timer.expired()) << duration;
        const auto before = Clock::now();
        timer.waitForRest();
        EXPECT_LT(msSince(before), 50) << duration;
    }
}

TEST(Timer, WaitForRestSleepsWhatIsLeftOfThePeriod) {
    CTimer timer(200);
    // Taken before start(), so total covers the whole period: 50 ms asleep here and about 150 ms
    // in waitForRest().
    const auto begin = Clock::now();
    timer.start();
    std::this_thread::sleep_for(milliseconds(50));
    timer.waitForRest();
    const long total = msSince(begin);
    EXPECT_GE(total, 199);
    EXPECT_LT(total, 600);
}

TEST(Timer, WaitForRestReturnsAtOnceWhenThePeriodIsOver) {
    CTimer timer(30);
    timer.start();
    std::this_thread::sleep_for(milliseconds(60));
    const auto before = Clock::now();
    timer.waitForRest();
    EXPECT_LT(msSince(before), 20);
}

TEST(Timer, RestartingReusesTheDuration) {
    CTimer timer(40);
    timer.start();
    std::this_thread::sleep_for(milliseconds(60));
    // A restart shows nothing unless the timer had expired, so ASSERT ends the test here.
    ASSERT_TRUE(timer.expired());
    timer.start();
    EXPECT_FALSE(timer.expired());
}

}  // namespace
