#include "ctl/qt/QtPorts.h"

#include "ctl/posix/AccessAdvice.h"
#include "serial/PathText.h"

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

} // namespace tq80::ctl
