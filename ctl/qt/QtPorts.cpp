#include "ctl/qt/QtPorts.h"

#include "serial/PathText.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq80::ctl {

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
