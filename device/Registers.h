#pragma once

// The TQ80's holding registers and the values some of them must carry: the
// one register map that the window's commands, the device model and the
// simulator all use, so that both ends of the line agree. Every quantity is
// one 16-bit register. Standard C++ only.

#include <cstdint>

namespace tq80::device {

namespace reg {
constexpr std::uint16_t kStation = 0x001E;
constexpr std::uint16_t kBaudCode = 0x001F;
constexpr std::uint16_t kModuleTemp = 0x0020;
constexpr std::uint16_t kRandomId = 0x0021;
constexpr std::uint16_t kStopCode = 0x0022;
constexpr std::uint16_t kParityCode = 0x0023;
constexpr std::uint16_t kRestart = 0x0025;
constexpr std::uint16_t kTemperature1 = 0x0028; // channels 1..8 at 0x0028..0x002F
constexpr std::uint16_t kOffset1 = 0x01F4;      // channels 1..8 at 0x01F4..0x01FB
constexpr std::uint16_t kSensorType1 = 0x0258;
} // namespace reg

constexpr int kChannels = 8;

// The registers of channel 1..8.
constexpr std::uint16_t temperatureRegister(int channel) {
    return static_cast<std::uint16_t>(reg::kTemperature1 + channel - 1);
}
constexpr std::uint16_t offsetRegister(int channel) {
    return static_cast<std::uint16_t>(reg::kOffset1 + channel - 1);
}

// A temperature register holding this marks a sensor error (F8 00); an
// offset holding it is just a number.
constexpr std::int16_t kSensorErrorTenths = -2048;

// The value the firmware requires in the restart register before it
// restarts. The tool lets a setting override it for other firmware.
constexpr std::uint16_t kRestartConfirmation = 0xA55A;

} // namespace tq80::device
