#pragma once

// tq80ctl's ports on the real serial library: numbered as the window numbers
// them, or one device named by its path.

#include "ctl/SerialPorts.h"
#include "serial/qt/QtSerialLibrary.h"

#include <memory>
#include <string>

namespace tq80::ctl {

class QtPorts final : public SerialPorts {
public:
    SerialLibrary& numbered() override;
    SerialLibrary& forDevice(const std::string& path, int& port) override;
    std::string deviceName(SerialLibrary& library, int port) override;
    std::string openFailure(SerialLibrary& library, int port) override;
    std::vector<PortInfo> list() override;

private:
    QtSerialLibrary* asQt(SerialLibrary& library) const;

    std::unique_ptr<QtSerialLibrary> numbered_;
    std::unique_ptr<QtSerialLibrary> single_;
};

// What to do when the user may not open path: which group the device
// grants access to, and how to join it; or, when no group may, that only its
// owner can open it.
std::string accessAdvice(const std::string& path);

} // namespace tq80::ctl
