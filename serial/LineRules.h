#pragma once

// What a serial library judges a line by, the same on every system.

#include "platform/SerialLibrary.h"

namespace tq80 {

// Whether a rate the driver holds is the one asked for: a UART divisor may
// miss it slightly, and 2% is what a 10-bit character tolerates.
inline bool nearRate(long held, long wanted) {
    const long diff = held > wanted ? held - wanted : wanted - held;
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

} // namespace tq80
