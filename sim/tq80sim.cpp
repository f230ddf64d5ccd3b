// tq80sim: serves the TQ80 device model on a pseudo-terminal.

#include "modbus/Codec.h"
#include "sim/DeviceModel.h"
#include "sim/FrameAssembler.h"
#include "sim/PtyLine.h"
#include "sim/SimOptions.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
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
constexpr std::size_t kMinNoise = 3;
constexpr std::size_t kMaxNoise = 6;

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

class FrameLog {
public:
    bool open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "a");
        return file_ != nullptr;
    }
    ~FrameLog() {
        if (file_) {
            std::fclose(file_);
        }
    }
    FrameLog() = default;
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    void entry(const std::string& what, const ByteArray& bytes) {
        if (!file_) {
            return;
        }
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::fprintf(file_, "%s.%03ld %s %s\n", stamp, now.tv_nsec / 1'000'000, what.c_str(),
                     tq80::GetHEXString(bytes).c_str());
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

class Server {
public:
    Server(int master, DeviceModel& model, FrameLog& log, bool noiseAtWrongRate,
           const sigset_t& waitMask)
        : master_(master)
        , model_(model)
        , log_(log)
        , noiseAtWrongRate_(noiseAtWrongRate)
        , waitMask_(waitMask)
        , noiseRng_(std::random_device{}()) {}

    int run() {
        std::vector<std::uint8_t> chunk(kReadChunk);
        while (!gStop) {
            const bool waiting = assembler_.pending() > 0 || wrongRateBurst_;
            const auto silenceEnd = lastByte_ + fromMs(model_.lineSettings().frameSilenceMs());
            timespec timeout = toTimespec(silenceEnd - Clock::now());
            pollfd pfd{master_, POLLIN, 0};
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
        for (;;) {
            const ssize_t n = read(master_, chunk.data(), chunk.size());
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
    }

    void onBytes(const ByteArray& bytes) {
        const auto peer = readPeerLine(master_);
        if (!peer && !warnedNoPeerLine_) {
            std::fprintf(stderr, "tq80sim: cannot read the line settings of the pseudo-terminal; "
                                 "answering at any bit rate\n");
            warnedNoPeerLine_ = true;
        }
        if (peer && peer->baud != model_.lineSettings().baud) {
            // At another bit rate the device would see only broken characters.
            auto gone = assembler_.discard();
            gone.insert(gone.end(), bytes.begin(), bytes.end());
            log_.entry("RX@" + std::to_string(peer->baud), gone);
            wrongRateBurst_ = true;
            return;
        }
        handle(assembler_.push(bytes));
    }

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
            if (piece.kind == FrameAssembler::Piece::Kind::Dropped) {
                log_.entry("DROP", piece.bytes);
                continue;
            }
            log_.entry("RX", piece.bytes);
            const auto received = Clock::now();
            // The reply leaves under the settings in effect when the request
            // came, even when the request was the restart.
            const LineSettings line = model_.lineSettings();
            const int restarts = model_.restartCount();
            const auto reply = model_.handleFrame(piece.bytes);
            if (reply) {
                send(*reply, line, received, "TX");
            }
            if (model_.restartCount() != restarts) {
                const auto now = model_.lineSettings();
                log_.entry("RESTART station " + std::to_string(model_.station()) + ", " +
                               std::to_string(now.baud) + " bit/s, parity " +
                               std::to_string(now.parity) + ", stop bits " +
                               std::to_string(now.stopBits) + ", id",
                           ByteArray{static_cast<std::uint8_t>(model_.randomId() >> 8),
                                     static_cast<std::uint8_t>(model_.randomId() & 0xFF)});
            }
        }
    }

    void sendNoise() {
        std::uniform_int_distribution<std::size_t> length(kMinNoise, kMaxNoise);
        std::uniform_int_distribution<int> byte(0, 255);
        ByteArray noise;
        do {
            noise.resize(length(noiseRng_));
            for (auto& b : noise) {
                b = static_cast<std::uint8_t>(byte(noiseRng_));
            }
            // Noise must never pass for a frame.
        } while (tq80::CheckCRC(noise, static_cast<std::int16_t>(noise.size())));
        send(noise, model_.lineSettings(), Clock::now(), "NOISE");
    }

    // Byte k leaves when its last bit would have left the wire, so a reader
    // sees the reply grow at the bit rate.
    void send(const ByteArray& bytes, const LineSettings& line, Clock::time_point requestEnd,
              const std::string& what) {
        const auto start = requestEnd + fromMs(kTurnaroundMs);
        const double charMs = line.charTimeMs();
        std::size_t written = 0;
        while (written < bytes.size() && !gStop) {
            const auto now = Clock::now();
            std::size_t due = written;
            while (due < bytes.size() &&
                   start + fromMs(charMs * static_cast<double>(due + 1)) <= now) {
                ++due;
            }
            if (due > written) {
                const ssize_t n = write(master_, bytes.data() + written, due - written);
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
            const timespec wait =
                toTimespec(start + fromMs(charMs * static_cast<double>(written + 1)) - now);
            ppoll(nullptr, 0, &wait, &waitMask_);
        }
        log_.entry(what,
                   ByteArray(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written)));
    }

    int master_;
    DeviceModel& model_;
    FrameLog& log_;
    bool noiseAtWrongRate_;
    sigset_t waitMask_;
    std::mt19937 noiseRng_;
    FrameAssembler assembler_;
    Clock::time_point lastByte_ = Clock::now();
    bool wrongRateBurst_ = false;
    bool warnedNoPeerLine_ = false;
};

// Removes the link on every way out of main after it was made.
class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() {
        if (path_.empty()) {
            return;
        }
        // Leave it alone if another simulator has taken the name since.
        std::vector<char> buf(target_.size() + 2);
        const ssize_t n = readlink(path_.c_str(), buf.data(), buf.size());
        if (n >= 0 && std::string(buf.data(), static_cast<std::size_t>(n)) == target_) {
            unlink(path_.c_str());
        }
    }

    // An old link (a simulator that was killed) is replaced; anything else at
    // the path is left and reported.
    bool make(const std::string& path, const std::string& target) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "tq80sim: %s exists and is not a symbolic link\n",
                             path.c_str());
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
    std::string path_;
    std::string target_;
};

class Fd {
public:
    explicit Fd(int fd = -1)
        : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int serve(const SimOptions& options) {
    DeviceModel model;
    options.configure(model);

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

    Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    char slavePath[128] = {};
    if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
        ptsname_r(master.get(), slavePath, sizeof slavePath) != 0) {
        std::fprintf(stderr, "tq80sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return kExitRuntime;
    }
    // Held open for the whole run: while one slave descriptor stays open, the
    // master never sees a hangup when the tool closes and reopens the port,
    // and the line settings the tool made survive its close.
    Fd slave(open(slavePath, O_RDWR | O_NOCTTY | O_NONBLOCK));
    termios raw{};
    if (slave.get() < 0 || tcgetattr(slave.get(), &raw) != 0) {
        std::fprintf(stderr, "tq80sim: cannot open %s: %s\n", slavePath, std::strerror(errno));
        return kExitRuntime;
    }
    // Raw from the start: no echo of our replies back to us, no newline
    // translation of binary frames, whoever opens the port later.
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(slave.get(), TCSANOW, &raw) != 0 ||
        !setPeerLine(slave.get(),
                     PeerLine{model.lineSettings().baud, model.lineSettings().stopBits})) {
        std::fprintf(stderr, "tq80sim: cannot set up %s: %s\n", slavePath, std::strerror(errno));
        return kExitRuntime;
    }

    FrameLog log;
    if (!options.logFile.empty() && !log.open(options.logFile)) {
        std::fprintf(stderr, "tq80sim: cannot open the log %s: %s\n", options.logFile.c_str(),
                     std::strerror(errno));
        return kExitRuntime;
    }
    Link link;
    if (!options.link.empty() && !link.make(options.link, slavePath)) {
        return kExitRuntime;
    }
    std::printf("%s\n", slavePath);
    std::fflush(stdout);

    Server server(master.get(), model, log, options.noiseAtWrongRate, waitMask);
    return server.run();
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = parseOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "tq80sim: %s\nTry 'tq80sim --help'.\n", parsed.error.c_str());
        return kExitUsage;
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
