#pragma once

// tq80sim as an RS-485 gateway with the devices behind it: a TCP server whose
// requests cross the gateway's serial line to the device models and whose
// replies come back at that line's pace, in RTU framing (CRC and all, as a
// transparent gateway passes them) or in Modbus TCP framing.

#include "sim/DeviceBus.h"
#include "sim/FaultPlan.h"
#include "sim/FrameAssembler.h"
#include "sim/SimIo.h"
#include "sim/SimOptions.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <string>

namespace tq80::sim {

class GatewayServer {
public:
    using Clock = std::chrono::steady_clock;

    // stop turns true on a stop signal; waitMask lets those signals through
    // while the server waits.
    GatewayServer(const SimOptions& options, DeviceBus& bus, FaultInjector& faults, FrameLog& log,
                  const sigset_t& waitMask, const volatile std::sig_atomic_t& stop);

    // Binds and listens at the options' address; false with the reason on
    // standard error.
    bool listen();
    // "127.0.0.1:40123": where it listens, the port as bound.
    std::string address() const { return address_; }
    // Serves one client after another until stop; the exit status.
    int run();

private:
    struct Piece {
        Clock::time_point due;
        ByteArray bytes;
    };

    // false once the client is gone.
    bool serveClient(int client);
    bool onBytes(int client, const ByteArray& bytes);
    bool answer(int client, const ByteArray& rtuRequest, const ByteArray& wire,
                std::optional<std::uint16_t> transaction);
    bool sendPieces(int client, const std::vector<Piece>& pieces, const std::string& what);
    bool pauseUntil(Clock::time_point t);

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
    FrameAssembler assembler_;
    ByteArray mbapBuffer_;
    Clock::time_point lastByte_ = Clock::now();
    // When the gateway's line is free again: the end of the last reply.
    Clock::time_point lineFree_ = Clock::now();
    std::mt19937 noiseRng_;
};

} // namespace tq80::sim
