#pragma once

// Serial line settings of the simulated device and the wire timing that
// follows from them.

#include <cstdint>

namespace tq80::sim {

// Time the device waits after the end of a request before it starts to send
// its reply. Real transmitters need a moment to switch their RS-485 driver.
constexpr double kTurnaroundMs = 2.0;

struct LineSettings {
    std::int32_t baud = 9600;
    int parity = 0;   // 0 none, 1 odd, 2 even
    int stopBits = 1; // 1 or 2; the device's code 1 (1.5 stop bits) counts as 2

    // 1 start + 8 data + parity (0 or 1) + stop bits.
    int bitsPerChar() const;
    double charTimeMs() const;
    // The silence that ends a frame: 3.5 characters, fixed at 1.75 ms above
    // 19200 bit/s where 3.5 characters would be too short to time reliably.
    double frameSilenceMs() const;

    bool operator==(const LineSettings&) const = default;
};

} // namespace tq80::sim
