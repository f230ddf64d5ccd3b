/*
 * Drives serial ports through Win32 handles, with one Port record for each port number in slots_.
 * A change of line or flow control copies the present DCB, lets the CommState functions edit the
 * copy, sends it, reads it back, and restores the former one if the driver does not hold the
 * request. Reads take what has already arrived, while writes wait up to the write time-out. When a
 * call shows that the device is gone, vanish() closes the handle and records the reason, so the
 * port counts as closed from then on.
 */
#include "serial/win32/Win32SerialLibrary.h"

#include "serial/Global.h"
#include "serial/win32/CommState.h"

#include <windows.h>

#include <algorithm>
#include <optional>

namespace tq80 {

using win32serial::systemMessage;

namespace {

// The line's present state; nothing when the handle no longer reaches a
// serial device, and GetLastError says why.
std::optional<DCB> commState(HANDLE h) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        return std::nullopt;
    }
    return dcb;
}

} // namespace

// The handle alone tells whether the port is open. The other fields outlive close(): vanish()
// still needs the name for its message, and openDevice sets them anew.
struct Win32SerialLibrary::Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string name;
    bool noModemLines = false;
    // What the lines are to show where no handshake drives them; a later
    // SetCommState must not undo sio_DTR or sio_RTS.
    bool dtrOn = true;
    bool rtsOn = true;

    bool open() const { return handle != INVALID_HANDLE_VALUE; }
    // A second close does nothing, so the destructor may run after closeDevice. The calls here can
    // replace the thread's last error, so callers that need it read it first.
    void close() {
        if (open()) {
            // Unread input is dropped, as on every other close; output still
            // queued would go out after the port is gone.
            PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }
};

Win32SerialLibrary::Win32SerialLibrary() {
    Global::InitLineTables();
}

Win32SerialLibrary::Win32SerialLibrary(std::vector<std::string> devices)
    : devices_(std::move(devices)) {
    Global::InitLineTables();
}

// Port has no destructor of its own, so handles still open must be closed here.
Win32SerialLibrary::~Win32SerialLibrary() {
    slots_.forEach([](Port& p) { p.close(); });
}

// Without a device list, port n is COMn up to kComPorts. With one, n is a place in the list
// counted from 1, and an empty entry is a gap: for {"COM7", "", "COM9"}, port 3 is COM9 and port 2
// has no device.
std::optional<std::string> Win32SerialLibrary::deviceName(int port) const {
    if (devices_.empty()) {
        if (port < 1 || port > kComPorts) {
            return std::nullopt;
        }
        return "COM" + std::to_string(port);
    }
    if (port < 1 || port > static_cast<int>(devices_.size()) ||
        devices_[static_cast<std::size_t>(port - 1)].empty()) {
        return std::nullopt;
    }
    return devices_[static_cast<std::size_t>(port - 1)];
}

Win32SerialLibrary::Port* Win32SerialLibrary::openPort(int port) {
    Port* p = slots_.find(port);
    return p != nullptr && p->open() ? p : nullptr;
}

bool Win32SerialLibrary::openNow(int port) {
    return openPort(port) != nullptr;
}

std::string Win32SerialLibrary::whyNoDevice(int port) const {
    return devices_.empty() ? "There is no serial port " + std::to_string(port) +
                                  ": Windows numbers COM1 to COM" + std::to_string(kComPorts) + "."
                            : "There is no serial port " + std::to_string(port) + ": " +
                                  std::to_string(devices_.size()) + " device(s) are named.";
}

// Call this straight after the failed system call: the reason is taken from GetLastError, and it
// has to be read before close() can overwrite it.
int Win32SerialLibrary::vanish(int port, Port& p) {
    const DWORD error = GetLastError();
    p.close();
    return failVanished(port, p.name, systemMessage(error));
}

int Win32SerialLibrary::openFailed(int port, const std::string& name, unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return fail(port, PortError::NotFound,
                    "Cannot open " + name +
                        ": there is no such port. Is the adapter plugged in? Device Manager shows "
                        "the numbers of the ports under \"Ports (COM & LPT)\".",
                    kErrOpenFailed);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // A serial port opens for one program at a time; Windows says "access
        // denied" to the second.
        return failBusy(port, name);
    default:
        return failOpen(port, PortError::OpenFailed, name, systemMessage(error));
    }
}

bool Win32SerialLibrary::applyTimeouts(Port& p, std::uint32_t writeTimeoutMs) {
    // Reads return at once with what is there; a write waits at most the
    // write time-out as a whole, whatever its length.
    COMMTIMEOUTS t{};
    // Only together with both read totals at zero does MAXDWORD make ReadFile return at once, even
    // with no bytes.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 0;
    // 0 would mean no time-out at all.
    t.WriteTotalTimeoutConstant = std::max<DWORD>(writeTimeoutMs, 1);
    return SetCommTimeouts(p.handle, &t) != 0;
}

// The port must have a name and be closed: name is dereferenced as it stands, and an open handle
// in p would be overwritten and leak.
int Win32SerialLibrary::openDevice(int port) {
    const std::optional<std::string> name = deviceName(port);
    Port& p = slots_.slot(port);
    const std::string path = win32serial::devicePath(*name);
    // Share mode 0 keeps other programs out while the port is open. Without the overlapped flag,
    // each ReadFile and WriteFile finishes before it returns, so the time-outs set below bound the
    // wait.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return openFailed(port, *name, GetLastError());
    }
    // CreateFile also opens things that are not serial ports; having no DCB gives them away.
    if (!commState(h)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        return failNotSerial(port, *name, systemMessage(error));
    }
    p.handle = h;
    p.name = *name;
    DWORD modem = 0;
    // A driver that cannot report the modem status is taken to have no modem lines, which makes
    // later parity and DTR/RTS requests lenient.
    p.noModemLines = GetCommModemStatus(h, &modem) == 0;
    p.dtrOn = true;
    p.rtsOn = true;
    if (!applyTimeouts(p, writeTimeout(port))) {
        const DWORD error = GetLastError();
        p.close();
        return failOpen(port, PortError::OpenFailed, *name,
                        "its time-outs cannot be set (" + systemMessage(error) + ")");
    }
    clearError(port);
    return 0;
}

void Win32SerialLibrary::closeDevice(int port) {
    if (Port* p = slots_.find(port)) {
        p->close();
    }
}

// With ERROR_SUCCESS the driver took the call but read back something else, so there is no system
// text to add.
int Win32SerialLibrary::refuse(int port, Port& p, const std::string& what, unsigned long error) {
    return failRefused(port, p.name, what,
                       error != ERROR_SUCCESS ? systemMessage(error) : std::string());
}

int Win32SerialLibrary::setLine(int port, std::int32_t rate, int mode) {
    Port* const p = &slots_.at(port);
    std::optional<DCB> before = commState(p->handle);
    if (!before) {
        return vanish(port, *p);
    }
    DCB asked = *before;
    win32serial::setLine(asked, static_cast<DWORD>(rate), mode);
    // Named before parity may be dropped below, so that a refusal of the whole line still tells
    // what the caller asked for.
    const std::string wanted = win32serial::lineName(asked);
    bool set = SetCommState(p->handle, &asked) != 0;
    const DWORD error = set ? ERROR_SUCCESS : GetLastError();
    // Even parity at 9600 bit/s on a pseudo-terminal is thus retried as 9600 without parity. The
    // check below compares with the changed request, so the call can succeed.
    if (!set && p->noModemLines && asked.Parity != NOPARITY) {
        // The line cannot hold parity: ask for the rest without it.
        asked.Parity = NOPARITY;
        asked.fParity = FALSE;
        set = SetCommState(p->handle, &asked) != 0;
    }
    std::string refused = wanted;
    if (set) {
        const std::optional<DCB> held = commState(p->handle);
        if (!held) {
            return vanish(port, *p);
        }
        refused = win32serial::lineRefusal(asked, *held, p->noModemLines);
        if (refused.empty()) {
            return 0;
        }
    }
    // A driver may have taken part of it (Wine puts a pseudo-terminal at
    // 38400 bit/s for a rate it cannot set): the line stays as it was.
    SetCommState(p->handle, &*before);
    // The error was saved before the restoring call, which could have replaced it.
    return refuse(port, *p, refused, error);
}

int Win32SerialLibrary::setFlow(int port, int mode) {
    Port* const p = &slots_.at(port);
    std::optional<DCB> before = commState(p->handle);
    if (!before) {
        return vanish(port, *p);
    }
    DCB asked = *before;
    // The remembered states go in because SetCommState acts on DTR and RTS too: after RTS was
    // switched off, mode 0 must leave it off.
    win32serial::setFlow(asked, mode, p->dtrOn, p->rtsOn);
    std::string refused = win32serial::flowName(asked);
    DWORD error = ERROR_SUCCESS;
    if (SetCommState(p->handle, &asked)) {
        const std::optional<DCB> held = commState(p->handle);
        if (!held) {
            return vanish(port, *p);
        }
        refused = win32serial::flowRefusal(asked, *held);
        if (refused.empty()) {
            return 0;
        }
    } else {
        error = GetLastError();
    }
    SetCommState(p->handle, &*before);
    return refuse(port, *p, refused, error);
}

int Win32SerialLibrary::setModemLine(int port, ModemLine line, bool on) {
    Port& p = slots_.at(port);
    // The wanted state is stored before the driver is asked, since setFlow builds its next DCB
    // from it.
    const bool dtr = line == ModemLine::Dtr;
    (dtr ? p.dtrOn : p.rtsOn) = on;
    const DWORD function = dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (EscapeCommFunction(p.handle, function) || p.noModemLines) {
        return 0;
    }
    return refuse(port, p, modemLineRequest(line, on), GetLastError());
}

long Win32SerialLibrary::baudOfClosedPort(int port) {
    return notOpen(port);
}

long Win32SerialLibrary::readBaud(int port) {
    Port* const p = &slots_.at(port);
    const std::optional<DCB> dcb = commState(p->handle);
    if (!dcb) {
        return vanish(port, *p);
    }
    return static_cast<long>(dcb->BaudRate);
}

// A device found gone gives 0, like a silent line, with the reason recorded by vanish(); the next
// read finds the port closed and gives kErrNotOpen.
int Win32SerialLibrary::readBytes(int port, std::uint8_t* buf, int len) {
    Port* p = openPort(port);
    if (!p) {
        return kErrNotOpen;
    }
    // Also clears a framing or overrun error, which some drivers hold against
    // the next read; a port whose device is gone fails it.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(p->handle, &errors, &status)) {
        vanish(port, *p);
        return 0;
    }
    DWORD got = 0;
    if (!ReadFile(p->handle, buf, static_cast<DWORD>(len), &got, nullptr)) {
        vanish(port, *p);
        return 0;
    }
    return static_cast<int>(got);
}

int Win32SerialLibrary::writeBytes(int port, const std::uint8_t* buf, int len) {
    Port* const p = &slots_.at(port);
    DWORD written = 0;
    const BOOL ok = WriteFile(p->handle, buf, static_cast<DWORD>(len), &written, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    // A time-out is not an error here but a short count: if 60 of 100 bytes went out, the other 40
    // are purged and 60 is returned.
    if (!ok && error != ERROR_SEM_TIMEOUT && error != ERROR_TIMEOUT) {
        DWORD errors = 0;
        // Tells a dead device from a failed write: a port that still answers stays open and gives
        // kErrIo. The probe replaces the last error, so the write's own code is put back for
        // vanish() to report.
        if (!ClearCommError(p->handle, &errors, nullptr)) {
            SetLastError(error);
            return vanish(port, *p);
        }
        failWrite(port, p->name, systemMessage(error));
        PurgeComm(p->handle, PURGE_TXABORT | PURGE_TXCLEAR);
        return kErrIo;
    }
    if (written < static_cast<DWORD>(len)) {
        // The write time-out ran out: the rest of the frame must not follow later.
        PurgeComm(p->handle, PURGE_TXABORT | PURGE_TXCLEAR);
    }
    return static_cast<int>(written);
}

int Win32SerialLibrary::sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) {
    if (const int result = SerialLibraryBase::sio_SetWriteTimeouts(port, totalTimeoutMs)) {
        return result;
    }
    // A closed port needs nothing more, as openDevice applies writeTimeout(port) when it opens.
    if (Port* p = openPort(port)) {
        if (!applyTimeouts(*p, totalTimeoutMs)) {
            return vanish(port, *p);
        }
    }
    return 0;
}

bool Win32SerialLibrary::isOpen(int port) const {
    const Port* p = slots_.find(port);
    return p != nullptr && p->open();
}

} // namespace tq80
