#include "serial/qt/QtSerialLibrary.h"

#include "serial/Global.h"
#include "serial/PathText.h"
#include "serial/qt/LineTermios.h"

#include <QSerialPort>
#include <QString>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>
#endif

namespace tq80 {

struct QtSerialLibrary::Port {
    // Set while the port is open.
    std::unique_ptr<QSerialPort> serial;
    // As the port map gives it; QSerialPort's portName() drops the /dev/ part.
    std::string path;
    // Qt said the device is gone; closed at the next call, outside Qt's own stack.
    bool vanished = false;
    bool noModemLines = false;
    // Bytes that had arrived when the device went away, still to be read.
    std::vector<std::uint8_t> leftover;
    std::size_t leftoverPos = 0;
    PortError errorKind = PortError::None;
    std::string errorText;
};

namespace {

using Clock = std::chrono::steady_clock;

std::string text(const QString& s) {
    return s.toStdString();
}

#if defined(Q_OS_UNIX)

// The far end of a pseudo-terminal closed, or a USB adapter was unplugged: the
// driver marks the descriptor hung up for good.
bool hungUp(int fd) {
    pollfd pfd{fd, 0, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLNVAL)) != 0;
}

bool inputWaiting(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0;
}

#endif

// Lets Qt take what the driver holds, without an event loop.
void pullFromDevice(QSerialPort& serial) {
#if defined(Q_OS_UNIX)
    // Asking the descriptor first spares QSerialPort a time-out error on every
    // empty poll.
    if (!inputWaiting(static_cast<int>(serial.handle()))) {
        return;
    }
#endif
    serial.waitForReadyRead(0);
}

bool nearRate(long held, long wanted) {
    // A UART divisor may miss a rate slightly; 2% is what a 10-bit character
    // tolerates.
    const long diff = held > wanted ? held - wanted : wanted - held;
    return held > 0 && diff * 50 <= wanted;
}

const char* parityName(int parity) {
    switch (parity) {
    case SerialLibrary::kParityOdd:
        return "odd parity";
    case SerialLibrary::kParityEven:
        return "even parity";
    default:
        return "no parity";
    }
}

#if defined(Q_OS_UNIX)

// QSerialPort first takes a lock file in a directory of locks, named LCK.. and
// the device's name: the path without its /dev/, every '/' made '_'. A name
// longer than a file name may be makes that fail, and Qt calls it a
// permission error while locking the device.
bool lockNameFits(std::string_view path) {
    constexpr std::string_view kLockPrefix = "LCK..";
    constexpr std::string_view kDevices = "/dev/";
    const std::string_view name =
        path.substr(0, kDevices.size()) == kDevices ? path.substr(kDevices.size()) : path;
    return kLockPrefix.size() + name.size() <= NAME_MAX;
}

// QSerialPort takes the path as text and hands the system its UTF-8.
bool qtCanOpenBy(std::string_view path) {
    return isUtf8(path) && lockNameFits(path);
}

// The name to give QSerialPort for the device at path: the path itself, or,
// when Qt cannot open by it (too long for its lock file, not UTF-8), the name
// of the device that it leads to, which is short (/dev/pts/3). Empty, with
// why set, when there is none that Qt can open by.
std::string qtNameFor(const std::string& path, std::string& why) {
    if (qtCanOpenBy(path)) {
        return path;
    }
    std::string resolved;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    } else {
        why = "Cannot open " + printablePath(path) + ": " + std::strerror(errno) + ".";
        return {};
    }
    if (qtCanOpenBy(resolved)) {
        return resolved;
    }
    const std::string shown = printablePath(path);
    const std::string device =
        resolved == path ? std::string() : " (the device " + printablePath(resolved) + ")";
    if (!isUtf8(resolved)) {
        why = "Cannot open " + shown + device +
              ": its name is not valid UTF-8, which the serial port library cannot pass "
              "on. Open it through a symbolic link with a plain name.";
    } else {
        why = "Cannot open " + shown + device + ": the name is " + std::to_string(resolved.size()) +
              " bytes long, too long for the lock file that marks the port as in use (at most " +
              std::to_string(NAME_MAX) +
              " bytes with LCK.. before it). Open it through a shorter path, for example a "
              "symbolic link to it.";
    }
    return {};
}

#endif

} // namespace

QtSerialLibrary::QtSerialLibrary()
    : QtSerialLibrary(PortMap()) {}

QtSerialLibrary::QtSerialLibrary(PortMap ports)
    : ports_(std::move(ports)) {
    Global::InitLineTables();
}

QtSerialLibrary::~QtSerialLibrary() {
    // No signal of a closing port may reach slot() while the map is torn down.
    for (auto& [number, p] : slots_) {
        if (p->serial) {
            QObject::disconnect(p->serial.get(), nullptr, nullptr, nullptr);
            p->serial->close();
        }
    }
}

QtSerialLibrary::Port& QtSerialLibrary::slot(int port) {
    std::unique_ptr<Port>& p = slots_[port];
    if (!p) {
        p = std::make_unique<Port>();
    }
    return *p;
}

void QtSerialLibrary::fail(int port, PortError kind, std::string message) {
    Port& p = slot(port);
    p.errorKind = kind;
    p.errorText = std::move(message);
}

int QtSerialLibrary::notOpen(int port) {
    if (!explainsAClosedPort(slot(port).errorKind)) {
        fail(port, PortError::NotOpen, "Port " + std::to_string(port) + " is not open.");
    }
    return kErrNotOpen;
}

void QtSerialLibrary::closeVanished(int port, Port& p) {
    QSerialPort& serial = *p.serial;
    p.leftover.erase(p.leftover.begin(),
                     p.leftover.begin() + static_cast<std::ptrdiff_t>(p.leftoverPos));
    p.leftoverPos = 0;
    // A hung-up pseudo-terminal still hands out what was sent before its far end
    // closed; keep it for the reads to come.
    do {
        const QByteArray rest = serial.readAll();
        p.leftover.insert(p.leftover.end(), rest.begin(), rest.end());
    } while (serial.waitForReadyRead(0));
    const std::string path = p.path;
    serial.close();
    p.serial.reset();
    p.vanished = false;
    fail(port, PortError::Vanished,
         printablePath(path) + " has gone away while open (unplugged, or its other end closed). "
                               "Open the port again once the device is back.");
}

void QtSerialLibrary::closeIfVanished(int port, Port& p) {
    if (!p.serial) {
        return;
    }
    bool gone = p.vanished;
#if defined(Q_OS_UNIX)
    gone = gone || hungUp(static_cast<int>(p.serial->handle()));
#endif
    if (gone) {
        closeVanished(port, p);
    }
}

QtSerialLibrary::Port* QtSerialLibrary::openPort(int port) {
    const auto found = slots_.find(port);
    if (found == slots_.end()) {
        return nullptr;
    }
    Port& p = *found->second;
    closeIfVanished(port, p);
    return p.serial ? &p : nullptr;
}

void QtSerialLibrary::failOpen(int port, const std::string& path, const QSerialPort& serial) {
    const std::string qtText = text(serial.errorString());
    const std::string shown = printablePath(path);
    switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError:
        fail(port, PortError::NotFound,
             "Cannot open " + shown + ": " + qtText +
                 ". Is the device plugged in, and is this its path?");
        return;
    case QSerialPort::PermissionError: {
        // Qt says "permission" also for a lock file or an exclusive open held by
        // another program; whether the user may open the device at all tells them apart.
#if defined(Q_OS_UNIX)
        if (::access(path.c_str(), R_OK | W_OK) != 0) {
            const int why = errno;
            if (why == EACCES || why == EPERM) {
                fail(port, PortError::PermissionDenied,
                     "Cannot open " + shown +
                         ": permission denied. Add your user to the group that owns it "
                         "(usually dialout: sudo usermod -aG dialout $USER), then log out and "
                         "in again.");
            } else {
                fail(port, why == ENOENT ? PortError::NotFound : PortError::OpenFailed,
                     "Cannot open " + shown + ": " + std::strerror(why) + ".");
            }
            return;
        }
#endif
        fail(port, PortError::Busy,
             "Cannot open " + shown + ": it is in use by another program (" + qtText +
                 "). Close that program and try again.");
        return;
    }
    case QSerialPort::UnsupportedOperationError:
        fail(port, PortError::NotSerial,
             "Cannot open " + shown + ": it is not a serial port (" + qtText + ").");
        return;
    default:
        fail(port, PortError::OpenFailed, "Cannot open " + shown + ": " + qtText + ".");
        return;
    }
}

int QtSerialLibrary::sio_open(int port) {
    const std::optional<std::string> path = ports_.devicePath(port);
    if (!path) {
        std::string why = "There is no serial port " + std::to_string(port) + ": ";
        if (ports_.fromEnvironment()) {
            why += std::string(PortMap::kEnvironmentVariable) + " names " +
                   std::to_string(ports_.count()) + " port(s) and gives this number no path.";
        } else {
            why += "the system lists " + std::to_string(ports_.count()) +
                   " serial device(s). Plug in the adapter and restart the program, or name "
                   "the devices in " +
                   PortMap::kEnvironmentVariable + ".";
        }
        fail(port, PortError::NoSuchPort, std::move(why));
        return kErrNoSuchPort;
    }
    Port& p = slot(port);
    closeIfVanished(port, p);
    if (p.serial) {
        return 0;
    }
    p.leftover.clear();
    p.leftoverPos = 0;

#if defined(Q_OS_UNIX)
    // Asked before QSerialPort, which would first take a lock file for the name and
    // report a clash on it as a permission error.
    if (::access(path->c_str(), F_OK) != 0) {
        const int why = errno;
        fail(port, why == ENOENT ? PortError::NotFound : PortError::OpenFailed,
             "Cannot open " + printablePath(*path) + ": " + std::strerror(why) +
                 (why == ENOENT ? ". Is the device plugged in, and is this its path?" : "."));
        return kErrOpenFailed;
    }
    std::string whyNot;
    const std::string qtName = qtNameFor(*path, whyNot);
    if (qtName.empty()) {
        fail(port, PortError::OpenFailed, whyNot);
        return kErrOpenFailed;
    }
#else
    const std::string& qtName = *path;
#endif
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(QString::fromStdString(qtName));
    if (!serial->open(QIODevice::ReadWrite)) {
        failOpen(port, *path, *serial);
        return kErrOpenFailed;
    }
    serial->setReadBufferSize(kReadBufferLimit);
#if defined(Q_OS_UNIX)
    p.noModemLines = serialqt::lacksModemLines(static_cast<int>(serial->handle()));
#else
    p.noModemLines = false;
#endif
    QSerialPort* raw = serial.get();
    QObject::connect(raw, &QSerialPort::errorOccurred, raw,
                     [this, port](QSerialPort::SerialPortError error) {
                         if (error == QSerialPort::ResourceError) {
                             slot(port).vanished = true;
                         }
                     });
    p.serial = std::move(serial);
    p.path = *path;
    p.vanished = false;
    p.errorKind = PortError::None;
    p.errorText.clear();
    return 0;
}

int QtSerialLibrary::sio_close(int port) {
    const auto found = slots_.find(port);
    if (found != slots_.end()) {
        Port& p = *found->second;
        if (p.serial) {
            p.serial->close();
            p.serial.reset();
        }
        p.vanished = false;
        p.leftover.clear();
        p.leftoverPos = 0;
    }
    return ports_.devicePath(port) ? 0 : kErrNoSuchPort;
}

bool QtSerialLibrary::holdsOrMayDrop(int port, Port& p, bool held, bool droppable, bool qtResult,
                                     const std::string& what) {
    if (held || (droppable && p.noModemLines)) {
        return true;
    }
    std::string why = "The device " + printablePath(p.path) + " refused " + what;
    if (!qtResult) {
        why += " (" + text(p.serial->errorString()) + ")";
    }
    fail(port, PortError::Refused, why + ".");
    return false;
}

int QtSerialLibrary::sio_ioctl(int port, int rateCode, int mode) {
    const std::int32_t rate = Global::CodeToBaud(rateCode);
    const int parity = mode & kParityMask;
    if (rate <= 0 || (mode & ~(kParityMask | kDataBitsMask | kStopBitsMask)) != 0 ||
        (parity != kParityNone && parity != kParityOdd && parity != kParityEven)) {
        fail(port, PortError::BadArgument,
             "Rate code " + std::to_string(rateCode) + " with mode word " + std::to_string(mode) +
                 " is not a line setting offered.");
        return kErrBadArgument;
    }
    Port* p = openPort(port);
    if (!p) {
        return notOpen(port);
    }
    QSerialPort& serial = *p->serial;
    const int dataBits = 5 + (mode & kDataBitsMask);
    const bool twoStop = (mode & kStopBitsMask) == kStopBits2;
    const auto readBack = [&] {
#if defined(Q_OS_UNIX)
        return serialqt::readLineState(static_cast<int>(serial.handle()));
#else
        return std::optional<serialqt::LineState>();
#endif
    };

    serial.clearError();
    bool ok = serial.setBaudRate(rate);
    std::optional<serialqt::LineState> line = readBack();
    if (!holdsOrMayDrop(port, *p, line ? nearRate(line->outputRate, rate) : ok, false, ok,
                        std::to_string(rate) + " bit/s")) {
        return kErrRefused;
    }

    serial.clearError();
    ok = serial.setDataBits(static_cast<QSerialPort::DataBits>(dataBits));
    line = readBack();
    if (!holdsOrMayDrop(port, *p, line ? line->dataBits == dataBits : ok, true, ok,
                        std::to_string(dataBits) + " data bits")) {
        return kErrRefused;
    }

    serial.clearError();
    const QSerialPort::Parity qtParity = parity == kParityOdd    ? QSerialPort::OddParity
                                         : parity == kParityEven ? QSerialPort::EvenParity
                                                                 : QSerialPort::NoParity;
    ok = serial.setParity(qtParity);
    line = readBack();
    const bool parityHeld =
        line ? (line->parityEnabled == (parity != kParityNone) &&
                (parity == kParityNone || line->parityOdd == (parity == kParityOdd)))
             : ok;
    if (!holdsOrMayDrop(port, *p, parityHeld, true, ok, parityName(parity))) {
        return kErrRefused;
    }

    serial.clearError();
    ok = serial.setStopBits(twoStop ? QSerialPort::TwoStop : QSerialPort::OneStop);
    line = readBack();
    if (!holdsOrMayDrop(port, *p, line ? line->twoStopBits == twoStop : ok, false, ok,
                        twoStop ? "two stop bits" : "one stop bit")) {
        return kErrRefused;
    }
    return 0;
}

int QtSerialLibrary::sio_flowctrl(int port, int mode) {
    if (mode != kFlowNone && mode != kFlowHardware && mode != kFlowSoftware &&
        mode != (kFlowHardware | kFlowSoftware)) {
        fail(port, PortError::BadArgument,
             "Flow mode " + std::to_string(mode) + " is not offered (0, 3, 12 or 15).");
        return kErrBadArgument;
    }
    Port* p = openPort(port);
    if (!p) {
        return notOpen(port);
    }
    QSerialPort& serial = *p->serial;
    const bool hardware = (mode & kFlowHardware) != 0;
    const bool software = (mode & kFlowSoftware) != 0;
    serial.clearError();
    bool ok = serial.setFlowControl(hardware   ? QSerialPort::HardwareControl
                                    : software ? QSerialPort::SoftwareControl
                                               : QSerialPort::NoFlowControl);
#if defined(Q_OS_UNIX)
    const int fd = static_cast<int>(serial.handle());
    if (ok && hardware && software) {
        ok = serialqt::enableXonXoff(fd);
    }
    const std::optional<serialqt::LineState> line = serialqt::readLineState(fd);
    const bool held = line ? line->rtsCts == hardware && line->xonXoff == software : ok;
#else
    const bool held = ok && !(hardware && software);
#endif
    const char* what = hardware && software ? "RTS/CTS and XON/XOFF flow control"
                       : hardware           ? "RTS/CTS flow control"
                       : software           ? "XON/XOFF flow control"
                                            : "to turn flow control off";
    if (!holdsOrMayDrop(port, *p, held, false, ok, what)) {
        return kErrRefused;
    }
    return 0;
}

int QtSerialLibrary::sio_DTR(int port, int state) {
    Port* p = openPort(port);
    if (!p) {
        return notOpen(port);
    }
    p->serial->clearError();
    const bool ok = p->serial->setDataTerminalReady(state != 0);
    return holdsOrMayDrop(port, *p, ok, true, ok, state != 0 ? "to raise DTR" : "to drop DTR")
               ? 0
               : kErrRefused;
}

int QtSerialLibrary::sio_RTS(int port, int state) {
    Port* p = openPort(port);
    if (!p) {
        return notOpen(port);
    }
    p->serial->clearError();
    const bool ok = p->serial->setRequestToSend(state != 0);
    return holdsOrMayDrop(port, *p, ok, true, ok, state != 0 ? "to raise RTS" : "to drop RTS")
               ? 0
               : kErrRefused;
}

long QtSerialLibrary::sio_getbaud(int port) {
    Port* p = openPort(port);
    if (!p) {
        return kErrNotOpen;
    }
#if defined(Q_OS_UNIX)
    if (const auto line = serialqt::readLineState(static_cast<int>(p->serial->handle()))) {
        return line->outputRate;
    }
#endif
    return p->serial->baudRate();
}

int QtSerialLibrary::sio_read(int port, std::uint8_t* buf, int len) {
    if (len <= 0 || buf == nullptr) {
        return len == 0 ? 0 : kErrBadArgument;
    }
    const auto found = slots_.find(port);
    if (found == slots_.end()) {
        return kErrNotOpen;
    }
    Port& p = *found->second;
    closeIfVanished(port, p);
    if (p.leftoverPos < p.leftover.size()) {
        const std::size_t n =
            std::min(p.leftover.size() - p.leftoverPos, static_cast<std::size_t>(len));
        std::memcpy(buf, p.leftover.data() + p.leftoverPos, n);
        p.leftoverPos += n;
        return static_cast<int>(n);
    }
    if (!p.serial) {
        return kErrNotOpen;
    }
    QSerialPort& serial = *p.serial;
    if (serial.bytesAvailable() < len) {
        pullFromDevice(serial);
    }
    const qint64 n = serial.read(reinterpret_cast<char*>(buf), len);
    return n > 0 ? static_cast<int>(n) : 0;
}

int QtSerialLibrary::sio_write(int port, const std::uint8_t* buf, int len) {
    if (len < 0 || (buf == nullptr && len > 0)) {
        return kErrBadArgument;
    }
    Port* p = openPort(port);
    if (!p) {
        return notOpen(port);
    }
    if (len == 0) {
        return 0;
    }
    QSerialPort& serial = *p->serial;
    std::uint32_t timeoutMs = kDefaultWriteTimeoutMs;
    sio_GetWriteTimeouts(port, timeoutMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    serial.clearError();
    if (serial.write(reinterpret_cast<const char*>(buf), len) != len) {
        fail(port, PortError::Other,
             "Writing to " + printablePath(p->path) + " failed: " + text(serial.errorString()) +
                 ".");
        serial.clear(QSerialPort::Output);
        return kErrIo;
    }
    while (serial.bytesToWrite() > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        if (serial.waitForBytesWritten(static_cast<int>(std::min<long long>(left, INT_MAX)))) {
            continue;
        }
        if (serial.error() == QSerialPort::TimeoutError || p->vanished) {
            break;
        }
#if defined(Q_OS_UNIX)
        if (hungUp(static_cast<int>(serial.handle()))) {
            break;
        }
#endif
        // Anything else (the read side could not take more while waiting) leaves the
        // write pending; the deadline still bounds the loop.
    }
    const qint64 unsent = serial.bytesToWrite();
    if (unsent > 0) {
        serial.clear(QSerialPort::Output);
    }
    const int written = len - static_cast<int>(std::min<qint64>(unsent, len));
    closeIfVanished(port, *p);
    if (!p->serial && written < len) {
        return kErrIo;
    }
    return written;
}

int QtSerialLibrary::sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) {
    if (!ports_.devicePath(port)) {
        return kErrNoSuchPort;
    }
    writeTimeouts_[port] = totalTimeoutMs;
    return 0;
}

int QtSerialLibrary::sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) {
    if (!ports_.devicePath(port)) {
        return kErrNoSuchPort;
    }
    const auto found = writeTimeouts_.find(port);
    totalTimeoutMs = found == writeTimeouts_.end() ? kDefaultWriteTimeoutMs : found->second;
    return 0;
}

bool QtSerialLibrary::isOpen(int port) const {
    const auto found = slots_.find(port);
    return found != slots_.end() && found->second->serial && !found->second->vanished;
}

std::string QtSerialLibrary::lastError(int port) const {
    const auto found = slots_.find(port);
    return found == slots_.end() ? std::string() : found->second->errorText;
}

PortError QtSerialLibrary::lastErrorKind(int port) const {
    const auto found = slots_.find(port);
    return found == slots_.end() ? PortError::None : found->second->errorKind;
}

} // namespace tq80
