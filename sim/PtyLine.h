#pragma once

// The simulator's pseudo-terminal: opened raw at the device's line settings,
// and those settings set and seen through the kernel's termios2 so that any
// bit rate, not only the B-constants of <termios.h>, can be used. termios2
// and <termios.h> do not mix, so the opening is in PtyLineOpen.cpp.

#include "sim/LineSettings.h"
#include "sim/SimIo.h"

#include <cstdint>
#include <optional>
#include <string>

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

struct Pty {
    Fd master;
    // Held open for as long as the line exists: while one slave descriptor
    // stays open, the master never sees a hangup when the tool closes and
    // reopens the port, and the line settings the tool made survive its close.
    Fd slave;
    std::string path;
};

// A fresh pseudo-terminal in raw mode at the device's line settings; says
// what failed on standard error.
std::optional<Pty> openPty(const LineSettings& line);

} // namespace tq80::sim
