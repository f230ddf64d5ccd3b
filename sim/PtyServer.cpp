#include "sim/PtyServer.h"

#include "sim/SimOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace tq80::sim {

namespace {

constexpr std::size_t kReadChunk = 256;
constexpr double kVanishGraceMs = 100;

} // namespace

PtyServer::PtyServer(Pty& pty, PtyAlias& link, std::string linkPath, DeviceBus& bus, FrameLog& log,
                     bool noiseAtWrongRate, FaultInjector& faults, const sigset_t& waitMask,
                     const volatile std::sig_atomic_t& stop)
    : pty_(pty)
    , link_(link)
    , linkPath_(std::move(linkPath))
    , bus_(bus)
    , log_(log)
    , noiseAtWrongRate_(noiseAtWrongRate)
    , faults_(faults)
    , waitMask_(waitMask)
    , stop_(stop)
    , noiseRng_(std::random_device{}()) {}

ExitCode PtyServer::run() {
    std::vector<std::uint8_t> chunk(kReadChunk);
    while (!stop_) {
        if (vanishPending_ && !vanish()) {
            return kExitServeFailed;
        }
        if (stop_) {
            break;
        }
        const bool waiting = assembler_.pending() > 0 || wrongRateBurst_;
        const auto silenceEnd = lastByte_ + fromMs(line().frameSilenceMs());
        timespec timeout = toTimespec(silenceEnd - Clock::now());
        pollfd pfd{pty_.master.get(), POLLIN, 0};
        const int r = ppoll(&pfd, 1, waiting ? &timeout : nullptr, &waitMask_);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("tq80sim: poll");
            return kExitServeFailed;
        }
        // The silence that passed before these bytes ends what came
        // before them.
        if (waiting && Clock::now() >= silenceEnd) {
            onSilence();
        }
        if (pfd.revents & POLLIN) {
            if (!drain(chunk)) {
                return kExitServeFailed;
            }
        } else if (pfd.revents & (POLLHUP | POLLERR)) {
            // Only while no slave descriptor is open, which our own one
            // prevents; do not spin if it happens anyway.
            const timespec pause{0, 10'000'000};
            ppoll(nullptr, 0, &pause, &waitMask_);
        }
    }
    return kExitDone;
}

bool PtyServer::drain(std::vector<std::uint8_t>& chunk) {
    const timespec noWait{0, 0};
    while (!vanishPending_) {
        // A master that never stops writing keeps this loop busy: the stop
        // signals, held back outside the waits, get their turn between reads.
        ppoll(nullptr, 0, &noWait, &waitMask_);
        if (stop_) {
            return true;
        }
        const ssize_t n = read(pty_.master.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EIO) {
                return true;
            }
            std::perror("tq80sim: read");
            return false;
        }
        if (n == 0) {
            return true;
        }
        lastByte_ = Clock::now();
        onBytes(ByteArray(chunk.begin(), chunk.begin() + n));
    }
    return true;
}

void PtyServer::onBytes(const ByteArray& bytes) {
    const auto peer = readPeerLine(pty_.master.get());
    if (!peer && !warnedNoPeerLine_) {
        std::fprintf(stderr, "tq80sim: cannot read the line settings of the pseudo-terminal; "
                             "answering at any bit rate\n");
        warnedNoPeerLine_ = true;
    }
    peerBaud_ = peer ? std::optional<std::int32_t>(peer->baud) : std::nullopt;
    const auto& devices = bus_.devices();
    const bool anyHears = std::any_of(devices.begin(), devices.end(),
                                      [this](const DeviceModel* d) { return hears(*d); });
    if (!anyHears) {
        // At another bit rate the devices would see only broken characters.
        auto gone = assembler_.discard();
        gone.insert(gone.end(), bytes.begin(), bytes.end());
        log_.entry("RX@" + std::to_string(peer->baud), gone);
        wrongRateBurst_ = true;
        return;
    }
    // Each byte is heard once its last bit would have crossed the line, so
    // a reply waits for its request's own wire time, as on a real line.
    const double charMs = heardLine().charTimeMs();
    for (const std::uint8_t b : bytes) {
        heardAt_ = std::max(heardAt_, lastByte_) + fromMs(charMs);
        handle(assembler_.push(ByteArray{b}), heardAt_);
    }
}

// Whether a device can read the line at the bit rate the tool set on it.
bool PtyServer::hears(const DeviceModel& d) const {
    return !peerBaud_ || d.lineSettings().baud == *peerBaud_;
}

// The line's timing, from the first device: they share it.
LineSettings PtyServer::line() const {
    return bus_.devices().front()->lineSettings();
}

// The timing of the line as the devices that hear it read it.
LineSettings PtyServer::heardLine() const {
    for (const DeviceModel* d : bus_.devices()) {
        if (hears(*d)) {
            return d->lineSettings();
        }
    }
    return line();
}

void PtyServer::onSilence() {
    handle(assembler_.silence(), heardAt_);
    if (wrongRateBurst_) {
        wrongRateBurst_ = false;
        if (noiseAtWrongRate_) {
            sendNoise();
        }
    }
}

void PtyServer::handle(const std::vector<FrameAssembler::Piece>& pieces,
                       Clock::time_point heardAt) {
    for (const auto& piece : pieces) {
        if (vanishPending_) {
            // The line is gone: nothing more of this burst was heard.
            break;
        }
        if (piece.kind == FrameAssembler::Piece::Kind::Dropped) {
            log_.entry("DROP", piece.bytes);
            continue;
        }
        log_.entry("RX", piece.bytes);
        const auto received = std::max(Clock::now(), heardAt);
        // A reply leaves under the settings in effect when the request
        // came, even when the request was the restart.
        const auto& devices = bus_.devices();
        std::vector<std::pair<LineSettings, int>> before;
        for (const DeviceModel* d : devices) {
            before.emplace_back(d->lineSettings(), d->restartCount());
        }
        const LineSettings line = heardLine();
        int answering = 0;
        const auto reply = bus_.handleFrame(
            piece.bytes, [this](const DeviceModel& d) { return hears(d); }, &answering);
        if (reply) {
            if (answering > 1) {
                log_.entry("COLLISION of " + std::to_string(answering) + " replies", *reply);
            }
            const FaultedReply out = faults_.apply(*reply);
            if (out.fault) {
                log_.entry("FAULT " + std::string(faultName(*out.fault)), *reply);
            }
            send(out, line, received, "TX");
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const DeviceModel& d = *devices[i];
            if (d.restartCount() == before[i].second) {
                continue;
            }
            const auto now = d.lineSettings();
            log_.entry("RESTART station " + std::to_string(d.station()) + ", " +
                           std::to_string(now.baud) + " bit/s, parity " +
                           std::to_string(now.parity) + ", stop bits " +
                           std::to_string(now.stopBits) + ", id",
                       ByteArray{static_cast<std::uint8_t>(d.randomId() >> 8),
                                 static_cast<std::uint8_t>(d.randomId() & 0xFF)});
        }
    }
}

void PtyServer::sendNoise() {
    FaultedReply out;
    out.bytes = lineNoise(noiseRng_);
    send(out, line(), Clock::now(), "NOISE");
}

// The line goes away as an unplugged adapter would, and a new one comes
// in its place after a while, reached through the same link.
bool PtyServer::vanish() {
    vanishPending_ = false;
    // The tool's polling may take what was sent before the line goes.
    if (!sleepUnlessStopped(kVanishGraceMs)) {
        return true;
    }
    log_.entry("VANISH " + pty_.path, {});
    link_.remove();
    pty_.master.reset();
    pty_.slave.reset();
    assembler_.discard();
    wrongRateBurst_ = false;
    if (!sleepUnlessStopped(SimOptions::kVanishMs)) {
        return true;
    }
    auto fresh = openPty(line());
    if (!fresh) {
        return false;
    }
    pty_ = std::move(*fresh);
    if (!link_.make(linkPath_, pty_.path)) {
        return false;
    }
    log_.entry("BACK " + pty_.path, {});
    lastByte_ = Clock::now();
    return true;
}

// Byte k leaves when its last bit would have left the wire, so a reader
// sees the reply grow at the bit rate; a fault may delay it, pause it or
// cut the line in the middle of it.
void PtyServer::send(const FaultedReply& out, const LineSettings& line,
                     Clock::time_point requestEnd, const std::string& what) {
    const ByteArray& bytes = out.bytes;
    const std::size_t end =
        out.vanishAfter ? std::min(*out.vanishAfter, bytes.size()) : bytes.size();
    const auto start = requestEnd + fromMs(kTurnaroundMs + out.delayMs);
    const double charMs = line.charTimeMs();
    auto dueAt = [&](std::size_t k) {
        const double pause = out.pauseMs > 0 && k >= out.pauseAt ? out.pauseMs : 0.0;
        return start + fromMs(charMs * static_cast<double>(k + 1) + pause);
    };
    std::size_t written = 0;
    while (written < end && !stop_) {
        const auto now = Clock::now();
        std::size_t due = written;
        while (due < end && dueAt(due) <= now) {
            ++due;
        }
        if (due > written) {
            const ssize_t n = write(pty_.master.get(), bytes.data() + written, due - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // Nobody drains the slave side and its queue is full: the
                // rest of the reply goes nowhere, as on an empty bus.
                log_.entry(
                    what + " (unsent, nobody reads)",
                    ByteArray(bytes.begin() + static_cast<std::ptrdiff_t>(written), bytes.end()));
                break;
            }
            written += static_cast<std::size_t>(n);
            continue;
        }
        const timespec wait = toTimespec(dueAt(written) - now);
        ppoll(nullptr, 0, &wait, &waitMask_);
    }
    log_.entry(what,
               ByteArray(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written)));
    if (out.vanishAfter) {
        vanishPending_ = true;
    }
}

bool PtyServer::sleepUnlessStopped(double ms) {
    const auto end = Clock::now() + fromMs(ms);
    while (!stop_ && Clock::now() < end) {
        const timespec wait = toTimespec(end - Clock::now());
        ppoll(nullptr, 0, &wait, &waitMask_);
    }
    return !stop_;
}

} // namespace tq80::sim
