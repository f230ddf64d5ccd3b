// The TQ80's own facts, which the device model, the window's commands and
// lists and the detector all take from device/: the rules of its bit-rate
// codes, its ranges, its channel registers and the detection probe.

#include "device/Detection.h"
#include "device/Registers.h"
#include "device/Settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace tq80::device {
namespace {

TEST(DeviceSettings, AcceptedBitRates) {
    const std::vector<std::pair<std::int32_t, std::optional<std::uint16_t>>> rates = {
        {0, std::nullopt},
        {300, std::nullopt},
        {1200, 2},
        {2400, 3},
        {4800, 4},
        {9600, 5},
        {19200, 6},
        {38400, 7},
        {43000, std::nullopt},
        {56000, 9},
        {57600, 10},
        {115200, 11},
        {230400, std::nullopt},
    };
    for (const auto& [baud, code] : rates) {
        // A rate without a code falls back to 8, which the device refuses, so one comparison
        // covers both directions: 9600 must give 5 and find it accepted, while 43000 must give no
        // code and find 8 refused.
        EXPECT_EQ(baudCodeOf(baud), code) << baud;
        EXPECT_EQ(code.has_value(), isAcceptedBaudCode(code.value_or(8))) << baud;
    }
    EXPECT_EQ(acceptedRates(), (std::vector<std::int32_t>{1200, 2400, 4800, 9600, 19200, 38400,
                                                          56000, 57600, 115200}));
}

TEST(DeviceSettings, EveryListedCodeNamesItsRateButTheUnsupportedOnes) {
    // Code 8 still names its rate, 43000, although it may not be chosen. Codes -1 and 12 lie one
    // step beyond the ends and must give no rate.
    const std::vector<std::pair<int, std::optional<std::int32_t>>> codes = {
        {-1, std::nullopt}, {0, std::nullopt}, {1, std::nullopt}, {2, 1200},
        {7, 38400},         {8, 43000},        {11, 115200},      {12, std::nullopt},
    };
    for (const auto& [code, rate] : codes) {
        EXPECT_EQ(rateOfBaudCode(code), rate) << code;
    }
}

TEST(DeviceSettings, TheGuardReplacesOnlyTheRefusedCodeWith9600) {
    // The guard is no range check: -1 and 12 come back as they went in, and 8 alone turns into 5.
    for (int position = -1; position <= 12; ++position) {
        EXPECT_EQ(guardBaudPosition(position), position == 8 ? 5 : position) << position;
    }
    EXPECT_EQ(kBaudByCode[guardBaudPosition(kRefusedBaudCode)], 9600);
}

TEST(DeviceSettings, StationAndOffsetRanges) {
    struct Case {
        Range range;
        long long value;
        bool inside;
    };
    // Both ends belong to the range. Offsets count tenths, so -128 to 127 means -12.8 to 12.7.
    const Case cases[] = {
        {kStations, 0, false},      {kStations, 1, true},         {kStations, 247, true},
        {kStations, 248, false},    {kOffsetTenths, -129, false}, {kOffsetTenths, -128, true},
        {kOffsetTenths, 127, true}, {kOffsetTenths, 128, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.range.contains(c.value), c.inside) << c.value;
    }
    // Station 0 is an address to send to, not one that a device can be given.
    EXPECT_FALSE(kStations.contains(kBroadcastStation));
}

TEST(DeviceRegisters, EachChannelHasItsTemperatureAndOffsetRegister) {
    // Channels count from 1, hence the - 1: channel 8 lands on 0x002F and 0x01FB.
    for (int channel = 1; channel <= kChannels; ++channel) {
        EXPECT_EQ(temperatureRegister(channel), 0x0028 + channel - 1) << channel;
        EXPECT_EQ(offsetRegister(channel), 0x01F4 + channel - 1) << channel;
    }
}

TEST(DeviceDetection, ProbeIsTheBroadcastReadOfFiveRegistersWithItsCrc) {
    // Station 0, function 03, start 0000, count 0005, then the CRC with its low byte first.
    EXPECT_EQ(detectionProbe(), (ByteArray{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18}));
}

} // namespace
} // namespace tq80::device
