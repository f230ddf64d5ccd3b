#pragma once

// Line settings on a pseudo-terminal, through the kernel's termios2 so that
// any bit rate, not only the B-constants of <termios.h>, can be set and seen.

#include <cstdint>
#include <optional>

namespace tq80::sim {

struct PeerLine {
    std::int32_t baud = 0;
    int stopBits = 1;
};

// What the program on the slave side last set, read on either side: the
// master side of a Linux pseudo-terminal reports the slave's settings.
// nullopt when the descriptor is no terminal.
std::optional<PeerLine> readPeerLine(int fd);

// Sets bit rate and stop bits, leaving every other flag as it is.
bool setPeerLine(int fd, PeerLine line);

} // namespace tq80::sim
