/*
 * Provides serial libraries for two ways of naming a port: by number, from a map made once and
 * kept, or by path, from a map with a single entry made anew at each call. The functions that
 * describe a port take the library back and find out which of the two it is by its address.
 * Listing goes through the numbered map and adds what is known of each adapter.
 */
#include "ctl/posix/PosixPorts.h"

#include "ctl/posix/AccessAdvice.h"
#include "serial/PathText.h"

#include <filesystem>
#include <system_error>

namespace tq80::ctl {

namespace {

// The device a path leads to, links followed; the path itself when it leads
// nowhere.
std::string canonical(const std::string& path) {
    // With an error code, canonical reports a missing path here instead of throwing.
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

} // namespace

SerialLibrary& PosixPorts::numbered() {
    // Made at the first call and then kept, so references handed out earlier stay valid.
    if (!numbered_) {
        numbered_ = std::make_unique<PosixSerialLibrary>(PortMap(systemPorts_));
    }
    return *numbered_;
}

SerialLibrary& PosixPorts::forDevice(const std::string& path, int& port) {
    // "ttyUSB0" means /dev/ttyUSB0, as in TQ80_PORTS. Only a relative path
    // needs the working directory.
    const bool relative =
        !path.empty() && path.front() != '/' && path.find('/') != std::string::npos;
    // Replaces the library of the previous call, so a reference to that one must not be used any
    // more.
    single_ = std::make_unique<PosixSerialLibrary>(PortMap(
        {PortMap::resolvePath(path, relative ? PortMap::workingDirectory() : std::string())}));
    // The map has this one device, so its number is 1.
    port = 1;
    return *single_;
}

// Null for a library that was not made here; the callers then answer with an empty text.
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
        // The advice needs the path as it is, to look at the file; only the message shows its
        // printable form.
        const std::string path = q->ports().devicePath(port).value_or("");
        return "permission denied on " + printablePath(path) + ". " + accessAdvice(path);
    }
    return q->lastError(port);
}

std::vector<PortInfo> PosixPorts::list() {
    numbered();
    const PortMap& map = numbered_->ports();
    const std::vector<PortInfo> known = adapters_ ? adapters_() : std::vector<PortInfo>();
    std::vector<PortInfo> out;
    for (int n = 1; n <= map.count(); ++n) {
        PortInfo info;
        info.number = n;
        info.path = map.devicePath(n).value_or("");
        std::error_code ec;
        info.present = !info.path.empty() && std::filesystem::exists(info.path, ec);
        // A name under /dev/serial/by-id/ is a link to the device the system
        // lists.
        const std::string device = info.present ? canonical(info.path) : std::string();
        // An absent port has an empty device and so matches nothing: it is still listed, with its
        // number and path but without adapter details.
        for (const PortInfo& k : known) {
            if (!device.empty() && k.path == device) {
                info.description = k.description;
                info.manufacturer = k.manufacturer;
                info.serialNumber = k.serialNumber;
            }
        }
        out.push_back(info);
    }
    return out;
}

bool PosixPorts::numberedByEnvironment() {
    // Makes sure that numbered_ is set before it is used below.
    numbered();
    return numbered_->ports().fromEnvironment();
}

} // namespace tq80::ctl
