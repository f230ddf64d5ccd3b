#include "sim/PtyLine.h"

// <asm/termbits.h> gives struct termios2 but clashes with glibc's <termios.h>
// and <sys/ioctl.h>, so this file includes neither and declares ioctl itself.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace tq80::sim {

namespace {

// Standard rates keep their B-constant so that cfgetospeed on either side
// still reports them; BOTHER is only for the rest (56000).
unsigned int standardRateFlag(std::int32_t baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return BOTHER;
    }
}

} // namespace

std::optional<PeerLine> readPeerLine(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) {
        return std::nullopt;
    }
    return PeerLine{static_cast<std::int32_t>(t.c_ospeed), (t.c_cflag & CSTOPB) ? 2 : 1};
}

bool setPeerLine(int fd, PeerLine line) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) {
        return false;
    }
    t.c_cflag &= ~(CBAUD | CSTOPB);
    t.c_cflag |= standardRateFlag(line.baud);
    if (line.stopBits == 2) {
        t.c_cflag |= CSTOPB;
    }
    t.c_ispeed = static_cast<speed_t>(line.baud);
    t.c_ospeed = static_cast<speed_t>(line.baud);
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace tq80::sim
