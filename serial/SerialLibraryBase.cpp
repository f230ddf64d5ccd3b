/*
 * Turns numbered port operations into checked calls on the device hooks. Most operations settle
 * bad arguments first, then ask openNow, and only then reach the hook, so the order of the tests
 * decides which error a caller sees. Results are negative codes, while the explanation goes into
 * errors_ under the port number, where a later failure replaces it. Write time-outs live in a
 * separate map that opening and closing leave alone.
 */
#include "serial/SerialLibraryBase.h"

#include "serial/Global.h"

namespace tq80 {

namespace {

// The leading blank belongs to the result, so callers append it directly: "process 412" becomes "
// (process 412)", and an empty detail leaves the sentence unchanged.
std::string bracketed(const std::string& detail) {
    return detail.empty() ? std::string() : " (" + detail + ")";
}

} // namespace

int SerialLibraryBase::sio_open(int port) {
    if (!hasDevice(port)) {
        return fail(port, PortError::NoSuchPort, whyNoDevice(port), kErrNoSuchPort);
    }
    // openNow may close a port whose device has gone and then give false, so the same call goes on
    // to open it afresh.
    if (openNow(port)) {
        return 0;
    }
    return openDevice(port);
}

int SerialLibraryBase::sio_close(int port) {
    // Called even for a number without a device; the result depends on hasDevice alone, so closing
    // a closed port gives 0. The stored reason is not cleared, so a failed open can still be
    // explained after the close that follows it.
    closeDevice(port);
    return hasDevice(port) ? 0 : kErrNoSuchPort;
}

int SerialLibraryBase::sio_ioctl(int port, int rateCode, int mode) {
    // One value carries both outcomes: offered rates are above 0, so a negative one is an error
    // code to pass on. Being checked first, a bad mode word is reported as such even on a closed
    // port.
    const std::int32_t rate = offeredRate(port, rateCode, mode);
    if (rate < 0) {
        return rate;
    }
    if (!openNow(port)) {
        return notOpen(port);
    }
    return setLine(port, rate, mode);
}

int SerialLibraryBase::sio_flowctrl(int port, int mode) {
    if (const int bad = checkFlow(port, mode)) {
        return bad;
    }
    if (!openNow(port)) {
        return notOpen(port);
    }
    return setFlow(port, mode);
}

int SerialLibraryBase::sio_DTR(int port, int state) {
    if (!openNow(port)) {
        return notOpen(port);
    }
    return setModemLine(port, ModemLine::Dtr, state != 0);
}

int SerialLibraryBase::sio_RTS(int port, int state) {
    if (!openNow(port)) {
        return notOpen(port);
    }
    return setModemLine(port, ModemLine::Rts, state != 0);
}

long SerialLibraryBase::sio_getbaud(int port) {
    if (!openNow(port)) {
        // Bypasses notOpen, so asking the rate of a closed port does not record "not open" as its
        // last error.
        return baudOfClosedPort(port);
    }
    return readBaud(port);
}

int SerialLibraryBase::sio_read(int port, std::uint8_t* buf, int len) {
    // The optional tells "finished, with result 0" from "go on to the device". openNow is not
    // asked here, because readBytes must also serve closed ports with bytes left over.
    if (const std::optional<int> result = readEndsAtOnce(buf, len)) {
        return *result;
    }
    return readBytes(port, buf, len);
}

int SerialLibraryBase::sio_write(int port, const std::uint8_t* buf, int len) {
    if (badWriteArguments(buf, len)) {
        return kErrBadArgument;
    }
    if (!openNow(port)) {
        return notOpen(port);
    }
    // Tested after openNow, so an empty write to a closed port gives kErrNotOpen and not 0.
    if (len == 0) {
        return 0;
    }
    return writeBytes(port, buf, len);
}

int SerialLibraryBase::sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) {
    if (!hasDevice(port)) {
        return kErrNoSuchPort;
    }
    writeTimeouts_[port] = totalTimeoutMs;
    return 0;
}

int SerialLibraryBase::sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) {
    if (!hasDevice(port)) {
        return kErrNoSuchPort;
    }
    totalTimeoutMs = writeTimeout(port);
    return 0;
}

std::uint32_t SerialLibraryBase::writeTimeout(int port) const {
    const auto found = writeTimeouts_.find(port);
    // A stored 0 is returned as 0; the default stands in only when no entry exists.
    return found == writeTimeouts_.end() ? kDefaultWriteTimeoutMs : found->second;
}

std::string SerialLibraryBase::lastError(int port) const {
    const auto found = errors_.find(port);
    return found == errors_.end() ? std::string() : found->second.text;
}

PortError SerialLibraryBase::lastErrorKind(int port) const {
    const auto found = errors_.find(port);
    return found == errors_.end() ? PortError::None : found->second.kind;
}

void SerialLibraryBase::fail(int port, PortError kind, std::string text) {
    Error& e = errors_[port];
    e.kind = kind;
    e.text = std::move(text);
}

int SerialLibraryBase::fail(int port, PortError kind, std::string text, int result) {
    fail(port, kind, std::move(text));
    return result;
}

void SerialLibraryBase::clearError(int port) {
    errors_.erase(port);
}

int SerialLibraryBase::notOpen(int port) {
    // openNow may have just recorded why the device vanished; overwriting that here would lose the
    // useful reason.
    if (!explainsAClosedPort(lastErrorKind(port))) {
        fail(port, PortError::NotOpen, "Port " + std::to_string(port) + " is not open.");
    }
    return kErrNotOpen;
}

std::int32_t SerialLibraryBase::offeredRate(int port, int rateCode, int mode) {
    const std::int32_t rate = Global::CodeToBaud(rateCode);
    const int parity = mode & kParityMask;
    // Stray bits outside the three masks are rejected, and so is a parity pattern that lies within
    // its mask but is none of the three offered.
    if (rate <= 0 || (mode & ~(kParityMask | kDataBitsMask | kStopBitsMask)) != 0 ||
        (parity != kParityNone && parity != kParityOdd && parity != kParityEven)) {
        return fail(port, PortError::BadArgument,
                    "Rate code " + std::to_string(rateCode) + " with mode word " +
                        std::to_string(mode) + " is not a line setting offered.",
                    kErrBadArgument);
    }
    return rate;
}

int SerialLibraryBase::checkFlow(int port, int mode) {
    // Whole values are compared, not single bits: a mode of 1 is rejected here, whereas a hook
    // testing its bits with a mask would take it for a full flow mode.
    if (mode != kFlowNone && mode != kFlowHardware && mode != kFlowSoftware &&
        mode != (kFlowHardware | kFlowSoftware)) {
        return fail(port, PortError::BadArgument,
                    "Flow mode " + std::to_string(mode) + " is not offered (0, 3, 12 or 15).",
                    kErrBadArgument);
    }
    return 0;
}

std::optional<int> SerialLibraryBase::readEndsAtOnce(const std::uint8_t* buf, int len) {
    if (len <= 0 || buf == nullptr) {
        // Length 0 wins over a missing buffer: a null buffer gives 0 with length 0, but
        // kErrBadArgument with length 8.
        return len == 0 ? 0 : kErrBadArgument;
    }
    return std::nullopt;
}

bool SerialLibraryBase::badWriteArguments(const std::uint8_t* buf, int len) {
    return len < 0 || (buf == nullptr && len > 0);
}

int SerialLibraryBase::failNotFound(int port, const std::string& device, const std::string& why) {
    // The reason is followed by a full stop here, so it should come without one.
    return fail(port, PortError::NotFound,
                "Cannot open " + device + ": " + why +
                    ". Is the device plugged in, and is this its path?",
                kErrOpenFailed);
}

int SerialLibraryBase::failPermission(int port, const std::string& device) {
    return fail(port, PortError::PermissionDenied,
                "Cannot open " + device +
                    ": permission denied. Add your user to the group that owns it "
                    "(usually dialout: sudo usermod -aG dialout $USER), then log out and "
                    "in again.",
                kErrOpenFailed);
}

int SerialLibraryBase::failBusy(int port, const std::string& device, const std::string& detail) {
    return fail(port, PortError::Busy,
                "Cannot open " + device + ": it is in use by another program" + bracketed(detail) +
                    ". Close that program and try again.",
                kErrOpenFailed);
}

int SerialLibraryBase::failNotSerial(int port, const std::string& device, const std::string& why) {
    return fail(port, PortError::NotSerial,
                "Cannot open " + device + ": it is not a serial port (" + why + ").",
                kErrOpenFailed);
}

int SerialLibraryBase::failOpen(int port, PortError kind, const std::string& device,
                                const std::string& why) {
    return fail(port, kind, "Cannot open " + device + ": " + why + ".", kErrOpenFailed);
}

int SerialLibraryBase::failVanished(int port, const std::string& device, const std::string& cause) {
    return fail(port, PortError::Vanished,
                device + " has gone away while open (" + cause + "). " + kVanishedAdvice, kErrIo);
}

int SerialLibraryBase::failRefused(int port, const std::string& device, const std::string& what,
                                   const std::string& detail) {
    return fail(port, PortError::Refused,
                "The device " + device + " refused " + what + bracketed(detail) + ".", kErrRefused);
}

bool SerialLibraryBase::holdsOrMayDrop(int port, const std::string& device, bool noModemLines,
                                       bool held, bool droppable, const std::string& what,
                                       const std::string& detail) {
    // A setting that is not droppable is refused even on a line without modem lines. Success
    // leaves the stored error untouched.
    if (held || (droppable && noModemLines)) {
        return true;
    }
    failRefused(port, device, what, detail);
    return false;
}

std::string SerialLibraryBase::modemLineRequest(ModemLine line, bool on) {
    // Worded to follow "refused " in failRefused, as in "refused to raise DTR".
    return std::string(on ? "to raise " : "to drop ") + (line == ModemLine::Dtr ? "DTR" : "RTS");
}

int SerialLibraryBase::failWrite(int port, const std::string& device, const std::string& why) {
    return fail(port, PortError::Other, "Writing to " + device + " failed: " + why + ".", kErrIo);
}

} // namespace tq80
