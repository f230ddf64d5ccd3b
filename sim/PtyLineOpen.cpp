/*
 * Creates a pseudo-terminal pair and hands back both ends open, with the slave's path. The master
 * must be granted and unlocked before the slave can be opened, and the slave is made raw before
 * its rate and stop bits are set. A failing step is reported and gives nullopt.
 */
#include "sim/PtyLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>

namespace tq80::sim {

std::optional<Pty> openPty(const LineSettings& line) {
    Pty pty;
    // O_NOCTTY keeps the terminal from becoming the simulator's controlling one. O_NONBLOCK makes
    // a read without data return at once.
    pty.master = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    char slavePath[128] = {};
    if (pty.master.get() < 0 || grantpt(pty.master.get()) != 0 || unlockpt(pty.master.get()) != 0 ||
        ptsname_r(pty.master.get(), slavePath, sizeof slavePath) != 0) {
        std::fprintf(stderr, "tq80sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    pty.path = slavePath;
    pty.slave = Fd(open(slavePath, O_RDWR | O_NOCTTY | O_NONBLOCK));
    termios raw{};
    if (pty.slave.get() < 0 || tcgetattr(pty.slave.get(), &raw) != 0) {
        std::fprintf(stderr, "tq80sim: cannot open %s: %s\n", slavePath, std::strerror(errno));
        return std::nullopt;
    }
    // Raw from the start: no echo of our replies back to us, no newline
    // translation of binary frames, whoever opens the port later.
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    // setPeerLine comes second because raw still carries the old rate: the other way round,
    // tcsetattr would overwrite the new one.
    if (tcsetattr(pty.slave.get(), TCSANOW, &raw) != 0 ||
        !setPeerLine(pty.slave.get(), PeerLine{line.baud, line.stopBits})) {
        std::fprintf(stderr, "tq80sim: cannot set up %s: %s\n", slavePath, std::strerror(errno));
        return std::nullopt;
    }
    return pty;
}

} // namespace tq80::sim
