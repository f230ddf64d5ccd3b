#include "ctl/qt/QtPorts.h"

#include "serial/PathText.h"

#include <QSerialPortInfo>

#include <climits>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq80::ctl {

namespace {

// The device a path leads to, links followed; the path itself when it leads
// nowhere.
std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

} // namespace

SerialLibrary& QtPorts::numbered() {
    if (!numbered_) {
        numbered_ = std::make_unique<QtSerialLibrary>();
    }
    return *numbered_;
}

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
    for (int n = 1; n <= map.count(); ++n) {
        PortInfo info;
        info.number = n;
        info.path = map.devicePath(n).value_or("");
        struct stat st {};
        info.present = !info.path.empty() && ::stat(info.path.c_str(), &st) == 0;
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

std::string accessAdvice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return "Add your user to the group that owns the device (usually dialout), then log out "
               "and in again.";
    }
    const bool groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    if (groupMayUse) {
        const group* g = ::getgrgid(st.st_gid);
        const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
        return "Access is granted by the group '" + name + "': sudo usermod -aG " + name +
               " $USER, then log out and in again.";
    }
    const passwd* owner = ::getpwuid(st.st_uid);
    return "Only its owner (" + (owner ? std::string(owner->pw_name) : std::to_string(st.st_uid)) +
           ") may open it; a udev rule can give a group access to it.";
}

} // namespace tq80::ctl
