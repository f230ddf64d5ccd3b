#include "serial/posix/PosixSerialLibrary.h"

#include "serial/Global.h"
#include "serial/LineRules.h"
#include "serial/PathText.h"
#include "serial/qt/LineTermios.h"

// termios2 carries the bit rate as a number; its header cannot share a
// translation unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace tq80 {

namespace {

using Clock = std::chrono::steady_clock;
using serialqt::LineState;
using serialqt::readLineState;

constexpr std::size_t kReadChunk = 4096;

bool hungUp(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLNVAL)) != 0;
}

// The B-constant of a rate, so that programs that read the line with the
// old interface see it too; BOTHER (the rate as a number) for the others.
tcflag_t speedCode(std::int32_t rate) {
    struct Known {
        std::int32_t rate;
        tcflag_t code;
    };
    static constexpr Known kKnown[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},
        {150, B150},       {200, B200},       {300, B300},       {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const Known& k : kKnown) {
        if (k.rate == rate) {
            return k.code;
        }
    }
    return BOTHER;
}

// The number a lock file opens with, read as a stream would read it: blanks
// skipped, a sign, digits; nothing when there are none or too many. Only its
// first bytes are read, without blocking: a pid comes first, and a pipe or a
// device in the file's place must not hold the open up.
std::optional<long> leadingNumber(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char text[256];
    ssize_t n = 0;
    do {
        n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    const char* at = text;
    const char* const end = text + std::max<ssize_t>(n, 0);
    while (at != end && (*at == ' ' || (*at >= '\t' && *at <= '\r'))) {
        ++at;
    }
    const bool negative = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+')) {
        ++at;
    }
    if (at == end || *at < '0' || *at > '9') {
        return std::nullopt;
    }
    long value = 0;
    for (; at != end && *at >= '0' && *at <= '9'; ++at) {
        const int digit = *at - '0';
        if (value > (LONG_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The process that holds the lock file a Qt program (the window) keeps for the
// device while it has it open, if that process still runs.
std::optional<long> qtLockHolder(const std::string& path) {
    constexpr std::string_view kDevices = "/dev/";
    std::string name = path.rfind(kDevices, 0) == 0 ? path.substr(kDevices.size()) : path;
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* dir : {"/var/lock", "/run/lock", "/tmp"}) {
        const std::optional<long> pid = leadingNumber(std::string(dir) + "/LCK.." + name);
        if (pid && *pid > 0 && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM)) {
            return pid;
        }
    }
    return std::nullopt;
}

// PosixSerialLibrary::LineBytes.
using LineBytes = std::array<unsigned char, 44>;
static_assert(sizeof(termios2) == std::tuple_size_v<LineBytes>);

termios2 lineOf(const LineBytes& bytes) {
    termios2 tio{};
    std::memcpy(&tio, bytes.data(), sizeof tio);
    return tio;
}

LineBytes bytesOf(const termios2& tio) {
    LineBytes bytes{};
    std::memcpy(bytes.data(), &tio, sizeof tio);
    return bytes;
}

int dataBitsOf(const termios2& tio) {
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

// How long one character takes on the line: its start bit, data bits,
// parity bit and stop bits at its bit rate; 0 when the rate is unknown.
double characterMs(const termios2& tio) {
    if (tio.c_ospeed == 0) {
        return 0;
    }
    const int bits = 1 + dataBitsOf(tio) + ((tio.c_cflag & PARENB) != 0 ? 1 : 0) +
                     ((tio.c_cflag & CSTOPB) != 0 ? 2 : 1);
    return 1000.0 * bits / static_cast<double>(tio.c_ospeed);
}

} // namespace

PosixSerialLibrary::PosixSerialLibrary(PortMap ports)
    : ports_(std::move(ports)) {
    Global::InitLineTables();
}

PosixSerialLibrary::~PosixSerialLibrary() {
    slots_.forEach([](Port& p) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    });
}

void PosixSerialLibrary::closeVanished(int port, Port& p) {
    ::close(p.fd);
    p.fd = -1;
    failVanished(port, printablePath(p.path));
}

bool PosixSerialLibrary::openNow(int port) {
    Port* p = slots_.find(port);
    if (p == nullptr || p->fd < 0) {
        return false;
    }
    if (hungUp(p->fd)) {
        pull(port, *p);
        if (p->fd >= 0) {
            closeVanished(port, *p);
        }
        return false;
    }
    return true;
}

int PosixSerialLibrary::openDevice(int port) {
    const std::optional<std::string> path = ports_.devicePath(port);
    Port& p = slots_.slot(port);
    p.received.clear();
    const std::string shown = printablePath(*path);
    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        switch (why) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return failNotFound(port, shown, std::strerror(why));
        case EACCES:
        case EPERM:
            return failPermission(port, shown);
        case EBUSY:
            return failBusy(port, shown, std::strerror(why));
        default:
            return failOpen(port, PortError::OpenFailed, shown, std::strerror(why));
        }
    }
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        const int why = errno;
        ::close(fd);
        return failNotSerial(port, shown, std::strerror(why));
    }
    const std::optional<long> holder = qtLockHolder(*path);
    if (holder || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return failBusy(port, shown, holder ? "process " + std::to_string(*holder) : "");
    }
    ::ioctl(fd, TIOCEXCL);
    // Raw: binary frames pass as they are, and a read takes what is there.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // A minimum of one, not none: a read that finds nothing then fails with
    // EAGAIN, which tells a line that is still there from one that has hung
    // up (0 bytes) without asking the driver again. Reads stay non-blocking.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &tio) != 0) {
        const int why = errno;
        ::close(fd);
        return failOpen(port, PortError::OpenFailed, shown, std::strerror(why));
    }
    p.fd = fd;
    p.minimum = 1;
    p.path = *path;
    p.noModemLines.reset();
    p.line = bytesOf(tio);
    p.lineReadBack = false;
    clearError(port);
    return 0;
}

void PosixSerialLibrary::closeDevice(int port) {
    if (Port* p = slots_.find(port)) {
        if (p->fd >= 0) {
            ::close(p->fd);
            p->fd = -1;
        }
        p->received.clear();
    }
}

bool PosixSerialLibrary::holdsOrMayDrop(int port, Port& p, bool held, bool droppable,
                                        const std::string& what) {
    // Whether the line has modem lines matters only to a setting it did not
    // take and may drop.
    if (!held && droppable && !p.noModemLines) {
        p.noModemLines = serialqt::lacksModemLines(p.fd);
    }
    return SerialLibraryBase::holdsOrMayDrop(
        port, printablePath(p.path), !held && droppable && *p.noModemLines, held, droppable, what);
}

// What became of a change of the line.
struct PosixSerialLibrary::LineAsked {
    // The driver took the request.
    bool set = false;
    // The line could not be read before the change (errno), when it was read.
    int unreadable = 0;
    // What the driver holds afterwards, when it could be read back.
    std::optional<termios2> held;
};

// Sets what change makes of the line as last set, and reads back what the
// driver then holds. A request the driver refuses is made once more from the
// line read afresh (another program may have changed it), as a read, change
// and set would. A change that leaves the line as last read back is not
// asked for.
template <class Change>
PosixSerialLibrary::LineAsked PosixSerialLibrary::askLine(Port& p, Change change, bool readBack) {
    LineAsked asked;
    const termios2 known = lineOf(p.line);
    termios2 wanted = known;
    change(wanted);
    if (p.lineReadBack && std::memcmp(&wanted, &known, sizeof wanted) == 0) {
        asked.set = true;
        asked.held = known;
        return asked;
    }
    asked.set = ::ioctl(p.fd, TCSETS2, &wanted) == 0;
    if (!asked.set) {
        termios2 now{};
        if (::ioctl(p.fd, TCGETS2, &now) == 0) {
            wanted = now;
            change(wanted);
            asked.set = ::ioctl(p.fd, TCSETS2, &wanted) == 0;
        } else {
            asked.unreadable = errno;
        }
    }
    if (asked.set) {
        p.line = bytesOf(wanted);
        p.lineReadBack = false;
    }
    if (readBack) {
        termios2 now{};
        if (::ioctl(p.fd, TCGETS2, &now) == 0) {
            asked.held = now;
            p.line = bytesOf(now);
            p.lineReadBack = true;
        }
    }
    return asked;
}

int PosixSerialLibrary::setLine(int port, std::int32_t rate, int mode) {
    Port* const p = &slots_.at(port);
    const int parity = mode & kParityMask;
    const int dataBits = 5 + (mode & kDataBitsMask);
    const bool twoStop = (mode & kStopBitsMask) == kStopBits2;
    const LineAsked asked = askLine(
        *p,
        [&](termios2& tio) {
            tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB |
                                                  PARODD | CSTOPB);
            tio.c_cflag |= speedCode(rate) | (speedCode(rate) << IBSHIFT);
            tio.c_ispeed = static_cast<speed_t>(rate);
            tio.c_ospeed = static_cast<speed_t>(rate);
            static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
            tio.c_cflag |= kSizes[dataBits - 5];
            if (parity != kParityNone) {
                tio.c_cflag |= PARENB | (parity == kParityOdd ? PARODD : 0);
            }
            if (twoStop) {
                tio.c_cflag |= CSTOPB;
            }
        },
        true);
    if (asked.unreadable != 0) {
        return failRefused(port, printablePath(p->path), "its line settings",
                           std::strerror(asked.unreadable));
    }
    if (!asked.held) {
        return asked.set ? 0 : failRefused(port, printablePath(p->path), "its line settings");
    }
    const termios2& line = *asked.held;
    const bool parityEnabled = (line.c_cflag & PARENB) != 0;
    const bool parityOdd = (line.c_cflag & PARODD) != 0;
    const bool parityHeld = parityEnabled == (parity != kParityNone) &&
                            (parity == kParityNone || parityOdd == (parity == kParityOdd));
    if (!holdsOrMayDrop(port, *p, nearRate(static_cast<long>(line.c_ospeed), rate), false,
                        std::to_string(rate) + " bit/s") ||
        !holdsOrMayDrop(port, *p, dataBitsOf(line) == dataBits, true,
                        std::to_string(dataBits) + " data bits") ||
        !holdsOrMayDrop(port, *p, parityHeld, true, parityName(parity)) ||
        !holdsOrMayDrop(port, *p, ((line.c_cflag & CSTOPB) != 0) == twoStop, false,
                        twoStop ? "two stop bits" : "one stop bit")) {
        return kErrRefused;
    }
    return 0;
}

int PosixSerialLibrary::setFlow(int port, int mode) {
    Port* const p = &slots_.at(port);
    const bool hardware = (mode & kFlowHardware) != 0;
    const bool software = (mode & kFlowSoftware) != 0;
    const LineAsked asked = askLine(
        *p,
        [&](termios2& tio) {
            tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
            tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
            if (hardware) {
                tio.c_cflag |= CRTSCTS;
            }
            if (software) {
                tio.c_iflag |= IXON | IXOFF | IXANY;
            }
        },
        true);
    const bool held =
        asked.held ? ((asked.held->c_cflag & CRTSCTS) != 0) == hardware &&
                         ((asked.held->c_iflag & (IXON | IXOFF)) == (IXON | IXOFF)) == software
                   : asked.set && asked.unreadable == 0;
    const char* what = flowControlName(hardware, software);
    return holdsOrMayDrop(port, *p, held, false, what) ? 0 : kErrRefused;
}

int PosixSerialLibrary::setModemLine(int port, ModemLine line, bool on) {
    Port& p = slots_.at(port);
    int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    const bool ok = ::ioctl(p.fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    return holdsOrMayDrop(port, p, ok, true, modemLineRequest(line, on)) ? 0 : kErrRefused;
}

long PosixSerialLibrary::readBaud(int port) {
    const std::optional<LineState> line = readLineState(slots_.at(port).fd);
    return line ? line->outputRate : kErrIo;
}

bool PosixSerialLibrary::pull(int port, Port& p) {
    std::uint8_t chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(p.fd, chunk, sizeof chunk);
        if (n > 0) {
            p.received.append(chunk, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof chunk) {
                return true;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Nothing there: with a minimum count the driver says so (EAGAIN) only
        // while it has the device; without one (another program set it to 0)
        // a raw terminal reads 0 bytes then, as it does once hung up, and is
        // asked.
        if ((n < 0 && errno == EAGAIN) || (n == 0 && !hungUp(p.fd))) {
            return true;
        }
        closeVanished(port, p);
        return false;
    }
}

int PosixSerialLibrary::readBytes(int port, std::uint8_t* buf, int len) {
    Port* p = slots_.find(port);
    if (p == nullptr) {
        return kErrNotOpen;
    }
    if (p->fd >= 0 && p->received.size() < static_cast<std::size_t>(len)) {
        pull(port, *p);
    }
    if (const std::size_t n = p->received.take(buf, static_cast<std::size_t>(len))) {
        return static_cast<int>(n);
    }
    return p->fd >= 0 ? 0 : kErrNotOpen;
}

int PosixSerialLibrary::writeBytes(int port, const std::uint8_t* buf, int len) {
    Port* const p = &slots_.at(port);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(writeTimeout(port));
    int written = 0;
    while (written < len) {
        const ssize_t n = ::write(p->fd, buf + written, static_cast<std::size_t>(len - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            const int why = errno;
            if (why == EIO || hungUp(p->fd)) {
                pull(port, *p);
                if (p->fd >= 0) {
                    closeVanished(port, *p);
                }
                return kErrIo;
            }
            return failWrite(port, printablePath(p->path), std::strerror(why));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd pfd{p->fd, POLLOUT, 0};
        if (left <= 0 ||
            ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) <= 0) {
            break;
        }
        if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            pull(port, *p);
            if (p->fd >= 0) {
                closeVanished(port, *p);
            }
            return written > 0 ? written : kErrIo;
        }
    }
    if (written < len) {
        // What the driver has not taken by now is dropped, so that no torn
        // frame goes out late; what it took may still be on its way.
        ::ioctl(p->fd, TCFLSH, TCOFLUSH);
    }
    return written;
}

int PosixSerialLibrary::waitForInput(int port, double timeoutMs, int bytes) {
    Port* found = slots_.find(port);
    if (found == nullptr) {
        return kInputReady;
    }
    Port& p = *found;
    const auto buffered = static_cast<long long>(p.received.size());
    if (p.fd < 0 || buffered >= std::max(bytes, 1)) {
        return kInputReady;
    }
    double leftMs = timeoutMs;
    // poll wakes the thread at every byte that comes in, even while fewer
    // than the minimum count below wait, and the driver's check at each of
    // those wake-ups costs more than the reading itself: so the rest of a
    // reply is first slept through for as long as the line needs to bring all
    // but its last byte.
    if (const long long missing = bytes - buffered; missing > 1) {
        // What the driver holds already; none when it cannot say.
        const auto held = [&p] {
            int n = 0;
            return ::ioctl(p.fd, TIOCINQ, &n) == 0 ? n : 0;
        };
        long long there = held();
        // Up to the last byte, which wakes the poll below as it comes: a
        // sleep that ran past it would hold up the next request.
        const double napMs = std::min(timeoutMs, static_cast<double>(missing - there - 1) *
                                                     characterMs(lineOf(p.line)));
        if (there < missing && napMs > 0) {
            const auto ns = static_cast<long long>(napMs * 1e6);
            const timespec nap{static_cast<time_t>(ns / 1000000000),
                               static_cast<long>(ns % 1000000000)};
            const auto napped = std::chrono::steady_clock::now();
            // A signal (Ctrl-C) ends the wait, as it ends the poll below.
            if (::ppoll(nullptr, 0, &nap, nullptr) < 0) {
                return kInputTimedOut;
            }
            leftMs -=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - napped)
                    .count();
            there = held();
        }
        // All of it came: no minimum count to set, and nothing to wait for.
        if (there >= missing) {
            return kInputReady;
        }
    }
    // With no inter-byte timer (VTIME 0), poll reports the line readable only
    // once VMIN bytes wait; reads stay non-blocking and take what is there.
    const int minimum = static_cast<int>(std::clamp<long long>(bytes - buffered, 1, 255));
    if (minimum != std::max(p.minimum, 1)) {
        const LineAsked asked = askLine(
            p,
            [minimum](termios2& tio) {
                tio.c_cc[VMIN] = static_cast<cc_t>(minimum);
                tio.c_cc[VTIME] = 0;
            },
            false);
        if (asked.set) {
            p.minimum = minimum;
        }
    }
    pollfd pfd{p.fd, POLLIN, 0};
    const int ms = static_cast<int>(std::clamp(std::ceil(leftMs), 0.0, double{INT_MAX}));
    // A signal (Ctrl-C) ends the wait early, so that its caller sees it; a
    // device that hangs up ends it too, and the next read says so.
    return ::poll(&pfd, 1, ms) > 0 ? kInputReady : kInputTimedOut;
}

std::string PosixSerialLibrary::portDescription(int port) const {
    return printablePath(ports_.devicePath(port).value_or(std::string()));
}

bool PosixSerialLibrary::isOpen(int port) const {
    const Port* p = slots_.find(port);
    return p != nullptr && p->fd >= 0 && !hungUp(p->fd);
}

} // namespace tq80
