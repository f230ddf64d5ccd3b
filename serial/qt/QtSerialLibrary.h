#pragma once

#include "serial/PathText.h"
#include "serial/PortSlots.h"
#include "serial/SerialLibraryBase.h"
#include "serial/qt/PortMap.h"

#include <cstdint>
#include <string>

class QSerialPort;

namespace tq80 {

// The serial library on QSerialPort. Ports are numbered by a PortMap.
//
// Needs no running event loop: a read polls the device itself, so bytes that
// arrived since the last read are seen even when no Qt event ran in between; when
// an event loop does run, what Qt has already buffered is read first. Nothing
// received is lost between reads: what does not fit into the caller's buffer waits
// for the next read.
//
// A line without modem lines (a pseudo-terminal, told by the driver) holds no
// parity, only eight data bits, and no DTR or RTS: those requests succeed there;
// on a line with modem lines a setting the device does not hold is a failure.
//
// A device that goes away while open (a USB adapter unplugged, the far end of a
// pseudo-terminal closed) is closed here at once, so that its path is free for the
// device when it comes back; the bytes already received stay readable, then reads
// give nothing and writes fail at once until the port is opened again.
//
// Everything runs on the thread that uses the library; nothing is locked.
class QtSerialLibrary final : public SerialLibraryBase {
public:
    // Bound on what QSerialPort buffers while an event loop runs and nobody reads;
    // beyond it the bytes wait in the driver.
    static constexpr long long kReadBufferLimit = 64 * 1024;

    // Ports numbered from TQ80_PORTS or the system, taken now.
    QtSerialLibrary();
    explicit QtSerialLibrary(PortMap ports);
    ~QtSerialLibrary() override;
    QtSerialLibrary(const QtSerialLibrary&) = delete;
    QtSerialLibrary& operator=(const QtSerialLibrary&) = delete;

    // Blocks on the device itself, not on Qt's event loop; what Qt or the
    // leftovers of a vanished device hold counts as waiting.
    // Wakes at the first byte, whatever bytes says.
    int waitForInput(int port, double timeoutMs, int bytes) override;

    const PortMap& ports() const { return ports_; }
    // The device path, escaped where it is not printable text.
    std::string portDescription(int port) const override {
        return printablePath(ports_.devicePath(port).value_or(std::string()));
    }
    bool isOpen(int port) const;

private:
    struct Port;

    bool hasDevice(int port) const override { return ports_.devicePath(port).has_value(); }
    std::string whyNoDevice(int port) const override { return ports_.whyNoDevice(port); }
    bool openNow(int port) override;
    // A path that QSerialPort cannot open by (not UTF-8, or too long for the name
    // of its lock file) is opened through the device it leads to; when that name
    // will not do either, lastError() says why.
    int openDevice(int port) override;
    void closeDevice(int port) override;
    int setLine(int port, std::int32_t rate, int mode) override;
    int setFlow(int port, int mode) override;
    int setModemLine(int port, ModemLine line, bool on) override;
    // The bit rate the device holds, read back from the driver.
    long readBaud(int port) override;
    int readBytes(int port, std::uint8_t* buf, int len) override;
    // Hands the bytes to the driver, waiting at most the port's write time-out; gives
    // how many it took. What it has not taken by then is discarded, so that no torn
    // frame goes out late.
    int writeBytes(int port, const std::uint8_t* buf, int len) override;
    // Keeps why QSerialPort could not open the device; gives kErrOpenFailed.
    int openFailed(int port, const std::string& path, const QSerialPort& serial);
    void closeIfVanished(int port, Port& p);
    void closeVanished(int port, Port& p);
    bool holdsOrMayDrop(int port, Port& p, bool held, bool droppable, bool qtResult,
                        const std::string& what);

    PortMap ports_;
    PortSlots<Port> slots_;
};

} // namespace tq80
