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
    std::string whyNoDevice(int port) const override;
    Port* openPort(int port);
    bool openNow(int port) override;
    int openDevice(int port) override;
    void closeDevice(int port) override;
    int setLine(int port, std::int32_t rate, int mode) override;
    int setFlow(int port, int mode) override;
    int setModemLine(int port, ModemLine line, bool on) override;
    // The bit rate the driver holds.
    long readBaud(int port) override;
    // Keeps the reason, as the other operations on a port not open do.
    long baudOfClosedPort(int port) override;
    int readBytes(int port, std::uint8_t* buf, int len) override;
    // Hands the bytes to the driver, waiting at most the port's write time-out; gives
    // how many it took. What it has not sent by then is discarded, so that no torn
    // frame goes out late.
    int writeBytes(int port, const std::uint8_t* buf, int len) override;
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
