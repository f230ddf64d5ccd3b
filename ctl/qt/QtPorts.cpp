/*
 * Supplies tq80ctl's ports through two Qt serial libraries: one over the numbered ports, made at
 * first use and kept, and one over a single named device. Callers hold plain SerialLibrary
 * references, so the name and error queries first find out by address which of the two they were
 * given, and answer with empty text for any other. The listing joins the numbered paths with what
 * Qt reports of each adapter.
 */
#include "ctl/qt/QtPorts.h"

#include "ctl/posix/AccessAdvice.h"
#include "serial/PathText.h"

#include <QSerialPortInfo>

#include <filesystem>
#include <system_error>

namespace tq80::ctl {

namespace {

// The device a path leads to, links followed; the path itself when it leads
// nowhere.
std::string canonical(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

} // namespace

SerialLibrary& QtPorts::numbered() {
    if (!numbered_) {
        numbered_ = std::make_unique<QtSerialLibrary>();
    }
    return *numbered_;
}

// The library of an earlier call is destroyed here, so a reference to it must no longer be used.
// The new one holds a single path, hence port 1.
SerialLibrary& QtPorts::forDevice(const std::string& path, int& port) {
    // "ttyUSB0" means /dev/ttyUSB0, as in TQ80_PORTS.
    single_ = std::make_unique<QtSerialLibrary>(
        PortMap({PortMap::resolvePath(path, PortMap::workingDirectory())}));
    port = 1;
    return *single_;
}

QtSerialLibrary* QtPorts::asQt(SerialLibrary& library) const {
    if (&library == numbered_.get()) {
        return numbered_.get();
    }
    if (&library == single_.get()) {
        return single_.get();
    }
    return nullptr;
}

std::string QtPorts::deviceName(SerialLibrary& library, int port) {
    const QtSerialLibrary* q = asQt(library);
    return q ? printablePath(q->ports().devicePath(port).value_or("")) : std::string();
}

// A permission fault gets its own wording, with the path and advice; other faults pass on the
// library's text.
std::string QtPorts::openFailure(SerialLibrary& library, int port) {
    const QtSerialLibrary* q = asQt(library);
    if (!q) {
        return {};
    }
    if (q->lastErrorKind(port) == PortError::PermissionDenied) {
        const std::string path = q->ports().devicePath(port).value_or("");
        return "permission denied on " + printablePath(path) + ". " + accessAdvice(path);
    }
    return q->lastError(port);
}

std::vector<PortInfo> QtPorts::list() {
    numbered();
    const PortMap& map = numbered_->ports();
    const QList<QSerialPortInfo> known = QSerialPortInfo::availablePorts();
    std::vector<PortInfo> out;
    // A port whose path is gone stays in the list as not present, so the numbers after it do not
    // shift.
    for (int n = 1; n <= map.count(); ++n) {
        PortInfo info;
        info.number = n;
        info.path = map.devicePath(n).value_or("");
        std::error_code ec;
        info.present = !info.path.empty() && std::filesystem::exists(info.path, ec);
        // A name under /dev/serial/by-id/ is a link to the device the system
        // lists.
        const std::string device = info.present ? canonical(info.path) : std::string();
        for (const QSerialPortInfo& k : known) {
            if (!device.empty() && k.systemLocation().toStdString() == device) {
                info.description = k.description().toStdString();
                info.manufacturer = k.manufacturer().toStdString();
                info.serialNumber = k.serialNumber().toStdString();
            }
        }
        out.push_back(info);
    }
    return out;
}

} // namespace tq80::ctl
