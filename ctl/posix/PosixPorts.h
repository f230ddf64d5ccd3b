#pragma once

// tq80ctl's ports on its own serial library, which needs no Qt: numbered as
// the window numbers them, or one device named by its path.

#include "ctl/SerialPorts.h"
#include "serial/posix/PosixSerialLibrary.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tq80::ctl {

class PosixPorts final : public SerialPorts {
public:
    // systemPorts lists the system's serial devices as the window does; it is
    // asked only when a port is chosen by number and TQ80_PORTS is not set.
    explicit PosixPorts(std::function<std::vector<std::string>()> systemPorts)
        : systemPorts_(std::move(systemPorts)) {}

    SerialLibrary& numbered() override;
    SerialLibrary& forDevice(const std::string& path, int& port) override;
    std::string deviceName(SerialLibrary& library, int port) override;
    std::string openFailure(SerialLibrary& library, int port) override;

private:
    PosixSerialLibrary* asPosix(SerialLibrary& library) const;

    std::function<std::vector<std::string>()> systemPorts_;
    std::unique_ptr<PosixSerialLibrary> numbered_;
    std::unique_ptr<PosixSerialLibrary> single_;
};

} // namespace tq80::ctl
