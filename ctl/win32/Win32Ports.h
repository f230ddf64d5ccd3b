#pragma once

// tq80ctl's ports on the Win32 serial library: port n is COMn, and --device
// names a port ("COM5") or a device path ("\\.\COM5").

#include "ctl/link/SerialPorts.h"
#include "serial/win32/Win32SerialLibrary.h"

#include <memory>
#include <string>
#include <vector>

namespace tq80::ctl {

class Win32Ports final : public SerialPorts {
public:
    SerialLibrary& numbered() override;
    SerialLibrary& forDevice(const std::string& path, int& port) override;
    std::string deviceName(SerialLibrary& library, int port) override;
    std::string openFailure(SerialLibrary& library, int port) override;
    // The COM ports that Windows names, with what the device manager knows of
    // each adapter.
    std::vector<PortInfo> list() override;

private:
    Win32SerialLibrary* asWin32(SerialLibrary& library) const;

    std::unique_ptr<Win32SerialLibrary> numbered_;
    std::unique_ptr<Win32SerialLibrary> single_;
};

} // namespace tq80::ctl
