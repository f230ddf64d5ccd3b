#pragma once

// How a TQ80 is found on an unknown port at an unknown bit rate: the probe
// that any TQ80 answers whatever its station, the rates and ports tried, and
// how long an answer is waited for.

#include "modbus/Codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq80::device {

// The probe reads five holding registers from 0x0000 at the broadcast
// address.
constexpr std::uint16_t kProbeRegister = 0x0000;
constexpr std::uint16_t kProbeCount = 5;
// The probe framed with its CRC: 00 03 00 00 00 05 84 18.
ByteArray detectionProbe();

// Slowest first.
constexpr std::array<std::int32_t, 11> kDetectionRates = {300,   600,   1200,  2400,  4800,  9600,
                                                          19200, 38400, 56000, 57600, 115200};
// Ports 1 to this one are scanned.
constexpr int kDetectionLastPort = 16;

// An answer is waited for this many times the probe's own time on the wire,
// counted at ten bits a byte ...
constexpr double kReplyWaitFactor = 4.5;
// ... and never less than this.
constexpr int kMinReplyWaitMs = 100;
// The wait before its floor: bits / rate * 4.5 * 1000, in double in that
// order, rounded half to even; 0 for no rate.
int detectionReplyWaitMs(std::size_t probeBytes, std::int32_t rate);

// The rates detect tries when none are given: every rate the device can be
// set to that a serial port here (portRates) can be set to as well, in the
// device's order, slowest first.
std::vector<std::int32_t> defaultDetectRates(const std::vector<std::int32_t>& portRates);

} // namespace tq80::device
