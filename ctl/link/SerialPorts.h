#pragma once

#include "platform/SerialLibrary.h"

#include <string>
#include <vector>

namespace tq80::ctl {

// One numbered port, and what the system knows of the adapter behind it.
struct PortInfo {
    int number = 0;
    std::string path;     // empty: a number without a device (an empty piece of TQ80_PORTS)
    bool present = false; // the device is there now
    // From the system's serial port list, empty where it says nothing.
    std::string description;
    std::string manufacturer;
    std::string serialNumber;
};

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
    // Every port that numbered() serves, by number.
    virtual std::vector<PortInfo> list() = 0;
    // Whether numbered() takes its ports from TQ80_PORTS rather than from the
    // system, so that a message about no ports can say which of them has none.
    virtual bool numberedByEnvironment() { return false; }
};

} // namespace tq80::ctl
