#pragma once

// What Windows tells of its COM ports, made into tq80ctl's port list. Plain
// C++: the rules are tested apart from the system calls (Win32Ports.cpp).

#include "ctl/link/SerialPorts.h"

#include <string>
#include <string_view>
#include <vector>

namespace tq80::ctl {

// An adapter of the Ports device class, as the device manager describes it.
struct ComAdapter {
    std::string portName;     // its PortName value: "COM5"
    std::string description;  // "USB Serial Port"
    std::string manufacturer; // "FTDI"
    // The device instance id, "USB\VID_0403&PID_6001\A50285BI"; for a port of
    // a composite USB device, the id of the device it belongs to.
    std::string instanceId;
};

// n for "COMn" in any case, COM1 to COM256; else 0.
int comNumber(std::string_view name);

// The adapter's serial number as its device instance id carries it: the last
// part of a USB id, or the FTDI driver's part before the channel letter; empty
// where Windows made the last part up itself (it holds an '&' then) and for
// the other buses.
std::string serialNumberOf(std::string_view instanceId);

// Each COM port among the names (they may repeat, and may name other
// devices), by number, as "COMn", with what the adapter of that port name
// says of itself.
std::vector<PortInfo> comPortList(const std::vector<std::string>& names,
                                  const std::vector<ComAdapter>& adapters);

} // namespace tq80::ctl
