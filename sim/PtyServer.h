#pragma once

// tq80sim on a pseudo-terminal: the devices on one line, hearing requests at
// the bit rate the tool set on the slave side, answering at their own pace,
// with the faults of the plan on the replies.

#include "sim/DeviceBus.h"
#include "sim/ExitCode.h"
#include "sim/FaultPlan.h"
#include "sim/FrameAssembler.h"
#include "sim/FrameLog.h"
#include "sim/PtyAlias.h"
#include "sim/PtyLine.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tq80::sim {

class PtyServer {
public:
    using Clock = SimClock;

    // The line goes away with the vanish fault and comes back as a new
    // pseudo-terminal in pty, reached again through link at linkPath. stop
    // turns true on a stop signal; waitMask lets those signals through while
    // the server waits.
    PtyServer(Pty& pty, PtyAlias& link, std::string linkPath, DeviceBus& bus, FrameLog& log,
              bool noiseAtWrongRate, FaultInjector& faults, const sigset_t& waitMask,
              const volatile std::sig_atomic_t& stop);

    // Serves until stop; the exit status.
    ExitCode run();

private:
    bool drain(std::vector<std::uint8_t>& chunk);
    void onBytes(const ByteArray& bytes);
    bool hears(const DeviceModel& d) const;
    LineSettings line() const;
    LineSettings heardLine() const;
    void onSilence();
    void handle(const std::vector<FrameAssembler::Piece>& pieces, Clock::time_point heardAt);
    void sendNoise();
    bool vanish();
    void send(const FaultedReply& out, const LineSettings& line, Clock::time_point requestEnd,
              const std::string& what);
    // false when a stop signal cut the sleep short.
    bool sleepUnlessStopped(double ms);

    Pty& pty_;
    PtyAlias& link_;
    std::string linkPath_;
    DeviceBus& bus_;
    FrameLog& log_;
    bool noiseAtWrongRate_;
    FaultInjector& faults_;
    bool vanishPending_ = false;
    sigset_t waitMask_;
    const volatile std::sig_atomic_t& stop_;
    std::mt19937 noiseRng_;
    FrameAssembler assembler_;
    Clock::time_point lastByte_ = Clock::now();
    // When the last byte received would have finished crossing the line: the
    // pseudo-terminal hands a request over at once, a line one character at
    // a time.
    Clock::time_point heardAt_ = Clock::now();
    bool wrongRateBurst_ = false;
    bool warnedNoPeerLine_ = false;
    std::optional<std::int32_t> peerBaud_;
};

} // namespace tq80::sim
