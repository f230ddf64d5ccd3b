#pragma once

// What a serial library judges a line by, the same on every system.

#include "platform/SerialLibrary.h"

namespace tq80 {

// Whether a rate the driver holds is the one asked for: a UART divisor may
// miss it slightly, and 2% is what a 10-bit character tolerates. Wide enough
// for any rate a driver may report, however far off.
inline bool nearRate(long long held, long long wanted) {
    const long long diff = held > wanted ? held - wanted : wanted - held;
    return held > 0 && diff * 50 <= wanted;
}

// A mode word's parity in words, for messages.
inline const char* parityName(int parity) {
    switch (parity & SerialLibrary::kParityMask) {
    case SerialLibrary::kParityOdd:
        return "odd parity";
    case SerialLibrary::kParityEven:
        return "even parity";
    default:
        return "no parity";
    }
}

// A flow control setting in words, for the message that the device refused it.
inline const char* flowControlName(bool hardware, bool software) {
    return hardware && software ? "RTS/CTS and XON/XOFF flow control"
           : hardware           ? "RTS/CTS flow control"
           : software           ? "XON/XOFF flow control"
                                : "to turn flow control off";
}

} // namespace tq80
