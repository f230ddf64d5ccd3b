#include "modbus/ExactRounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Around zero, the halves, the last fractions below 2^52 and the first
// integers above it, and the ends of the range.
const double kCases[] = {0.0,
                         -0.0,
                         0.3,
                         -0.3,
                         0.5,
                         -0.5,
                         0.49999999999999994,
                         -0.49999999999999994,
                         1.0,
                         -1.0,
                         1.5,
                         -1.5,
                         2.5,
                         -2.5,
                         123.456,
                         -123.456,
                         599.5,
                         3599.9999,
                         std::nextafter(0x1p52, 0.0),
                         -std::nextafter(0x1p52, 0.0),
                         0x1p52 - 0.5,
                         0x1p52,
                         -0x1p52,
                         0x1p52 + 1.0,
                         0x1p53 + 2.0,
                         0x1p62,
                         -0x1p62,
                         std::numeric_limits<double>::denorm_min(),
                         -std::numeric_limits<double>::denorm_min(),
                         std::numeric_limits<double>::max(),
                         kInf,
                         -kInf};

TEST(ExactRounding, FloorAsTheLibrarys) {
    for (const double x : kCases) {
        const double want = std::floor(x);
        const double got = tq80::floorOf(x);
        EXPECT_EQ(got, want) << x;
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << x;
    }
    EXPECT_TRUE(std::isnan(tq80::floorOf(std::nan(""))));
}

// The largest double below one half.
constexpr double kJustBelowAHalf = 0.49999999999999994;

TEST(ExactRounding, RoundAsTheLibrarysWithinRange) {
    for (const double x : kCases) {
#ifdef _WIN32
        // The MinGW runtime adds a half before it truncates, and so rounds
        // this one up, where glibc does not.
        if (std::fabs(x) == kJustBelowAHalf) {
            continue;
        }
#endif
        if (std::fabs(x) < 0x1p63) {
            EXPECT_EQ(tq80::roundedToInteger(x), std::llround(x)) << x;
        }
    }
    EXPECT_EQ(tq80::roundedToInteger(kJustBelowAHalf), 0);
    EXPECT_EQ(tq80::roundedToInteger(-kJustBelowAHalf), 0);
}

} // namespace
