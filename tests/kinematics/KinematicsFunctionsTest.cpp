/*
 * Checks the small functions the kinematics are built from, using tables of values worked out by
 * hand and, for normalizeAngle, a plain formula to compare with. The cases sit where such
 * functions go wrong: halves, signed zeros, arguments just past one, ties, distances beyond int32
 * and values that are not numbers. The tests share no state and can run in any order. Several use
 * params to build a joint and then change the fields they need.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/KinematicsFunctions.h"
#include "jorvane/kinematics/NoSolutionException.h"
#include "kinematics/JointRangeCheck.h"

namespace {

using ZVK::kPi;

// The end of the range is only a filler one radian on. The conversions do not hold angles to it:
// the first test converts one below angleOffset.
ZVK::JointParameters params(double angleOffset, std::int32_t perCycle, std::int32_t encoderOffset,
                            std::int32_t direction) {
    ZVK::JointParameters p;
    p.angleOffset = angleOffset;
    p.angleEnd = angleOffset + 1.0;
    p.encodersPerCycle = perCycle;
    p.encoderOffset = encoderOffset;
    p.rotationDirection = direction;
    return p;
}

TEST(JointConversion, OffsetsAndDirectionPinTheConvention) {
    const ZVK::JointParameters p = params(1.0, 4000, 100, -1);
    // The angle lies a quarter turn below angleOffset, which is 4000 / 4 = 1000 counts. Direction
    // -1 makes that -1000, and the encoder offset of 100 brings it to -900.
    EXPECT_EQ(ZVK::angleToEncoder(1.0 - kPi / 2, p), -900);
    EXPECT_DOUBLE_EQ(ZVK::encoderToAngle(-900, p), 1.0 - kPi / 2);
    EXPECT_EQ(ZVK::angleToEncoder(p.angleOffset, p), p.encoderOffset);
    EXPECT_DOUBLE_EQ(ZVK::encoderToAngle(p.encoderOffset, p), p.angleOffset);
}

TEST(JointConversion, RoundsHalvesAwayFromZero) {
    // One count per radian, so the raw value is angleOffset - angle.
    ZVK::JointParameters p = params(0.0, 0, 0, 1);
    p.encodersPerCycle = 1;
    struct Case {
        double raw;
        std::int32_t expected;
    };
    // -2.5 is the telling case: adding a half and rounding down would give -2. The values 2.49 and
    // -2.3 show that smaller fractions still go toward zero.
    for (const Case& c : {Case{2.5, 3}, Case{-2.5, -3}, Case{-2.3, -2}, Case{-2.0, -2},
                          Case{2.49, 2}, Case{-2.51, -3}}) {
        // raw = -angle / 2pi with one count a cycle
        EXPECT_EQ(ZVK::angleToEncoder(-c.raw * ZVK::kTwoPi, p), c.expected) << c.raw;
    }
}

TEST(JointConversion, RefusesNonFiniteAngles) {
    const ZVK::JointParameters p = params(0.0, 4000, 0, 1);
    // Neither value has an integer counterpart, and converting one to an integer is undefined in
    // C++, so it has to be refused before the cast.
    EXPECT_THROW(ZVK::angleToEncoder(std::nan(""), p), std::domain_error);
    EXPECT_THROW(ZVK::angleToEncoder(std::numeric_limits<double>::infinity(), p),
                 std::domain_error);
}

TEST(NormalizeAngle, MapsIntoOneTurn) {
    struct Case {
        double v;
        double expected;
    };
    // The result starts at 0 and a full turn counts as 0 again. -4 pi - 1 needs three turns added,
    // giving 2 pi - 1.
    for (const Case& c : {Case{0.0, 0.0}, Case{-0.5, ZVK::kTwoPi - 0.5}, Case{ZVK::kTwoPi, 0.0},
                          Case{7.0, 7.0 - ZVK::kTwoPi}, Case{-4 * kPi - 1.0, ZVK::kTwoPi - 1.0}}) {
        EXPECT_NEAR(ZVK::normalizeAngle(c.v), c.expected, 1e-12) << c.v;
    }
}

// The solves' inline conversions skip the library calls and, near 0, the
// division; every skip must give the plain formula's bits, signed zeros
// and the quotients that round up to a whole turn included.
TEST(NormalizeAngle, GivesThePlainFormulasBitsAtTheEdgesOfItsShortCuts) {
    const auto plain = [](double v) { return v - ZVK::kTwoPi * std::floor(v / ZVK::kTwoPi); };
    // Compares representations, because == takes 0.0 and -0.0 for equal.
    const auto bits = [](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    // -1e-300 is one that rounds up to a whole turn: the floor is -1, and adding 2 pi swallows the
    // tiny rest, so the result is kTwoPi itself.
    std::vector<double> values = {0.0,    -0.0,        6.28,
                                  -6.28,  ZVK::kTwoPi, -ZVK::kTwoPi,
                                  1e-300, -1e-300,     4503599627370496.0,
                                  -1e300};
    // Walks 40 neighbouring doubles up and down from each edge and adds their negatives, so a
    // comparison that is off by one rounding step is met.
    for (const double edge : {6.28, ZVK::kTwoPi, 0.0, std::numeric_limits<double>::min()}) {
        double up = edge;
        double down = edge;
        for (int i = 0; i < 40; ++i) {
            up = std::nextafter(up, HUGE_VAL);
            down = std::nextafter(down, -HUGE_VAL);
            values.insert(values.end(), {up, down, -up, -down});
        }
    }
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> turns(-20.0, 20.0);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(turns(random));
    }
    for (const double v : values) {
        // Hexfloat prints the value exactly, so a failing one can be copied into the list above.
        ASSERT_EQ(bits(ZVK::normalizeAngle(v)), bits(plain(v))) << std::hexfloat << v;
    }
    // Kept out of the comparison above, since a NaN has many bit patterns and only being one
    // matters.
    EXPECT_TRUE(std::isnan(ZVK::normalizeAngle(std::nan(""))));
}

TEST(PolarAngle, QuadrantsAxesAndOrigin) {
    struct Case {
        double x;
        double y;
        double expected;
    };
    // Unlike atan2, the angle runs from 0 up to a full turn, so (0, -1) gives 3 pi / 2 and not -pi
    // / 2. The origin has no direction and is set to pi / 2, where atan2 gives 0.
    for (const Case& c :
         {Case{1, 0, 0.0}, Case{0, 1, kPi / 2}, Case{-1, 0, kPi}, Case{0, -1, 3 * kPi / 2},
          Case{1, -1, 7 * kPi / 4}, Case{-1, -1, 5 * kPi / 4}, Case{-1, 1, 3 * kPi / 4},
          Case{0, 0, kPi / 2}}) {
        EXPECT_NEAR(ZVK::polarAngle(c.x, c.y), c.expected, 1e-15) << c.x << ", " << c.y;
    }
}

TEST(AngleFromCosSin, ReturnsTheCosineCandidateThatMatches) {
    // -2.0 and 2.0 have the same cosine, and the arc cosine gives 2.0 for both; the sine decides
    // the sign.
    EXPECT_DOUBLE_EQ(ZVK::angleFromCosSin(std::cos(-2.0), std::sin(-2.0), 0.001), -2.0);
    EXPECT_DOUBLE_EQ(ZVK::angleFromCosSin(std::cos(2.0), std::sin(2.0), 0.001), 2.0);
    EXPECT_DOUBLE_EQ(ZVK::angleFromCosSin(std::cos(0.3), std::sin(0.3), 0.001), 0.3);
    // Inconsistent cosine and sine: nothing matches.
    EXPECT_EQ(ZVK::angleFromCosSin(0.5, 0.0, 0.001), 0.0);
}

TEST(AngleFromCosSin, RoundingPastOneCountsAsOneButRealOverflowDoesNot) {
    // One rounding step past -1, where the arc cosine is already NaN unless the argument is pulled
    // back first.
    const double justBelowMinusOne = -1.0000000000000002;
    EXPECT_DOUBLE_EQ(ZVK::angleFromCosSin(justBelowMinusOne, 0.0, 0.001), kPi);
    EXPECT_DOUBLE_EQ(ZVK::angleFromCosSin(0.0, 1.0000000000000002, 0.001), kPi / 2);
    EXPECT_EQ(ZVK::angleFromCosSin(-1.001, 0.0, 0.001), 0.0);
    EXPECT_EQ(ZVK::angleFromCosSin(0.0, 1.1, 0.001), 0.0);
    // These two enclose the limit of the correction: 5e-10 past one is pulled back, 2e-9 past one
    // is left as it is.
    EXPECT_EQ(ZVK::clampUnitRounding(1.0 + 2e-9), 1.0 + 2e-9);
    EXPECT_EQ(ZVK::clampUnitRounding(-1.0 - 5e-10), -1.0);
}

TEST(NearestCandidate, EarlierWinsTiesAndShorterLengthCounts) {
    const std::vector<std::int32_t> present{0, 0, 0, 0, 0, 7777};
    // Both at distance 5; the second is nearer only in the sixth motor, which
    // a five-value candidate does not compare.
    const std::vector<std::vector<std::int32_t>> candidates{{3, 4, 0, 0, 0},
                                                            {0, 0, 0, 4, 3},
                                                            {10, 0, 0, 0, 0}};
    // 3, 4 and 4, 3 both give a distance of 5, so a later candidate must be strictly nearer to
    // replace an earlier one.
    EXPECT_EQ(ZVK::nearestCandidate(candidates, present), candidates[0]);
    const std::vector<std::vector<std::int32_t>> closerLater{{30, 40, 0, 0, 0}, {0, 0, 1, 0, 0}};
    EXPECT_EQ(ZVK::nearestCandidate(closerLater, present), closerLater[1]);
}

TEST(NearestCandidate, NothingWithinAMillionCountsIsNoSolution) {
    const std::vector<std::int32_t> present{0, 0};
    // The limit itself is excluded: a distance of 1000000 is refused, while 999999 at the end of
    // this test is accepted.
    EXPECT_THROW(ZVK::nearestCandidate({{1000000, 0}}, present), ZVK::NoSolutionException);
    EXPECT_THROW(ZVK::nearestCandidate({}, present), ZVK::NoSolutionException);
    // Opposite int32 extremes must not overflow into a small distance.
    const std::vector<std::int32_t> low{std::numeric_limits<std::int32_t>::min()};
    // The difference is 4294967295, which would wrap to -1 in 32 bits and make the farthest
    // candidate look like the nearest.
    EXPECT_THROW(ZVK::nearestCandidate({{std::numeric_limits<std::int32_t>::max()}}, low),
                 ZVK::NoSolutionException);
    EXPECT_EQ(ZVK::nearestCandidate({{999999, 0}}, present),
              (std::vector<std::int32_t>{999999, 0}));
}

TEST(CandidateFilter, DropsRecordsWithoutRealAngles) {
    // Wide ranges: only the angles' values decide.
    ZVK::JointParameters wide = params(-10.0, 4000, 0, 1);
    wide.angleEnd = 10.0;
    ZVK::JointParameters shoulder = wide;
    // The shoulder's range runs downward, from the larger angle at the offset to the smaller one
    // at the end, so it needs the two limits swapped.
    shoulder.angleOffset = 10.0;
    shoulder.angleEnd = -10.0;
    using Check = bool (*)(double, const ZVK::JointParameters&, double&);
    struct Case {
        const char* joint;
        Check check;
        const ZVK::JointParameters& range;
    };
    const Case cases[] = {{"shoulder", ZVK::shoulderJointInRange, shoulder},
                          {"elbow", ZVK::elbowJointInRange, wide},
                          {"wrist", ZVK::wristJointInRange, wide},
                          {"turn", ZVK::turnJointInRange, wide},
                          {"tool turn", ZVK::toolTurnJointInRange, wide}};
    for (const Case& c : cases) {
        double motor = 0.0;
        // Accepting 0.5 first proves that the range is wide enough, so the refusals below come
        // from the values themselves.
        EXPECT_TRUE(c.check(0.5, c.range, motor)) << c.joint;
        // An arc cosine of an argument out of its domain, and an infinity.
        EXPECT_FALSE(c.check(std::acos(1.5), c.range, motor)) << c.joint;
        // Every comparison with NaN is false, so a check that only rejects angles below or above
        // the limits would let the arc cosine's NaN through.
        EXPECT_FALSE(c.check(std::numeric_limits<double>::infinity(), c.range, motor)) << c.joint;
    }
    // baseJointInRange has no separate output argument and does not fit the table's function type,
    // so it is checked on its own.
    double base = std::acos(1.5);
    EXPECT_FALSE(ZVK::baseJointInRange(base, wide));
    base = 0.5;
    EXPECT_TRUE(ZVK::baseJointInRange(base, wide));
}

}  // namespace
