#include "serial/qt/QtSerialLibrary.h"

#include "serial/Global.h"
#include "serial/LineRules.h"
#include "serial/PathText.h"
#include "serial/ReceivedBytes.h"
#include "serial/qt/LineTermios.h"

#include <QSerialPort>
#include <QString>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <sys/file.h>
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
    ReceivedBytes leftover;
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
    // No signal of a closing port may reach the slots while they are torn down.
    slots_.forEach([](Port& p) {
        if (p.serial) {
            QObject::disconnect(p.serial.get(), nullptr, nullptr, nullptr);
            p.serial->close();
        }
    });
}

void QtSerialLibrary::closeVanished(int port, Port& p) {
    QSerialPort& serial = *p.serial;
    // A hung-up pseudo-terminal still hands out what was sent before its far end
    // closed; keep it for the reads to come.
    do {
        const QByteArray rest = serial.readAll();
        p.leftover.append(reinterpret_cast<const std::uint8_t*>(rest.constData()),
                          static_cast<std::size_t>(rest.size()));
    } while (serial.waitForReadyRead(0));
    const std::string path = p.path;
    serial.close();
    p.serial.reset();
    p.vanished = false;
    failVanished(port, printablePath(path));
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

bool QtSerialLibrary::openNow(int port) {
    Port* p = slots_.find(port);
    if (p == nullptr) {
        return false;
    }
    closeIfVanished(port, *p);
    return p->serial != nullptr;
}

int QtSerialLibrary::openFailed(int port, const std::string& path, const QSerialPort& serial) {
    const std::string qtText = text(serial.errorString());
    const std::string shown = printablePath(path);
    switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError:
        return failNotFound(port, shown, qtText);
    case QSerialPort::PermissionError: {
        // Qt says "permission" also for a lock file or an exclusive open held by
        // another program; whether the user may open the device at all tells them apart.
#if defined(Q_OS_UNIX)
        if (::access(path.c_str(), R_OK | W_OK) != 0) {
            const int why = errno;
            if (why == EACCES || why == EPERM) {
                return failPermission(port, shown);
            }
            return failOpen(port, why == ENOENT ? PortError::NotFound : PortError::OpenFailed,
                            shown, std::strerror(why));
        }
#endif
        return failBusy(port, shown, qtText);
    }
    case QSerialPort::UnsupportedOperationError:
        return failNotSerial(port, shown, qtText);
    default:
        return failOpen(port, PortError::OpenFailed, shown, qtText);
    }
}

int QtSerialLibrary::openDevice(int port) {
    const std::optional<std::string> path = ports_.devicePath(port);
    Port& p = slots_.slot(port);
    p.leftover.clear();

#if defined(Q_OS_UNIX)
    // Asked before QSerialPort, which would first take a lock file for the name and
    // report a clash on it as a permission error.
    if (::access(path->c_str(), F_OK) != 0) {
        const int why = errno;
        return why == ENOENT ? failNotFound(port, printablePath(*path), std::strerror(why))
                             : failOpen(port, PortError::OpenFailed, printablePath(*path),
                                        std::strerror(why));
    }
    std::string whyNot;
    const std::string qtName = qtNameFor(*path, whyNot);
    if (qtName.empty()) {
        return fail(port, PortError::OpenFailed, whyNot, kErrOpenFailed);
    }
#else
    const std::string& qtName = *path;
#endif
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(QString::fromStdString(qtName));
    if (!serial->open(QIODevice::ReadWrite)) {
        return openFailed(port, *path, *serial);
    }
#if defined(Q_OS_UNIX)
    // tq80ctl marks a port it has open by a lock on the device itself, and
    // root passes the exclusive open that would otherwise keep us out. The
    // lock, taken here too, lasts while the port is open and keeps tq80ctl out.
    // A device that takes no locks at all is opened as before.
    if (::flock(static_cast<int>(serial->handle()), LOCK_EX | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK) {
        serial->close();
        return failBusy(port, printablePath(*path));
    }
#endif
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
                             slots_.slot(port).vanished = true;
                         }
                     });
    p.serial = std::move(serial);
    p.path = *path;
    p.vanished = false;
    clearError(port);
    return 0;
}

void QtSerialLibrary::closeDevice(int port) {
    if (Port* p = slots_.find(port)) {
        if (p->serial) {
            p->serial->close();
            p->serial.reset();
        }
        p->vanished = false;
        p->leftover.clear();
    }
}

bool QtSerialLibrary::holdsOrMayDrop(int port, Port& p, bool held, bool droppable, bool qtResult,
                                     const std::string& what) {
    return SerialLibraryBase::holdsOrMayDrop(
        port, printablePath(p.path), p.noModemLines, held, droppable, what,
        qtResult || held ? std::string() : text(p.serial->errorString()));
}

int QtSerialLibrary::setLine(int port, std::int32_t rate, int mode) {
    Port* const p = &slots_.at(port);
    QSerialPort& serial = *p->serial;
    const int parity = mode & kParityMask;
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

int QtSerialLibrary::setFlow(int port, int mode) {
    Port* const p = &slots_.at(port);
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
    const char* what = flowControlName(hardware, software);
    if (!holdsOrMayDrop(port, *p, held, false, ok, what)) {
        return kErrRefused;
    }
    return 0;
}

int QtSerialLibrary::setModemLine(int port, ModemLine line, bool on) {
    Port& p = slots_.at(port);
    QSerialPort& serial = *p.serial;
    serial.clearError();
    const bool ok =
        line == ModemLine::Dtr ? serial.setDataTerminalReady(on) : serial.setRequestToSend(on);
    return holdsOrMayDrop(port, p, ok, true, ok, modemLineRequest(line, on)) ? 0 : kErrRefused;
}

long QtSerialLibrary::readBaud(int port) {
    Port* const p = &slots_.at(port);
#if defined(Q_OS_UNIX)
    if (const auto line = serialqt::readLineState(static_cast<int>(p->serial->handle()))) {
        return line->outputRate;
    }
#endif
    return p->serial->baudRate();
}

int QtSerialLibrary::readBytes(int port, std::uint8_t* buf, int len) {
    Port* p = slots_.find(port);
    if (p == nullptr) {
        return kErrNotOpen;
    }
    closeIfVanished(port, *p);
    if (const std::size_t n = p->leftover.take(buf, static_cast<std::size_t>(len))) {
        return static_cast<int>(n);
    }
    if (!p->serial) {
        return kErrNotOpen;
    }
    QSerialPort& serial = *p->serial;
    if (serial.bytesAvailable() < len) {
        pullFromDevice(serial);
    }
    const qint64 n = serial.read(reinterpret_cast<char*>(buf), len);
    return n > 0 ? static_cast<int>(n) : 0;
}

int QtSerialLibrary::writeBytes(int port, const std::uint8_t* buf, int len) {
    Port* const p = &slots_.at(port);
    QSerialPort& serial = *p->serial;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(writeTimeout(port));

    serial.clearError();
    if (serial.write(reinterpret_cast<const char*>(buf), len) != len) {
        failWrite(port, printablePath(p->path), text(serial.errorString()));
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

int QtSerialLibrary::waitForInput(int port, double timeoutMs, int /*bytes*/) {
    Port* found = slots_.find(port);
    if (found == nullptr) {
        return kInputReady;
    }
    Port& p = *found;
    closeIfVanished(port, p);
    if (!p.leftover.empty() || !p.serial || p.serial->bytesAvailable() > 0) {
        return kInputReady;
    }
    const int ms = static_cast<int>(std::clamp(std::ceil(timeoutMs), 0.0, double{INT_MAX}));
#if defined(Q_OS_UNIX)
    pollfd pfd{static_cast<int>(p.serial->handle()), POLLIN, 0};
    const int r = ::poll(&pfd, 1, ms);
    // A signal (Ctrl-C) ends the wait early, so that its caller sees it.
    return r > 0 ? kInputReady : kInputTimedOut;
#else
    return p.serial->waitForReadyRead(ms) ? kInputReady : kInputTimedOut;
#endif
}

bool QtSerialLibrary::isOpen(int port) const {
    const Port* p = slots_.find(port);
    return p != nullptr && p->serial && !p->vanished;
}

} // namespace tq80
