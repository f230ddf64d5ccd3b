#pragma once

// tq80ctl's ports on its own serial library, which needs no Qt: numbered as
// the window numbers them, or one device named by its path.

#include "ctl/link/SerialPorts.h"
#include "serial/posix/PosixSerialLibrary.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tq80::ctl {

class PosixPorts final : public SerialPorts {
public:
    // What the system knows of one device's adapter (number and presence unset).
    using Adapters = std::function<std::vector<PortInfo>()>;

    // systemPorts lists the system's serial devices as the window does; it is
    // asked only when a port is chosen by number and TQ80_PORTS is not set.
    // adapters is asked only when the ports are listed.
    PosixPorts(std::function<std::vector<std::string>()> systemPorts, Adapters adapters)
        : systemPorts_(std::move(systemPorts))
        , adapters_(std::move(adapters)) {}

    SerialLibrary& numbered() override;
    SerialLibrary& forDevice(const std::string& path, int& port) override;
    std::string deviceName(SerialLibrary& library, int port) override;
    std::string openFailure(SerialLibrary& library, int port) override;
    std::vector<PortInfo> list() override;
    bool numberedByEnvironment() override;

private:
    PosixSerialLibrary* asPosix(SerialLibrary& library) const;

    std::function<std::vector<std::string>()> systemPorts_;
    Adapters adapters_;
    std::unique_ptr<PosixSerialLibrary> numbered_;
    std::unique_ptr<PosixSerialLibrary> single_;
};

} // namespace tq80::ctl
