// Short fault soaks over the virtual arm's pty; bench/soak runs the long one.

#include <gtest/gtest.h>

#include "FaultSoak.h"

namespace {

constexpr long kRssGrowthLimitKb = 32 * 1024;  // room for the sanitizers' quarantine

void expectSound(const soak::SoakReport& r, int exchanges) {
    EXPECT_EQ(r.exchanges, exchanges);
    EXPECT_EQ(r.wrongAnswers, 0);
    EXPECT_EQ(r.misframed, 0);
    EXPECT_EQ(r.otherErrors, 0);
    EXPECT_GT(r.faultsInjected, 0);
    EXPECT_GT(r.retries(), 0);
    // Four attempts of 300 ms at most, with room for a loaded machine.
    EXPECT_LT(r.longestExchangeSeconds, 3.0);
    EXPECT_EQ(r.fdsAfter, r.fdsBefore);
    EXPECT_LT(r.rssAfterKb - r.rssBeforeKb, kRssGrowthLimitKb);
}

TEST(FaultSoak, EveryFaultKindNeverYieldsAForeignAnswer) {
    soak::SoakOptions options;
    options.exchanges = 300;
    options.drop = 0.01;
    options.badCrc = 0.02;
    options.truncate = 0.01;
    options.late = 0.005;
    options.garbage = 0.02;
    options.seed = 7;
    const soak::SoakReport r = soak::runFaultSoak(options);
    SCOPED_TRACE(soak::describe(r));
    expectSound(r, options.exchanges);
    EXPECT_GT(r.answered, r.exchanges * 9 / 10);
}

// A late answer lands in some later exchange's read; it must never be taken
// as that exchange's answer.
TEST(FaultSoak, LateAnswersAreNeverTakenForLaterOnes) {
    soak::SoakOptions options;
    options.exchanges = 120;
    options.drop = options.badCrc = options.truncate = options.garbage = 0.0;
    options.late = 0.08;
    options.seed = 11;
    options.warmUp = 20;
    const soak::SoakReport r = soak::runFaultSoak(options);
    SCOPED_TRACE(soak::describe(r));
    expectSound(r, options.exchanges);
}

}  // namespace
