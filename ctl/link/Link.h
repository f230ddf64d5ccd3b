#pragma once

// One request, one reply: the master's side of a Modbus exchange, on a serial
// port of the serial library seam or on a gateway's TCP connection. A
// transaction ends as soon as the reply its request calls for has arrived
// whole, not after a silence; on a serial line requests are kept apart by the
// 3.5 characters of silence that RTU framing needs, and a gateway keeps that
// on its own line.
//
// Results: open gives the transport's OpenResult. transact always gives an
// Exchange and never throws: its outcome says what became of the request,
// reply holds the reply in its RTU form (or, when it was none, what came),
// and problem says in words what went wrong for Malformed, PortFailure and
// Interrupted (for Timeout, a hint or nothing). A failed read or write ends
// the exchange at once as PortFailure, and no retry follows it.

#include "ctl/link/GatewayTransport.h"
#include "ctl/link/SerialTransport.h"
#include "ctl/link/Socket.h"
#include "ctl/link/Transport.h"
#include "ctl/link/Waiter.h"
#include "modbus/Codec.h"
#include "modbus/RtuFraming.h"
#include "platform/SerialLibrary.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tq80::ctl {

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
    // For Malformed: part of the reply came, fewer bytes than its length (it
    // stopped, or came too slowly), rather than a whole frame that is wrong.
    bool cutShort = false;
    // When the request's write returned, on the waiter's clock; empty when
    // it was not written. A request's own time runs from here, without the
    // silence and the draining before it.
    std::optional<double> writtenAtMs;
};

class Link {
public:
    using OpenResult = Transport::OpenResult;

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
    SerialLibrary* library() const { return serial_ ? &serial_->library() : nullptr; }
    int port() const { return serial_ ? serial_->port() : 0; }
    const Gateway* gateway() const { return gateway_ ? &gateway_->gateway() : nullptr; }
    // Why connecting to the gateway, or its connection, failed.
    std::string gatewayFailure() const { return gateway_ ? gateway_->failure() : std::string(); }
    const LineSettings& line() const { return line_; }

    // request: a whole RTU frame, CRC included, whatever the framing.
    Exchange transact(const ByteArray& request, const Patience& patience);

private:
    struct Sent;
    struct Reception;

    Exchange attempt(const ByteArray& request, const Patience& patience);
    // Before a request: lets a late reply come and go, keeps the silence and
    // drops stale bytes. False when a read failed.
    bool prepare(const Patience& patience);
    // After a reply given up on over RTU framing: lets a late one come and go.
    void settle(double patienceMs, bool& failed);
    // Reads and drops what is waiting; true when something was. A failed
    // read sets failed.
    bool drainStale(bool& failed);
    void awaitSilence();
    // Frames and writes the request; nullopt with result filled when it failed.
    std::optional<Sent> send(const ByteArray& request, Exchange& result);
    Exchange receive(const ByteArray& request, const Patience& patience, const Sent& sent,
                     Exchange& result);
    // A whole frame of the reply's length arrived: what it is.
    void judge(const ByteArray& request, const ByteArray& frame, Exchange& result);
    // Bytes that no reply's length fits, ended by silence or filling the buffer.
    void judgeUnframed(const ByteArray& request, const ByteArray& got, bool full, Exchange& result);
    // The time ran out: nothing came, or only part of a reply.
    void judgeGivenUp(const ByteArray& request, const Patience& patience, const Sent& sent,
                      const Reception& r, double now, Exchange& result);
    Exchange failedRead(Exchange& result);
    Exchange interrupted(Exchange& result);

    std::unique_ptr<SerialTransport> serial_;
    std::unique_ptr<GatewayTransport> gateway_;
    Transport& transport_;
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
