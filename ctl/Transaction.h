#pragma once

// One request, one reply: the master's side of a Modbus exchange, on a serial
// port of the serial library seam or on a gateway's TCP connection. A
// transaction ends as soon as the reply its request calls for has arrived
// whole, not after a silence; on a serial line requests are kept apart by the
// 3.5 characters of silence that RTU framing needs, and a gateway keeps that
// on its own line.

#include "ctl/Socket.h"
#include "ctl/Waiter.h"
#include "modbus/Codec.h"
#include "modbus/RtuFraming.h"
#include "platform/SerialLibrary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq80::ctl {

struct LineSettings {
    std::int32_t baud = 9600;
    int parity = 0;   // 0 none, 1 odd, 2 even
    int stopBits = 1; // 1 or 2

    // The line's timing, by the RTU rules the simulator keeps too.
    rtu::LineSettings timing() const { return {baud, parity, stopBits}; }
    int bitsPerChar() const { return timing().bitsPerChar(); }
    double charMs() const { return timing().charTimeMs(); }
    double silenceMs() const { return timing().frameSilenceMs(); }
    // The serial library's mode word: eight data bits, parity, stop bits.
    int modeWord() const;
};

// How frames travel over a gateway's connection: RTU frames with their CRC
// as on the line, or Modbus TCP (an MBAP header, no CRC).
enum class Framing { Rtu, Mbap };

struct Gateway {
    std::string host;
    std::uint16_t port = 502;
    Framing framing = Framing::Mbap;
    // How long a connection may take to be made, and a request to be sent.
    double connectTimeoutMs = 3000;

    // "HOST:PORT", with an IPv6 address in brackets.
    std::string address() const;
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
    // counted from the end of the request on the wire (over a gateway, from
    // the moment it was sent), and between bytes.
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
        Interrupted, // the user stopped the run (Ctrl-C) while it waited
    };
    Outcome outcome = Outcome::Timeout;
    // The reply in its RTU form (station, PDU, CRC) whatever the framing, or
    // whatever came.
    ByteArray reply;
    // For Timeout, a gateway's own 0A or 0B when it gave that.
    std::uint8_t exceptionCode = 0;
    // For Timeout, what came instead of the reply, if anything, or a hint.
    std::string problem;
    int attempts = 0;
    // Over a gateway: problem speaks of its connection, not of a port.
    bool overGateway = false;
};

class Link {
public:
    enum class OpenResult { Opened, OpenFailed, SettingsRefused };

    // On serial port `port` of the library.
    Link(SerialLibrary& library, int port, Waiter& waiter, TrafficLog* log = nullptr);
    // On a connection to the gateway, made through socket.
    Link(Socket& socket, Gateway gateway, Waiter& waiter, TrafficLog* log = nullptr);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Opens the serial port at the line settings, or connects to the gateway,
    // whose own line settings are set on the gateway (line is not used then:
    // OpenFailed is the only failure).
    OpenResult open(const LineSettings& line);
    void close();
    bool isOpen() const { return open_; }
    // The serial library and its port; nullptr and 0 over a gateway.
    SerialLibrary* library() const { return library_; }
    int port() const { return port_; }
    const Gateway* gateway() const { return socket_ ? &gateway_ : nullptr; }
    // Why connecting to the gateway, or its connection, failed.
    std::string gatewayFailure() const { return socket_ ? socket_->failure() : std::string(); }
    const LineSettings& line() const { return line_; }

    // request: a whole RTU frame, CRC included, whatever the framing.
    Exchange transact(const ByteArray& request, const Patience& patience);

private:
    class SerialInput final : public InputSource {
    public:
        SerialInput(SerialLibrary* library, int port)
            : library_(library)
            , port_(port) {}
        Wait waitForInput(double timeoutMs, int bytes) override;

    private:
        SerialLibrary* library_;
        int port_;
    };

    Exchange attempt(const ByteArray& request, const Patience& patience);
    void awaitSilence();
    // After a reply given up on over RTU framing: lets a late one come and go.
    void settle(double patienceMs, bool& failed);
    // Reads and drops what is waiting; true when something was. A failed
    // read sets failed.
    bool drainStale(bool& failed);
    int readSome(std::uint8_t* buf, int len);
    int writeFrame(const ByteArray& frame);
    InputSource& input();
    // Time of one character on our own line; 0 over a gateway, whose line is not ours.
    double charMs() const { return socket_ ? 0.0 : line_.charMs(); }
    double silenceMs() const { return socket_ ? 0.0 : line_.silenceMs(); }
    // How long a quiet stream ends a frame whose header gives no length.
    double frameGapMs() const;

    SerialLibrary* library_ = nullptr;
    int port_ = 0;
    Socket* socket_ = nullptr;
    Gateway gateway_;
    SerialInput serialInput_;
    Waiter& waiter_;
    TrafficLog* log_;
    LineSettings line_;
    bool open_ = false;
    // When the line was last seen busy: our last byte out or theirs in.
    double busyUntil_ = 0;
    // The MBAP transaction identifier of the last request.
    std::uint16_t transaction_ = 0;
    // Over RTU framing: when the last reply was given up on, if it was.
    std::optional<double> gaveUpAt_;
};

} // namespace tq80::ctl
