/*
 * Works out from rate, parity and stop bits how long a character and the silence between frames
 * last.
 */
#include "sim/LineSettings.h"

namespace tq80::sim {

int LineSettings::bitsPerChar() const {
    return 1 + 8 + (parity != 0 ? 1 : 0) + (stopBits >= 2 ? 2 : 1);
}

double LineSettings::charTimeMs() const {
    if (baud <= 0) {
        return 0.0;
    }
    return bitsPerChar() * 1000.0 / baud;
}

double LineSettings::frameSilenceMs() const {
    if (baud > 19200) {
        return 1.75;
    }
    // At 9600 bit/s, no parity, one stop bit: 10 bits, about 1.04 ms each character, 3.65 ms of
    // silence.
    return 3.5 * charTimeMs();
}

} // namespace tq80::sim
