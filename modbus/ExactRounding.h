#pragma once

// floor and round-half-away-from-zero without the maths library: tq80ctl
// starts once a reading in scripts, and loading libm only for these costs
// more at every start than all their calls together. Each gives what the C
// library's function gives for every double, the sign of a zero included.

#include <climits>
#include <cmath>

namespace tq80 {

// Every double of magnitude 2^52 or more is an integer already; below that,
// truncation through a 64-bit integer is exact.
constexpr double kAllIntegersFrom = 0x1p52;

// As std::floor.
inline double floorOf(double x) {
    // NaN, the infinities, zeros (keeping their sign) and large integers.
    if (!(std::fabs(x) < kAllIntegersFrom) || x == 0.0) {
        return x;
    }
    const double t = static_cast<double>(static_cast<long long>(x));
    return t > x ? t - 1.0 : t;
}

// As std::llround (and std::lround, whose long has 64 bits here). Out of
// range and NaN give what x86-64's conversion gives, as the library does.
inline long long roundedToInteger(double x) {
    if (!(std::fabs(x) < kAllIntegersFrom)) {
        return std::fabs(x) < 0x1p63 ? static_cast<long long>(x) : LLONG_MIN;
    }
    const auto t = static_cast<long long>(x);
    // The fraction of a double is exact.
    const double fraction = x - static_cast<double>(t);
    if (fraction >= 0.5) {
        return t + 1;
    }
    if (fraction <= -0.5) {
        return t - 1;
    }
    return t;
}

} // namespace tq80
