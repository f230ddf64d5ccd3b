#pragma once

// What each setting of the TQ80 may hold: the station and offset ranges, and
// the device's lists of bit rates, stop bits, parities and sensor types. A
// list's position is the code that goes to the device and comes back from
// it. Standard C++ only.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tq80::device {

// A closed range of whole numbers.
struct Range {
    int min;
    int max;
    constexpr bool contains(long long value) const { return value >= min && value <= max; }
};

// The device answers requests to its own station and to the broadcast
// address.
constexpr std::uint8_t kBroadcastStation = 0;
constexpr Range kStations{1, 247};

// Calibration offsets the device accepts, in tenths of a degree.
constexpr Range kOffsetTenths{-128, 127};

// The bit rate each code stands for; 0 where the device names a code that
// it does not support.
constexpr std::array<std::int32_t, 12> kBaudByCode = {0,     0,     1200,  2400,  4800,  9600,
                                                      19200, 38400, 43000, 56000, 57600, 115200};
// Codes below this are unsupported.
constexpr int kFirstBaudCode = 2;
// 43000 is listed, but the device refuses it ...
constexpr int kRefusedBaudCode = 8;
// ... and the window selects 9600 in its place.
constexpr int kBaudCodeForRefused = 5;

// A code the device accepts in its bit-rate register.
constexpr bool isAcceptedBaudCode(int code) {
    return code >= kFirstBaudCode && code < static_cast<int>(kBaudByCode.size()) &&
           code != kRefusedBaudCode;
}
// The code of a rate the device can run at; nullopt for any other rate.
constexpr std::optional<std::uint16_t> baudCodeOf(std::int32_t rate) {
    for (int code = 0; code < static_cast<int>(kBaudByCode.size()); ++code) {
        if (isAcceptedBaudCode(code) && kBaudByCode[code] == rate) {
            return static_cast<std::uint16_t>(code);
        }
    }
    return std::nullopt;
}
// The rate a supported code names, the refused one's included, as a device
// may still report it; nullopt for the unsupported codes and beyond the list.
constexpr std::optional<std::int32_t> rateOfBaudCode(int code) {
    if (code < kFirstBaudCode || code >= static_cast<int>(kBaudByCode.size())) {
        return std::nullopt;
    }
    return kBaudByCode[code];
}
// The rates the device accepts, in code order.
std::vector<std::int32_t> acceptedRates();
// The guard of the bit-rate list: the refused code never stays selected.
constexpr int guardBaudPosition(int position) {
    return position == kRefusedBaudCode ? kBaudCodeForRefused : position;
}

constexpr std::array<std::string_view, 3> kStopBitEntries = {"1.0", "1.5", "2.0"};
constexpr std::array<std::string_view, 3> kParityEntries = {"NONE", "ODD", "EVEN"};
// Of channel 1.
constexpr std::array<std::string_view, 2> kSensorTypeEntries = {"PT100", "PT1000"};

} // namespace tq80::device
