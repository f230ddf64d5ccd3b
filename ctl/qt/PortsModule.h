#pragma once

// The system's serial devices as Qt lists them (and so as the window numbers
// them) are in a module of their own, loaded only when a port is chosen by
// number without TQ80_PORTS, or when the ports are listed, so that tq80ctl
// otherwise starts without Qt.

#include <cstddef>

// File name of the module, looked for where the chart's module is.
#define TQ80CTL_PORTS_MODULE "libtq80ctl_ports.so"

extern "C" {
// Writes the devices' paths into out, each ended by '\0', at most size bytes;
// gives the size all of them need, so that a caller whose buffer was too
// small asks again.
using Tq80ctlSystemPorts = std::size_t (*)(char* out, std::size_t size);
// The same for what the system knows of each device's adapter: four texts a
// device, each ended by '\0' (its path, description, maker, serial number).
using Tq80ctlPortAdapters = std::size_t (*)(char* out, std::size_t size);
}

#define TQ80CTL_SYSTEM_PORTS "tq80ctl_system_ports"
#define TQ80CTL_PORT_ADAPTERS "tq80ctl_port_adapters"
