// JSON numbers at the resolution the tool measures them with.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "JsonNumbers.h"

namespace {

using jorvane_tool::roundedJson;

TEST(JsonNumbers, AreWrittenAtTheirResolution) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {59.99999999999999, 6, "60"},
        {0.0039999999999895735, 4, "0.004"},
        {-483.81259999999997, 4, "-483.8126"},
        {-0.00000001, 6, "0"},  // no "-0"
        {12.34567849, 6, "12.345678"},
        {1e-6, 6, "1e-06"},
        {190.0, 6, "190"},
        {1e20, 4, "1e+20"},  // beyond what a double resolves to 1e-4
        {std::numeric_limits<double>::quiet_NaN(), 6, "null"},
        {-std::numeric_limits<double>::infinity(), 4, "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundedJson(c.value, c.decimals).dump(), c.text) << c.value;
    }
}

TEST(JsonNumbers, WholeValuesAreIntegers) {
    EXPECT_TRUE(roundedJson(-25.0000000001, 6).is_number_integer());
    EXPECT_TRUE(roundedJson(0.5, 6).is_number_float());
}

}  // namespace
