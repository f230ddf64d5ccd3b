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

} // namespace tq80::ctl
