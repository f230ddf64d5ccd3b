#pragma once

// What the TQ80 holds and how each of the tool's reads and writes reaches it:
// the register, the device's lists with their codes, and the decoding of a
// reply into a reading. Standard C++ only.

#include "device/Settings.h"
#include "modbus/Codec.h"
#include "modbus/NumberText.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::ctl {

enum class Quantity {
    Temperature, // channels 1..8
    Offset,      // channels 1..8
    Sensor,
    Baud,
    Stop,
    Parity,
    Station,
    Id,
    ModuleTemp,
    Restart, // written only
};

// The device's lists: a list's position is the code on the wire.
namespace lists {
// Codes 0 and 1 are unsupported, 8 (43000) the device refuses.
inline std::optional<std::uint16_t> baudCode(std::int32_t rate) {
    return device::baudCodeOf(rate);
}
inline std::optional<std::int32_t> baudOfCode(std::uint16_t code) {
    return device::rateOfBaudCode(code);
}
// The rates a write may set, in code order.
inline std::vector<std::int32_t> writableRates() {
    return device::acceptedRates();
}
constexpr auto kStop = device::kStopBitEntries;
// As the command line spells them.
constexpr std::array<std::string_view, 3> kParity = {"none", "odd", "even"};
static_assert(kParity.size() == device::kParityEntries.size());
constexpr auto kSensor = device::kSensorTypeEntries;
} // namespace lists

// Offsets the device accepts, in tenths of a degree.
constexpr int kMinOffsetTenths = device::kOffsetTenths.min;
constexpr int kMaxOffsetTenths = device::kOffsetTenths.max;
constexpr int kMinStation = device::kStations.min;
constexpr int kMaxStation = device::kStations.max;

// How a number, judged on its digits as written, fits whole tenths from min
// to max: the one rule for every value in tenths the user gives, on the
// command line or in a profile.
enum class TenthsFit { Fits, OutOfRange, MoreDecimals };
TenthsFit fitTenths(const Tenths& t, long long min, long long max);

// One read or write of the device.
struct DeviceCommand {
    bool write = false;
    Quantity quantity = Quantity::Temperature;
    int channel = 0; // 1..8; 0 for all eight (temperature and offset)
    // For writes: the register values, in register order.
    std::vector<std::uint16_t> values;
};

// The request frame, CRC included.
ByteArray requestFor(const DeviceCommand& command, std::uint8_t station);

// A channel's value in tenths of a degree; empty for a sensor error.
struct ChannelValue {
    int channel = 0;
    std::optional<std::int16_t> tenths;
};

// What a good reply said.
struct Reading {
    Quantity quantity = Quantity::Temperature;
    int station = 0;                    // the station that answered
    std::vector<ChannelValue> channels; // temperature, offset, module temperature (channel 0)
    std::uint16_t word = 0;             // the register of a one-register setting read
};

// A good reply to requestFor(command, ...) decoded; a write's echo gives a
// reading without values.
Reading decodeReply(const DeviceCommand& command, const ByteArray& reply);

} // namespace tq80::ctl
