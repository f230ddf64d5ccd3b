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

    // Kept per port number, open or not, until changed.
    int sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) override;

    // Why the last failed operation on the port failed, in English, naming the
    // device and what to do; empty after a successful open.
    std::string lastError(int port) const;
    PortError lastErrorKind(int port) const;

protected:
    // Whether the port number stands for a device (open or not).
    virtual bool hasDevice(int port) const = 0;
    std::uint32_t writeTimeout(int port) const;

    void fail(int port, PortError kind, std::string text);
    int fail(int port, PortError kind, std::string text, int result);
    // After a successful open.
    void clearError(int port);
    // Gives kErrNotOpen, keeping a reason that already tells why the port is
    // closed (a failed open, a vanished device) over a plain "not open".
    int notOpen(int port);

    // The bit rate of an offered rate code and mode word, or kErrBadArgument
    // with the reason kept.
    std::int32_t offeredRate(int port, int rateCode, int mode);
    // 0 for an offered flow mode, or kErrBadArgument with the reason kept.
    int checkFlow(int port, int mode);
    // The result of a read that ends before the device is asked: 0 for a
    // read of nothing, kErrBadArgument for a negative length or no buffer.
    static std::optional<int> readEndsAtOnce(const std::uint8_t* buf, int len);
    static bool badWriteArguments(const std::uint8_t* buf, int len);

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
    // A write failed for another reason than a vanished device; gives kErrIo.
    int failWrite(int port, const std::string& device, const std::string& why);

private:
    struct Error {
        PortError kind = PortError::None;
        std::string text;
    };

    std::map<int, Error> errors_;
    std::map<int, std::uint32_t> writeTimeouts_;
};

} // namespace tq80
