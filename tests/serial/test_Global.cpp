/*
 * Checks the table that pairs baud rates with library codes, in both directions, and that filling
 * it again adds no rows. The code doubles as the row index, so row 12 is 9600.
 */
#include "serial/Global.h"

#include <gtest/gtest.h>

using namespace tq80;

TEST(RateTable, EveryRateHasItsCodeAndNothingElseHasOne) {
    const std::pair<int, int> rows[] = {
        {50, 0},     {75, 1},      {110, 2},     {134, 3},     {150, 4},
        {300, 5},    {600, 6},     {1200, 7},    {1800, 8},    {2400, 9},
        {4800, 10},  {7200, 11},   {9600, 12},   {19200, 13},  {38400, 14},
        {57600, 15}, {115200, 16}, {230400, 17}, {460800, 18}, {921600, 19},
    };
    for (auto [rate, code] : rows) {
        EXPECT_EQ(Global::BaudToCode(rate), code) << rate;
        EXPECT_EQ(Global::CodeToBaud(code), rate) << code;
    }
    // Near misses count as unknown: 9601 gives -1, not the code of 9600.
    for (int rate : {0, -1, 43000, 56000, 9601, 1000000}) {
        EXPECT_EQ(Global::BaudToCode(rate), -1) << rate;
    }
    for (int code : {-1, 20}) {
        EXPECT_EQ(Global::CodeToBaud(code), -1) << code;
    }
}

TEST(RateTable, FillingTwiceKeepsTheTable) {
    Global::InitLineTables();
    Global::InitLineTables();
    EXPECT_EQ(Global::RateTable()[12].name, "9600");
    EXPECT_EQ(Global::RateTable().size(), 20u);
}
