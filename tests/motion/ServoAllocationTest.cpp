// The streaming step allocates nothing on the heap: every operator new of
// this program is counted while the limiter runs. Its own program, since it
// replaces the global allocation functions.

#include <gtest/gtest.h>

#include <vector>

#include "jorvane/motion/ServoLimiter.h"
#include "support/CountedAllocations.h"

namespace {

using jorvane_test::AllocationCount;

TEST(AllocationCounter, SeesAnAllocation) {
    AllocationCount count;
    std::vector<int> v(3);
    EXPECT_GE(count.made(), 1);
}

TEST(ServoStep, AllocatesNothing) {
    const std::vector<jorvane::motion::JointLimits> limits(6, {3000.0, 5000.0});
    const std::vector<jorvane::motion::EncoderRange> ranges(6, {-30000, 30000});
    jorvane::motion::ServoLimiter servo(limits, ranges, 0.02);
    std::int32_t measured[6] = {0, 100, -100, 2000, -2000, 5};
    servo.reset(measured);
    long made = 0;
    int moving = 0;
    {
        AllocationCount count;
        for (int step = 0; step < 5000; ++step) {
            if (step % 250 == 0) {
                const std::int32_t sign = step % 500 == 0 ? 1 : -1;
                const std::int32_t target[6] = {sign * 20000, 9000, -9000, 0, sign * 100, 42};
                servo.setTarget(target);
            }
            const std::int32_t* sent = servo.step(measured);
            for (int m = 0; m < 6; ++m) {
                measured[m] = sent[m];
            }
            moving += servo.atTarget() ? 0 : 1;
        }
        made = count.made();
    }
    EXPECT_EQ(made, 0);
    EXPECT_GT(moving, 2500);  // the steps counted did move the arm
}

}  // namespace
