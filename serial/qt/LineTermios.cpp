#include "serial/qt/LineTermios.h"

#if defined(__linux__)
// termios2 carries the bit rate as a number, also for rates that have no
// B-constant; its header cannot share a translation unit with <termios.h>.
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <cerrno>
#include <sys/ioctl.h>
#endif

namespace tq80::serialqt {

#if defined(__linux__)

std::optional<LineState> readLineState(int fd) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) == -1) {
        return std::nullopt;
    }
    LineState line;
    line.outputRate = static_cast<long>(tio.c_ospeed);
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        line.dataBits = 5;
        break;
    case CS6:
        line.dataBits = 6;
        break;
    case CS7:
        line.dataBits = 7;
        break;
    default:
        line.dataBits = 8;
        break;
    }
    line.parityEnabled = (tio.c_cflag & PARENB) != 0;
    line.parityOdd = (tio.c_cflag & PARODD) != 0;
    line.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    line.rtsCts = (tio.c_cflag & CRTSCTS) != 0;
    line.xonXoff = (tio.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
    return line;
}

bool enableXonXoff(int fd) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) == -1) {
        return false;
    }
    // IXANY as QSerialPort sets it for software flow control, so that both ways of
    // asking for XON/XOFF leave the same line behind.
    tio.c_iflag |= IXON | IXOFF | IXANY;
    if (::ioctl(fd, TCSETS2, &tio) == -1) {
        return false;
    }
    const std::optional<LineState> line = readLineState(fd);
    return line && line->xonXoff;
}

#else

std::optional<LineState> readLineState(int) {
    return std::nullopt;
}

bool enableXonXoff(int) {
    return false;
}

#endif

#if defined(__unix__) || defined(__APPLE__)

bool lacksModemLines(int fd) {
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) == 0) {
        return false;
    }
    return errno == ENOTTY || errno == EINVAL;
}

#else

bool lacksModemLines(int) {
    return false;
}

#endif

} // namespace tq80::serialqt
