#pragma once

#include "serial/PortSlots.h"
#include "serial/ReceivedBytes.h"
#include "serial/SerialLibraryBase.h"
#include "serial/qt/PortMap.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tq80 {

// The serial library on the system's terminal interface (termios2 on Linux),
// for tq80ctl: it starts without Qt, and every call is a system call or two.
// Ports are numbered by a PortMap, and results, error kinds and texts are
// those of QtSerialLibrary, so that the program reports alike on both.
//
// Reads never block; waitForInput blocks on the device. Bytes are taken from
// the driver in large pieces and handed out as asked for, so that those that
// had arrived when the device went away can still be read.
//
// A line without modem lines (a pseudo-terminal, told by the driver) holds no
// parity, only eight data bits, and no DTR or RTS: those requests succeed
// there; on a line with modem lines a setting the device does not hold is a
// failure.
//
// The port is held exclusively (TIOCEXCL and an advisory lock), and a port
// that a Qt program (the window) has locked counts as in use.
class PosixSerialLibrary final : public SerialLibraryBase {
public:
    explicit PosixSerialLibrary(PortMap ports);
    ~PosixSerialLibrary() override;
    PosixSerialLibrary(const PosixSerialLibrary&) = delete;
    PosixSerialLibrary& operator=(const PosixSerialLibrary&) = delete;

    // Wakes once bytes (at most 255) have come, with the line's minimum
    // count: the driver holds the caller until the whole rest of a reply is
    // there, rather than waking it at each character.
    int waitForInput(int port, double timeoutMs, int bytes) override;

    const PortMap& ports() const { return ports_; }
    std::string portDescription(int port) const override;
    bool isOpen(int port) const;

private:
    // A struct termios2 as bytes: its header cannot share a translation unit
    // with <termios.h>, which users of this header may include.
    using LineBytes = std::array<unsigned char, 44>;

    struct Port {
        int fd = -1;
        std::string path;
        // Asked of the driver only when a setting it did not take could be
        // one that such a line drops.
        std::optional<bool> noModemLines;
        // The line's minimum count of bytes for a wake-up (VMIN).
        int minimum = 0;
        // The line as last set or read back: a change starts from it, so that
        // each costs one call to set and one to read back, and one already
        // held (as read back) costs none.
        LineBytes line{};
        bool lineReadBack = false;
        // Taken from the driver, not yet handed out.
        ReceivedBytes received;
    };
    struct LineAsked;

    bool hasDevice(int port) const override { return ports_.devicePath(port).has_value(); }
    std::string whyNoDevice(int port) const override { return ports_.whyNoDevice(port); }
    bool openNow(int port) override;
    int openDevice(int port) override;
    void closeDevice(int port) override;
    int setLine(int port, std::int32_t rate, int mode) override;
    int setFlow(int port, int mode) override;
    int setModemLine(int port, ModemLine line, bool on) override;
    long readBaud(int port) override;
    int readBytes(int port, std::uint8_t* buf, int len) override;
    int writeBytes(int port, const std::uint8_t* buf, int len) override;
    // Takes what the driver holds; false once the device has gone.
    bool pull(int port, Port& p);
    void closeVanished(int port, Port& p);
    bool holdsOrMayDrop(int port, Port& p, bool held, bool droppable, const std::string& what);
    template <class Change> LineAsked askLine(Port& p, Change change, bool readBack);

    PortMap ports_;
    PortSlots<Port> slots_;
};

} // namespace tq80
