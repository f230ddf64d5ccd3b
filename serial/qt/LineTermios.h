#pragma once

#include <optional>

namespace tq80::serialqt {

// What the device itself holds for a line, read back from the driver. QSerialPort's
// own getters report what was asked for, and a driver may keep something else: a
// pseudo-terminal drops parity and forces eight data bits without failing the call.
struct LineState {
    long outputRate = 0; // bit/s, also for rates without a B-constant (7200)
    int dataBits = 8;
    bool parityEnabled = false;
    bool parityOdd = false;
    bool twoStopBits = false;
    bool rtsCts = false;
    bool xonXoff = false; // both directions
};

// Empty where the platform offers no read-back (then callers trust QSerialPort).
std::optional<LineState> readLineState(int fd);

// Turns on XON/XOFF in both directions without touching the rest of the line, so
// that it can be added to RTS/CTS, which QSerialPort cannot combine. False when the
// driver refused it or the platform cannot do it.
bool enableXonXoff(int fd);

// A line without modem-control lines, told by the driver: a pseudo-terminal answers
// TIOCMGET with ENOTTY (EINVAL on some kernels). Such a line has no DTR, RTS or
// parity to set, so refusing them is no fault of the device.
bool lacksModemLines(int fd);

} // namespace tq80::serialqt
