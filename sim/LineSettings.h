#pragma once

// Serial line settings of the simulated device; their wire timing is the RTU
// framing's.

#include "modbus/RtuFraming.h"

namespace tq80::sim {

// Time the device waits after the end of a request before it starts to send
// its reply. Real transmitters need a moment to switch their RS-485 driver.
constexpr double kTurnaroundMs = 2.0;

// The device's stop-bit code 1 (1.5 stop bits) counts as 2 on this line.
using LineSettings = rtu::LineSettings;

} // namespace tq80::sim
