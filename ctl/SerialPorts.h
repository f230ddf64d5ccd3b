#pragma once

#include "platform/SerialLibrary.h"

#include <string>

namespace tq80::ctl {

// Where tq80ctl's ports come from: numbered as the window numbers them, or one
// device named by its path.
class SerialPorts {
public:
    virtual ~SerialPorts() = default;
    // The library that serves ports by number (--port N, detect).
    virtual SerialLibrary& numbered() = 0;
    // A library through which the device at path is reached, and its port number there.
    virtual SerialLibrary& forDevice(const std::string& path, int& port) = 0;
    // The device behind a port, for messages; empty when there is none.
    virtual std::string deviceName(SerialLibrary& library, int port) = 0;
    // Why the last open or set-up of the port failed, and what to do about it.
    virtual std::string openFailure(SerialLibrary& library, int port) = 0;
};

} // namespace tq80::ctl
