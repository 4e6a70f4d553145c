#include "JsonNumbers.h"

#include <cmath>
#include <cstdint>

namespace jorvane_tool {

nlohmann::json roundedJson(double value, int decimals) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10.0;
    }
    const double steps = std::round(value * scale);
    // Beyond 2^53 steps a double holds no finer digits to remove.
    constexpr double kExactSteps = 9007199254740992.0;
    if (!(std::fabs(steps) < kExactSteps)) {
        return value;
    }
    if (std::fmod(steps, scale) == 0.0) {
        return static_cast<std::int64_t>(steps / scale);  // also turns -0 into 0
    }
    // Both exact, so the quotient is the double nearest to the decimal,
    // which the writer's shortest form then prints as that decimal.
    return steps / scale;
}

}  // namespace jorvane_tool
