/*
 * Carries the link's bytes over one numbered port of the serial library. Opening turns the line
 * settings into a rate code and a mode word and applies them with a write time-out; reads, writes
 * and waits then go to the library under the same port number. The settings are kept because the
 * character time and silences are worked out from them.
 */
#include "ctl/link/SerialTransport.h"

#include "serial/Global.h"

#include <cstdint>

namespace tq80::ctl {

namespace {

// Long enough for the longest frame at the slowest rate, plus a margin for
// a driver that is slow to take it.
std::uint32_t writeTimeoutMs(const LineSettings& line) {
    return static_cast<std::uint32_t>(500.0 + line.charTimeMs() * (rtu::kMaxFrame + 4));
}

} // namespace

int SerialTransport::modeWord(const LineSettings& line) {
    // Parity 2 with one stop bit gives kDataBits8 | kParityEven; a parity other than 1 or 2 sets
    // no parity flag.
    int mode = SerialLibrary::kDataBits8;
    if (line.parity == 1) {
        mode |= SerialLibrary::kParityOdd;
    } else if (line.parity == 2) {
        mode |= SerialLibrary::kParityEven;
    }
    if (line.stopBits == 2) {
        mode |= SerialLibrary::kStopBits2;
    }
    return mode;
}

Transport::OpenResult SerialTransport::open(const LineSettings& line) {
    line_ = line;
    const int rateCode = Global::BaudToCode(line.baud);
    if (rateCode < 0) {
        return OpenResult::SettingsRefused;
    }
    if (library_.sio_open(port_) != 0) {
        library_.sio_close(port_);
        return OpenResult::OpenFailed;
    }
    if (library_.sio_ioctl(port_, rateCode, modeWord(line)) != 0 ||
        library_.sio_flowctrl(port_, SerialLibrary::kFlowNone) != 0) {
        // The port is open by now, so a refusal has to release it.
        library_.sio_close(port_);
        return OpenResult::SettingsRefused;
    }
    library_.sio_SetWriteTimeouts(port_, writeTimeoutMs(line));
    return OpenResult::Opened;
}

void SerialTransport::close() {
    library_.sio_close(port_);
}

int SerialTransport::read(std::uint8_t* buf, int len) {
    return library_.sio_read(port_, buf, len);
}

int SerialTransport::write(const ByteArray& frame) {
    return library_.sio_write(port_, frame.data(), static_cast<int>(frame.size()));
}

InputSource::Wait SerialTransport::waitForInput(double timeoutMs, int bytes) {
    const int r = library_.waitForInput(port_, timeoutMs, bytes);
    // Any result but these two counts as Ready, so Ready alone does not prove that bytes came.
    return r == SerialLibrary::kCannotWait      ? Wait::Unsupported
           : r == SerialLibrary::kInputTimedOut ? Wait::TimedOut
                                                : Wait::Ready;
}

const Transport::Words& SerialTransport::words() const {
    // Static, because the caller gets a reference that outlives this call.
    static const Words words{"the port is not open", "reading from the port failed",
                             "writing to the port failed"};
    return words;
}

} // namespace tq80::ctl
