/*
 * Converts tick counts between time scales and to or from seconds, and compares times whose scales
 * differ. Scale changes multiply in 128 bits, divide with the chosen rounding and clamp to 64
 * bits, so the product cannot overflow midway. Only the conversions involving seconds use floating
 * point.
 */
#include "runtime/zelMediaTime.h"

#include <cmath>
#include <limits>

namespace {

using wide = __int128;

constexpr zelInt64 largest = std::numeric_limits<zelInt64>::max();
constexpr zelInt64 smallest = std::numeric_limits<zelInt64>::min();

zelInt64 saturated(wide value) {
    if (value > static_cast<wide>(largest))
        return largest;
    if (value < static_cast<wide>(smallest))
        return smallest;
    return static_cast<zelInt64>(value);
}

// numerator / divisor (divisor > 0), rounded as asked.
wide divide(wide numerator, wide divisor, zelMediaTime::rounding mode) {
    wide quotient = numerator / divisor; // toward zero
    const wide remainder = numerator % divisor;
    if (remainder == 0)
        return quotient;
    // The remainder has the numerator's sign. For -7 / 2 the quotient is -3 and the remainder -1:
    // down gives -4, up keeps -3, and nearest gives -4 because ties move away from zero.
    switch (mode) {
    case zelMediaTime::rounding::down:
        if (remainder < 0)
            --quotient;
        break;
    case zelMediaTime::rounding::up:
        if (remainder > 0)
            ++quotient;
        break;
    case zelMediaTime::rounding::nearest: {
        const wide twice = 2 * (remainder < 0 ? -remainder : remainder);
        if (twice >= divisor)
            quotient += numerator < 0 ? -1 : 1;
        break;
    }
    }
    return quotient;
}

} // namespace

// For example, 1001 ticks at scale 30000 asked in 1000 is 1001000 / 30000: 33 down or nearest, 34
// up.
zelInt64 zelMediaTime::ticksIn(zelUInt32 scale, rounding mode) const {
    if (timeScale == 0 || scale == 0)
        return 0;
    if (scale == timeScale)
        return ticks;
    return saturated(divide(static_cast<wide>(ticks) * scale, timeScale, mode));
}

double zelMediaTime::seconds() const {
    return timeScale == 0 ? 0.0 : static_cast<double>(ticks) / timeScale;
}

zelMediaTime zelMediaTime::fromSeconds(double seconds, zelUInt32 scale, rounding mode) {
    if (scale == 0 || std::isnan(seconds))
        return {0, scale};
    const double product = seconds * scale;
    const double whole = mode == rounding::down ? std::floor(product)
                         : mode == rounding::up ? std::ceil(product)
                                                : std::round(product);
    // 2^63 is the first double past the largest zelInt64.
    constexpr double limit = 9223372036854775808.0;
    // Clamps before the cast, since converting an out-of-range double to an integer is undefined;
    // infinities end here too.
    if (whole >= limit)
        return {largest, scale};
    if (whole < -limit)
        return {smallest, scale};
    return {static_cast<zelInt64>(whole), scale};
}

// 1 tick at scale 2 equals 500 at scale 1000, as both products are 1000.
int zelCompareMediaTimes(const zelMediaTime& a, const zelMediaTime& b) {
    // Cross-multiplied: 64 bits by 32 fit in 128.
    const wide left = static_cast<wide>(a.ticks) * b.timeScale;
    const wide right = static_cast<wide>(b.ticks) * a.timeScale;
    return left < right ? -1 : left > right ? 1 : 0;
}
