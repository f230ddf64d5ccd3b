#pragma once

// tq80sim as an RS-485 gateway with the devices behind it: a TCP server whose
// requests cross the gateway's serial line to the device models and whose
// replies come back at that line's pace, in RTU framing (CRC and all, as a
// transparent gateway passes them) or in Modbus TCP framing. Several clients
// may be connected at once; their requests take turns on the one line in the
// order they came, one exchange at a time, and each reply goes to the client
// that asked.

#include "sim/DeviceBus.h"
#include "sim/ExitCode.h"
#include "sim/FaultPlan.h"
#include "sim/FrameAssembler.h"
#include "sim/SimIo.h"
#include "sim/SimOptions.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tq80::sim {

class GatewayServer {
public:
    using Clock = std::chrono::steady_clock;

    // Clients connected at once; more wait in the listening queue until one
    // leaves (or is closed for being idle).
    static constexpr std::size_t kMaxClients = 32;
    // A client with this many requests waiting for the line is not read
    // until the line has taken some: its own TCP window holds the rest.
    static constexpr std::size_t kMaxWaiting = 16;

    // stop turns true on a stop signal; waitMask lets those signals through
    // while the server waits.
    GatewayServer(const SimOptions& options, DeviceBus& bus, FaultInjector& faults, FrameLog& log,
                  const sigset_t& waitMask, const volatile std::sig_atomic_t& stop);

    // Binds and listens at the options' address; false with the reason on
    // standard error.
    bool listen();
    // "127.0.0.1:40123": where it listens, the port as bound.
    std::string address() const { return address_; }
    // Serves its clients until stop; the exit status.
    ExitCode run();

private:
    struct Piece {
        Clock::time_point due;
        ByteArray bytes;
    };

    struct Client {
        std::uint64_t id = 0;
        Fd fd;
        std::string who;
        FrameAssembler assembler;
        ByteArray mbapBuffer;
        Clock::time_point lastByte;
        // The last byte received or the end of its last reply: the idle time
        // counts from here.
        Clock::time_point lastActive;
        // Its requests in the queue and on the line.
        std::size_t waiting = 0;
        // False once a header that lies ends what can be read of it.
        bool reading = true;
        // Closed, and forgotten at the end of the server's turn: what still
        // holds a reference to it meanwhile finds it gone.
        bool gone = false;
    };

    // What waits for the line, in the order it came.
    struct Request {
        enum class Kind { Frame, Dropped, Close };
        std::uint64_t client = 0;
        Kind kind = Kind::Frame;
        ByteArray rtu;  // the frame as it crosses the line
        ByteArray wire; // as it came over TCP
        std::optional<std::uint16_t> transaction;
    };

    // The exchange on the line now: its reply's pieces, sent as they fall due.
    struct Exchange {
        std::uint64_t client = 0; // 0 once the client has gone
        std::vector<Piece> pieces;
        std::size_t next = 0;
        ByteArray sent;
        std::string what; // its record in the log; empty: nothing is sent
        bool closeAfter = false;
    };

    void accept();
    // false once the client is gone.
    bool receive(Client& client);
    void onSilence(Client& client);
    void onBytes(Client& client, const ByteArray& bytes);
    void enqueue(Client& client, Request request);
    void startExchanges();
    Exchange exchange(const Request& request);
    void sendDue();
    void finishExchange();
    void closeClient(std::uint64_t id, const std::string& why = {});
    Client* find(std::uint64_t id);
    std::optional<Clock::time_point> nextDeadline() const;
    bool lineBusy() const;

    const SimOptions& options_;
    DeviceBus& bus_;
    FaultInjector& faults_;
    FrameLog& log_;
    sigset_t waitMask_;
    const volatile std::sig_atomic_t& stop_;
    // The gateway's own line, set once: a device answers only while its
    // settings are these.
    LineSettings line_;
    Fd listener_;
    std::string address_;
    std::list<Client> clients_;
    std::uint64_t nextId_ = 1;
    std::deque<Request> queue_;
    std::optional<Exchange> current_;
    // When the gateway's line is free again: the end of the last reply (or
    // of the last wait for one).
    Clock::time_point lineFree_ = Clock::now();
    std::mt19937 noiseRng_;
};

} // namespace tq80::sim
