#pragma once

// The TQ80's holding registers, shared by the tool, the device model and the
// simulator so that both ends of the line agree.

#include <cstdint>

namespace tq80::reg {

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
constexpr int kChannels = 8;

// A temperature register holding this marks a sensor error (F8 00).
constexpr std::int16_t kSensorErrorTenths = -2048;

// The value the firmware requires in the restart register before it restarts.
// A setting may override it on the tool's side.
constexpr std::uint16_t kRestartConfirmation = 0xA55A;

// Positions of the device's bit-rate list; 0 and 1 are not supported by the
// device, 8 (43000) is refused.
constexpr std::int32_t kBaudByCode[] = {0,     0,     1200,  2400,  4800,  9600,
                                        19200, 38400, 43000, 56000, 57600, 115200};

} // namespace tq80::reg
