#pragma once

#include "platform/SerialLibrary.h"
#include "serial/PortError.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tq80 {

// What every real serial library keeps by port number apart from its device
// handles: why the last operation failed, the write time-outs, the checks of
// the arguments that need no device, and the wording of the failures, so
// that all of them report alike and one change serves each.
//
// The operations are made here: each checks its arguments and whether the
// port is open, with the results and reasons below, and only then asks the
// library's own part (the protected hooks), which meets an open port only.
class SerialLibraryBase : public SerialLibrary {
public:
    // Results of failed operations; all negative.
    static constexpr int kErrNoSuchPort = -1;
    static constexpr int kErrNotOpen = -2;
    static constexpr int kErrBadArgument = -3;
    static constexpr int kErrOpenFailed = -4;
    static constexpr int kErrRefused = -5;
    static constexpr int kErrIo = -6;

    // What the failure of a vanished device advises, last in its text.
    static constexpr const char* kVanishedAdvice = "Open the port again once the device is back.";

    // The write time-out of a port until sio_SetWriteTimeouts sets another.
    static constexpr std::uint32_t kDefaultWriteTimeoutMs = 500;

    // A port that is already open stays open as it is (settings, write
    // time-out and unread bytes kept) and gives 0.
    int sio_open(int port) final;
    // Unread bytes are dropped.
    int sio_close(int port) final;
    int sio_ioctl(int port, int rateCode, int mode) final;
    int sio_flowctrl(int port, int mode) final;
    int sio_DTR(int port, int state) final;
    int sio_RTS(int port, int state) final;
    long sio_getbaud(int port) final;
    int sio_read(int port, std::uint8_t* buf, int len) final;
    int sio_write(int port, const std::uint8_t* buf, int len) final;

    // Kept per port number, open or not, until changed.
    int sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) override;

    // Why the last failed operation on the port failed, in English, naming the
    // device and what to do; empty after a successful open.
    std::string lastError(int port) const;
    PortError lastErrorKind(int port) const;

protected:
    enum class ModemLine { Dtr, Rts };

    // Whether the port number stands for a device (open or not).
    virtual bool hasDevice(int port) const = 0;
    // Why a port number stands for no device, and what to do about it.
    virtual std::string whyNoDevice(int port) const = 0;
    // Whether the port is open now; a port whose device is found gone is
    // closed first, with the reason kept.
    virtual bool openNow(int port) = 0;

    // The library's own part of each operation. Each but closeDevice and
    // readBytes is asked only with its arguments checked and, but for
    // openDevice, only for a port that openNow has just found open.

    // A port that has a device and is not open.
    virtual int openDevice(int port) = 0;
    // Any port number, open or not.
    virtual void closeDevice(int port) = 0;
    // rate in bit/s, mode a valid mode word.
    virtual int setLine(int port, std::int32_t rate, int mode) = 0;
    virtual int setFlow(int port, int mode) = 0;
    virtual int setModemLine(int port, ModemLine line, bool on) = 0;
    virtual long readBaud(int port) = 0;
    // What sio_getbaud gives for a port that is not open.
    virtual long baudOfClosedPort(int /*port*/) { return kErrNotOpen; }
    // Any port number, open or not, with len > 0 and a buffer: a closed
    // port may still hand out what its vanished device had sent.
    virtual int readBytes(int port, std::uint8_t* buf, int len) = 0;
    // len > 0.
    virtual int writeBytes(int port, const std::uint8_t* buf, int len) = 0;

    std::uint32_t writeTimeout(int port) const;

    void fail(int port, PortError kind, std::string text);
    int fail(int port, PortError kind, std::string text, int result);
    // After a successful open.
    void clearError(int port);
    // Gives kErrNotOpen, keeping a reason that already tells why the port is
    // closed (a failed open, a vanished device) over a plain "not open".
    int notOpen(int port);

    // The failures of an open, each giving kErrOpenFailed; device is the
    // name as the user is shown it.
    int failNotFound(int port, const std::string& device, const std::string& why);
    int failPermission(int port, const std::string& device);
    // detail (what holds it), when known, stands in brackets.
    int failBusy(int port, const std::string& device, const std::string& detail = {});
    int failNotSerial(int port, const std::string& device, const std::string& why);
    int failOpen(int port, PortError kind, const std::string& device, const std::string& why);

    // The device went away while open; gives kErrIo.
    int failVanished(int port, const std::string& device,
                     const std::string& cause = "unplugged, or its other end closed");
    // The device did not take a setting; detail, when known, stands in
    // brackets. Gives kErrRefused.
    int failRefused(int port, const std::string& device, const std::string& what,
                    const std::string& detail = {});
    // Whether a setting holds, or may be dropped on a line without modem
    // lines (which holds no parity, only eight data bits, and no DTR or RTS);
    // otherwise the refusal is kept.
    bool holdsOrMayDrop(int port, const std::string& device, bool noModemLines, bool held,
                        bool droppable, const std::string& what, const std::string& detail = {});
    // What a refused sio_DTR or sio_RTS asked for: "to raise DTR".
    static std::string modemLineRequest(ModemLine line, bool on);
    // A write failed for another reason than a vanished device; gives kErrIo.
    int failWrite(int port, const std::string& device, const std::string& why);

private:
    // The bit rate of an offered rate code and mode word, or kErrBadArgument
    // with the reason kept.
    std::int32_t offeredRate(int port, int rateCode, int mode);
    // 0 for an offered flow mode, or kErrBadArgument with the reason kept.
    int checkFlow(int port, int mode);
    // The result of a read that ends before the device is asked: 0 for a
    // read of nothing, kErrBadArgument for a negative length or no buffer.
    static std::optional<int> readEndsAtOnce(const std::uint8_t* buf, int len);
    static bool badWriteArguments(const std::uint8_t* buf, int len);

    struct Error {
        PortError kind = PortError::None;
        std::string text;
    };

    std::map<int, Error> errors_;
    std::map<int, std::uint32_t> writeTimeouts_;
};

} // namespace tq80
