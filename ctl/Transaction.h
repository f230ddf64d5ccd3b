#pragma once

// One request, one reply: the master's side of a Modbus RTU exchange on the
// serial library seam. A transaction ends as soon as the reply its request
// calls for has arrived whole, not after a silence, and requests are kept
// apart by the 3.5 characters of silence that RTU framing needs.

#include "ctl/Waiter.h"
#include "modbus/Codec.h"
#include "platform/SerialLibrary.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tq80::ctl {

struct LineSettings {
    std::int32_t baud = 9600;
    int parity = 0;   // 0 none, 1 odd, 2 even
    int stopBits = 1; // 1 or 2

    // 1 start + 8 data + parity + stop bits.
    int bitsPerChar() const { return 1 + 8 + (parity != 0 ? 1 : 0) + stopBits; }
    double charMs() const { return bitsPerChar() * 1000.0 / baud; }
    // 3.5 characters; above 19200 bit/s a fixed 1.75 ms.
    double silenceMs() const { return baud > 19200 ? 1.75 : 3.5 * charMs(); }
    // The serial library's mode word: eight data bits, parity, stop bits.
    int modeWord() const;
};

// Where the verbose trace of the line goes.
class TrafficLog {
public:
    virtual ~TrafficLog() = default;
    // direction "TX" or "RX"; note says what became of the bytes, if anything.
    virtual void frame(std::string_view direction, const ByteArray& bytes,
                       std::string_view note) = 0;
    virtual void event(std::string_view text) = 0;
};

struct Patience {
    // How long the line may stay quiet: before the first byte of the reply,
    // counted from the end of the request on the wire, and between bytes.
    double timeoutMs = 500;
    // Further attempts after a time-out or a malformed reply.
    int retries = 0;
    // Count the first wait from the moment the write returned instead.
    bool fromWriteReturn = false;
};

struct Exchange {
    enum class Outcome {
        Reply,       // a good reply
        Exception,   // the device refused: exceptionCode says why
        Malformed,   // bytes came that are not the reply: problem says how
        Timeout,     // nothing came
        PortFailure, // the port could not be written or read: problem says so
    };
    Outcome outcome = Outcome::Timeout;
    ByteArray reply; // the reply, or whatever came
    std::uint8_t exceptionCode = 0;
    std::string problem;
    int attempts = 0;
};

class Link {
public:
    enum class OpenResult { Opened, OpenFailed, SettingsRefused };

    Link(SerialLibrary& library, int port, Waiter& waiter, TrafficLog* log = nullptr);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    OpenResult open(const LineSettings& line);
    void close();
    bool isOpen() const { return open_; }
    int port() const { return port_; }
    const LineSettings& line() const { return line_; }

    // request: a whole frame, CRC included.
    Exchange transact(const ByteArray& request, const Patience& patience);

private:
    Exchange attempt(const ByteArray& request, const Patience& patience);
    void awaitSilence();
    // Reads and drops what is waiting; true when something was. A failed
    // read sets failed.
    bool drainStale(bool& failed);

    SerialLibrary& library_;
    int port_;
    Waiter& waiter_;
    TrafficLog* log_;
    LineSettings line_;
    bool open_ = false;
    // When the line was last seen busy: our last byte out or theirs in.
    double busyUntil_ = 0;
};

} // namespace tq80::ctl
