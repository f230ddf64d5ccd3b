#pragma once

#include "serial/PortSlots.h"
#include "serial/SerialLibraryBase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq80 {

// The serial library on the Win32 serial API. Port n is COMn, opened as \\.\COMn,
// the form that also reaches COM10 and above; a library made for a list of
// devices numbers them in its order instead.
//
// Reads never wait: the port's read time-outs make ReadFile return at once with
// what the driver holds, up to what the caller's buffer takes; the rest waits in
// the driver for the next read, so nothing received is lost between reads.
//
// A line without modem lines, told by the driver (it cannot report the modem
// status: Wine's view of a pseudo-terminal), holds no parity, only eight data
// bits, and no DTR or RTS: those requests succeed there; on a port with modem
// lines a setting the driver does not hold is a failure.
//
// A device that goes away while open (a USB adapter unplugged, the far end of a
// pseudo-terminal closed under Wine) is closed here at once: then reads give
// nothing and writes fail at once until the port is opened again.
//
// Everything runs on the thread that uses the library; nothing is locked.
class Win32SerialLibrary final : public SerialLibraryBase {
public:
    // Port n is COMn.
    Win32SerialLibrary();
    // Port n is devices[n - 1]: a port name ("COM5") or a device path ("\\.\COM5").
    explicit Win32SerialLibrary(std::vector<std::string> devices);
    ~Win32SerialLibrary() override;
    Win32SerialLibrary(const Win32SerialLibrary&) = delete;
    Win32SerialLibrary& operator=(const Win32SerialLibrary&) = delete;

    // 0 when the port is open. A port that is already open stays open as it is
    // (settings, write time-out and unread bytes kept) and also gives 0.
    int sio_open(int port) override;
    // 0 once the port is closed, also when it was not open; unread bytes are dropped.
    int sio_close(int port) override;
    // Rate code of the rate table; mode word of parity (0, 8 odd, 24 even), data bits
    // (0 to 3 for 5 to 8) and stop bits (0 one, 4 two).
    int sio_ioctl(int port, int rateCode, int mode) override;
    // 0 none, 3 RTS/CTS, 12 XON/XOFF, 15 both.
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int state) override;
    int sio_RTS(int port, int state) override;
    // The bit rate the driver holds.
    long sio_getbaud(int port) override;
    int sio_read(int port, std::uint8_t* buf, int len) override;
    // Hands the bytes to the driver, waiting at most the port's write time-out; gives
    // how many it took. What it has not sent by then is discarded, so that no torn
    // frame goes out late.
    int sio_write(int port, const std::uint8_t* buf, int len) override;
    // Also takes effect at once on an open port.
    int sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) override;

    // The port's name ("COM5"), or nothing for a number without a device.
    std::optional<std::string> deviceName(int port) const;
    std::string portDescription(int port) const override {
        return deviceName(port).value_or(std::string());
    }
    bool isOpen(int port) const;

private:
    struct Port;

    bool hasDevice(int port) const override { return deviceName(port).has_value(); }
    Port* openPort(int port);
    // Keeps why CreateFile could not open the port; gives kErrOpenFailed.
    int openFailed(int port, const std::string& name, unsigned long error);
    // Closes a port whose device has gone, keeping the reason; gives kErrIo.
    int vanish(int port, Port& p);
    bool applyTimeouts(Port& p, std::uint32_t writeTimeoutMs);
    int refuse(int port, Port& p, const std::string& what, unsigned long error);

    std::vector<std::string> devices_; // empty: port n is COMn
    PortSlots<Port> slots_;
};

} // namespace tq80
