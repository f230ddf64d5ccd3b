// tq80sim: serves the TQ80 device model on a pseudo-terminal, or behind a
// simulated RS-485 gateway on TCP.

#include "modbus/Codec.h"
#include "sim/DeviceBus.h"
#include "sim/DeviceModel.h"
#include "sim/FaultPlan.h"
#include "sim/FrameAssembler.h"
#include "sim/GatewayServer.h"
#include "sim/PtyLine.h"
#include "sim/SimOptions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tq80::sim;
using tq80::ByteArray;
using Clock = std::chrono::steady_clock;

constexpr int kExitRuntime = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kReadChunk = 256;
constexpr double kVanishGraceMs = 100;

volatile std::sig_atomic_t gStop = 0;

extern "C" void onStopSignal(int) {
    gStop = 1;
}

timespec toTimespec(Clock::duration d) {
    if (d < Clock::duration::zero()) {
        d = Clock::duration::zero();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

Clock::duration fromMs(double ms) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

// Removes the link on every way out of main after it was made.
class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { remove(); }

    // Removes the link, unless another simulator has taken the name since.
    void remove() {
        if (path_.empty()) {
            return;
        }
        std::vector<char> buf(target_.size() + 2);
        const ssize_t n = readlink(path_.c_str(), buf.data(), buf.size());
        if (n >= 0 && std::string(buf.data(), static_cast<std::size_t>(n)) == target_) {
            unlink(path_.c_str());
        }
        path_.clear();
    }

    // An old link to a pseudo-terminal (a simulator that was killed) is
    // replaced; anything else at the path, a link to anything else included,
    // is left and reported.
    bool make(const std::string& path, const std::string& target) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "tq80sim: %s exists and is not a symbolic link\n",
                             path.c_str());
                return false;
            }
            const std::string old = linkTarget(path);
            if (!isPseudoTerminalPath(old)) {
                std::fprintf(stderr,
                             "tq80sim: %s is a symbolic link to %s, not to a pseudo-terminal; "
                             "it is left as it is\n",
                             path.c_str(), old.c_str());
                return false;
            }
            unlink(path.c_str());
        }
        if (symlink(target.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "tq80sim: cannot make the link %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
        path_ = path;
        target_ = target;
        return true;
    }

private:
    // /dev/pts/N, as a simulator links it; not /dev/pts/../sda.
    static bool isPseudoTerminalPath(const std::string& target) {
        constexpr std::string_view kPts = "/dev/pts/";
        const std::string_view number = std::string_view(target).substr(
            target.rfind(kPts, 0) == 0 ? kPts.size() : target.size());
        return !number.empty() && std::all_of(number.begin(), number.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
    }

    static std::string linkTarget(const std::string& path) {
        std::vector<char> buf(4096);
        const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        return n < 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(n));
    }

    std::string path_;
    std::string target_;
};

struct Pty {
    Fd master;
    // Held open for as long as the line exists: while one slave descriptor
    // stays open, the master never sees a hangup when the tool closes and
    // reopens the port, and the line settings the tool made survive its close.
    Fd slave;
    std::string path;
};

// A fresh pseudo-terminal in raw mode at the device's line settings; says
// what failed on standard error.
std::optional<Pty> openPty(const LineSettings& line) {
    Pty pty;
    pty.master = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    char slavePath[128] = {};
    if (pty.master.get() < 0 || grantpt(pty.master.get()) != 0 || unlockpt(pty.master.get()) != 0 ||
        ptsname_r(pty.master.get(), slavePath, sizeof slavePath) != 0) {
        std::fprintf(stderr, "tq80sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    pty.path = slavePath;
    pty.slave = Fd(open(slavePath, O_RDWR | O_NOCTTY | O_NONBLOCK));
    termios raw{};
    if (pty.slave.get() < 0 || tcgetattr(pty.slave.get(), &raw) != 0) {
        std::fprintf(stderr, "tq80sim: cannot open %s: %s\n", slavePath, std::strerror(errno));
        return std::nullopt;
    }
    // Raw from the start: no echo of our replies back to us, no newline
    // translation of binary frames, whoever opens the port later.
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(pty.slave.get(), TCSANOW, &raw) != 0 ||
        !setPeerLine(pty.slave.get(), PeerLine{line.baud, line.stopBits})) {
        std::fprintf(stderr, "tq80sim: cannot set up %s: %s\n", slavePath, std::strerror(errno));
        return std::nullopt;
    }
    return pty;
}

bool sleepUnlessStopped(double ms, const sigset_t& waitMask) {
    const auto end = Clock::now() + fromMs(ms);
    while (!gStop && Clock::now() < end) {
        const timespec wait = toTimespec(end - Clock::now());
        ppoll(nullptr, 0, &wait, &waitMask);
    }
    return !gStop;
}

class Server {
public:
    Server(Pty& pty, Link& link, std::string linkPath, DeviceBus& bus, FrameLog& log,
           bool noiseAtWrongRate, FaultInjector& faults, const sigset_t& waitMask)
        : pty_(pty)
        , link_(link)
        , linkPath_(std::move(linkPath))
        , bus_(bus)
        , log_(log)
        , noiseAtWrongRate_(noiseAtWrongRate)
        , faults_(faults)
        , waitMask_(waitMask)
        , noiseRng_(std::random_device{}()) {}

    int run() {
        std::vector<std::uint8_t> chunk(kReadChunk);
        while (!gStop) {
            if (vanishPending_ && !vanish()) {
                return kExitRuntime;
            }
            if (gStop) {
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
                return kExitRuntime;
            }
            // The silence that passed before these bytes ends what came
            // before them.
            if (waiting && Clock::now() >= silenceEnd) {
                onSilence();
            }
            if (pfd.revents & POLLIN) {
                if (!drain(chunk)) {
                    return kExitRuntime;
                }
            } else if (pfd.revents & (POLLHUP | POLLERR)) {
                // Only while no slave descriptor is open, which our own one
                // prevents; do not spin if it happens anyway.
                const timespec pause{0, 10'000'000};
                ppoll(nullptr, 0, &pause, &waitMask_);
            }
        }
        return 0;
    }

private:
    bool drain(std::vector<std::uint8_t>& chunk) {
        while (!vanishPending_) {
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

    void onBytes(const ByteArray& bytes) {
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
        handle(assembler_.push(bytes));
    }

    // Whether a device can read the line at the bit rate the tool set on it.
    bool hears(const DeviceModel& d) const {
        return !peerBaud_ || d.lineSettings().baud == *peerBaud_;
    }

    // The line's timing, from the first device: they share it.
    LineSettings line() const { return bus_.devices().front()->lineSettings(); }

    void onSilence() {
        handle(assembler_.silence());
        if (wrongRateBurst_) {
            wrongRateBurst_ = false;
            if (noiseAtWrongRate_) {
                sendNoise();
            }
        }
    }

    void handle(const std::vector<FrameAssembler::Piece>& pieces) {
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
            const auto received = Clock::now();
            // A reply leaves under the settings in effect when the request
            // came, even when the request was the restart.
            const auto& devices = bus_.devices();
            std::vector<std::pair<LineSettings, int>> before;
            const DeviceModel* paced = nullptr;
            for (const DeviceModel* d : devices) {
                before.emplace_back(d->lineSettings(), d->restartCount());
                if (!paced && hears(*d)) {
                    paced = d;
                }
            }
            const LineSettings line = paced ? paced->lineSettings() : this->line();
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

    void sendNoise() {
        FaultedReply out;
        out.bytes = lineNoise(noiseRng_);
        send(out, line(), Clock::now(), "NOISE");
    }

    // The line goes away as an unplugged adapter would, and a new one comes
    // in its place after a while, reached through the same link.
    bool vanish() {
        vanishPending_ = false;
        // The tool's polling may take what was sent before the line goes.
        if (!sleepUnlessStopped(kVanishGraceMs, waitMask_)) {
            return true;
        }
        log_.entry("VANISH " + pty_.path, {});
        link_.remove();
        pty_.master.reset();
        pty_.slave.reset();
        assembler_.discard();
        wrongRateBurst_ = false;
        if (!sleepUnlessStopped(SimOptions::kVanishMs, waitMask_)) {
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
    void send(const FaultedReply& out, const LineSettings& line, Clock::time_point requestEnd,
              const std::string& what) {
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
        while (written < end && !gStop) {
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
                    log_.entry(what + " (unsent, nobody reads)",
                               ByteArray(bytes.begin() + static_cast<std::ptrdiff_t>(written),
                                         bytes.end()));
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

    Pty& pty_;
    Link& link_;
    std::string linkPath_;
    DeviceBus& bus_;
    FrameLog& log_;
    bool noiseAtWrongRate_;
    FaultInjector& faults_;
    bool vanishPending_ = false;
    sigset_t waitMask_;
    std::mt19937 noiseRng_;
    FrameAssembler assembler_;
    Clock::time_point lastByte_ = Clock::now();
    bool wrongRateBurst_ = false;
    bool warnedNoPeerLine_ = false;
    std::optional<std::int32_t> peerBaud_;
};

int serve(const SimOptions& options) {
    // One device per station, each with its own state; distinct seeds give
    // them distinct identifiers.
    const std::uint32_t seed = options.seed.value_or(std::random_device{}());
    std::vector<std::unique_ptr<DeviceModel>> models;
    DeviceBus bus;
    for (std::size_t i = 0; i < options.stations.size(); ++i) {
        models.push_back(std::make_unique<DeviceModel>(seed + static_cast<std::uint32_t>(i)));
        options.configure(*models.back(), options.stations[i]);
        bus.attach(*models.back());
    }
    FaultInjector faults(options.faultRate, options.faults,
                         options.seed.value_or(std::random_device{}()));

    // SIGINT and SIGTERM only get through inside ppoll, so a stop request is
    // never lost between a check of the flag and the wait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    // Whatever the parent blocked, the stop signals get through while we wait.
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    FrameLog log;
    if (!options.logFile.empty() && !log.open(options.logFile)) {
        std::fprintf(stderr, "tq80sim: cannot open the log %s: %s\n", options.logFile.c_str(),
                     std::strerror(errno));
        return kExitRuntime;
    }
    const auto summary = [&](int status) {
        if (options.faultRate > 0) {
            std::fprintf(stderr, "tq80sim: %llu replies, faults: %s\n",
                         static_cast<unsigned long long>(faults.replies()),
                         faults.summary().c_str());
        }
        return status;
    };
    if (!options.listen.empty()) {
        GatewayServer gateway(options, bus, faults, log, waitMask, gStop);
        if (!gateway.listen()) {
            return kExitRuntime;
        }
        std::printf("%s\n", gateway.address().c_str());
        std::fflush(stdout);
        return summary(gateway.run());
    }

    auto pty = openPty(options.line);
    if (!pty) {
        return kExitRuntime;
    }
    Link link;
    if (!options.link.empty() && !link.make(options.link, pty->path)) {
        return kExitRuntime;
    }
    std::printf("%s\n", pty->path.c_str());
    std::fflush(stdout);

    Server server(*pty, link, options.link, bus, log, options.noiseAtWrongRate, faults, waitMask);
    return summary(server.run());
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = parseOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "tq80sim: %s\nTry 'tq80sim --help'.\n", parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.options->version) {
        std::fputs("tq80sim " TQ80_VERSION "\n", stdout);
        return 0;
    }
    if (parsed.options->help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    try {
        return serve(*parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq80sim: %s\n", e.what());
        return kExitRuntime;
    }
}
