#pragma once

#include <cstdint>
#include <string>

namespace tq80 {

// The serial-port operations that cComm relies on, by port number (1 is the
// first port). Results are 0 on success unless said otherwise.
class SerialLibrary {
public:
    // Mode-word codes, OR-ed together for sio_ioctl.
    static constexpr int kParityNone = 0;
    static constexpr int kParityOdd = 8;
    static constexpr int kParityEven = 24;
    static constexpr int kParityMask = 0x38;
    static constexpr int kDataBits5 = 0;
    static constexpr int kDataBits6 = 1;
    static constexpr int kDataBits7 = 2;
    static constexpr int kDataBits8 = 3;
    static constexpr int kDataBitsMask = 0x03;
    static constexpr int kStopBits1 = 0;
    static constexpr int kStopBits2 = 4;
    static constexpr int kStopBitsMask = 0x04;
    // Flow modes for sio_flowctrl.
    static constexpr int kFlowNone = 0;
    static constexpr int kFlowHardware = 3;
    static constexpr int kFlowSoftware = 12;
    // COM1 to COM256: as many ports as Windows numbers.
    static constexpr int kComPorts = 256;

    virtual ~SerialLibrary() = default;

    virtual int sio_open(int port) = 0;
    // Closing a port that is not open does no harm.
    virtual int sio_close(int port) = 0;
    // Sets bit rate (a rate code of the rate table), parity, data and stop bits.
    virtual int sio_ioctl(int port, int rateCode, int mode) = 0;
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int state) = 0;
    virtual int sio_RTS(int port, int state) = 0;
    // The port's present bit rate in bit/s; 0 or less when it cannot be read.
    virtual long sio_getbaud(int port) = 0;
    // Takes up to len received bytes without blocking and gives their number;
    // 0 or less means no bytes. Negative means the port cannot be read: it is
    // not open, or its device has gone (cComm then closes a port it holds
    // open and reports it). Bytes that came before the device went are
    // still given first.
    virtual int sio_read(int port, std::uint8_t* buf, int len) = 0;
    // Writes len bytes, waiting at most the write time-out; gives the number written,
    // or a negative value on failure.
    virtual int sio_write(int port, const std::uint8_t* buf, int len) = 0;
    virtual int sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) = 0;
    virtual int sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) = 0;

    // Blocks until received bytes wait for sio_read, or timeoutMs has passed:
    // kInputReady (also when the port failed or is not open, which the next
    // read tells), kInputTimedOut, or kCannotWait from a library that cannot
    // block, whose caller then polls sio_read. A caller that knows how many
    // bytes are still to come says so in bytes; a library may then wake it
    // only once they are all there (or the time is up), not at each one.
    static constexpr int kInputReady = 1;
    static constexpr int kInputTimedOut = 0;
    static constexpr int kCannotWait = -1;
    virtual int waitForInput(int /*port*/, double /*timeoutMs*/, int /*bytes*/) {
        return kCannotWait;
    }

    // What the port number stands for on this machine (a device path), so a
    // user can tell which COMn is which adapter; empty when unknown.
    virtual std::string portDescription(int /*port*/) const { return {}; }
};

} // namespace tq80
