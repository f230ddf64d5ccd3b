#include "ctl/posix/PosixPorts.h"

#include "ctl/posix/AccessAdvice.h"
#include "serial/PathText.h"

namespace tq80::ctl {

SerialLibrary& PosixPorts::numbered() {
    if (!numbered_) {
        numbered_ = std::make_unique<PosixSerialLibrary>(PortMap(systemPorts_));
    }
    return *numbered_;
}

SerialLibrary& PosixPorts::forDevice(const std::string& path, int& port) {
    // "ttyUSB0" means /dev/ttyUSB0, as in TQ80_PORTS.
    single_ = std::make_unique<PosixSerialLibrary>(
        PortMap({PortMap::resolvePath(path, PortMap::workingDirectory())}));
    port = 1;
    return *single_;
}

PosixSerialLibrary* PosixPorts::asPosix(SerialLibrary& library) const {
    if (&library == numbered_.get()) {
        return numbered_.get();
    }
    if (&library == single_.get()) {
        return single_.get();
    }
    return nullptr;
}

std::string PosixPorts::deviceName(SerialLibrary& library, int port) {
    const PosixSerialLibrary* q = asPosix(library);
    return q ? printablePath(q->ports().devicePath(port).value_or("")) : std::string();
}

std::string PosixPorts::openFailure(SerialLibrary& library, int port) {
    const PosixSerialLibrary* q = asPosix(library);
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
