#pragma once

#include <cstdint>
#include <string>

namespace tq80 {

// The serial-port operations that cComm relies on, by port number (1 is the
// first port). What follows holds for every real library (on the system's
// terminal interface, on QSerialPort, on Win32); a test double may do less.
//
// Results: 0 on success unless said otherwise (a count, a bit rate), negative
// on failure; the real libraries' codes (SerialLibraryBase) say which:
// - Arguments are judged before the port: a rate code, mode word or flow mode
//   not offered, a negative length or no buffer give kErrBadArgument, open or
//   not. A read of no bytes gives 0 on any port; a write of none, on an open one.
// - sio_open, sio_close and the write time-outs give kErrNoSuchPort for a
//   number without a device; the other sio_ operations give kErrNotOpen for a
//   port that is not open, numbers without a device among them (a read, once
//   it has handed out what a vanished device had sent).
// - sio_open gives kErrOpenFailed for a device that will not open, and 0 for a
//   port already open, which stays as it is. sio_close harms no closed port.
// - A setting the device does not hold gives kErrRefused. On a line without
//   modem lines (a pseudo-terminal, as its driver tells) parity, fewer than
//   eight data bits, DTR and RTS cannot be held, and asking for them succeeds.
// - sio_read never blocks. sio_write waits at most the port's write time-out
//   and gives how many bytes the driver took; it drops the rest, so that no
//   torn frame goes out late.
//
// Errors: besides its result, a failure that the user must hear of keeps its
// reason per port, in English for the user (lastError and lastErrorKind of
// SerialLibraryBase): a failed open, a setting refused or not offered, a write
// that failed, a device gone, and sio_ioctl, sio_flowctrl, sio_DTR, sio_RTS or
// sio_write on a port not open. A port found not open keeps a reason that
// tells why it closed (its failed open, its vanished device) over a plain
// "not open". A read, and a write's bad buffer or length, keep no reason;
// whether sio_getbaud of a closed port does differs between libraries. Only a
// successful open clears the reason.
//
// A vanished device (a USB adapter unplugged, the far end of a pseudo-terminal
// closed): the first operation that finds it gone closes the port at once,
// which frees its path for the device when it comes back, and keeps
// PortError::Vanished as the reason; that operation fails, or gives only what
// it did before it found out (the bytes a write had handed over, those a read
// had received, or none). From then on the port is closed: reads give what
// was kept, if anything, then a negative result; every other operation that
// needs an open port gives kErrNotOpen with the reason kept; sio_close does
// no harm, and sio_open opens the device anew once it is back.
//
// Threads: nothing in a library is locked. It is made, used and destroyed on
// one thread, and its calls never overlap; waitForInput blocks that thread,
// and no other thread may call the library to end the wait.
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
