#include "ctl/qt/PortsModule.h"

#include "serial/qt/PortMap.h"

#include <cstring>

extern "C" {

__attribute__((visibility("default"))) std::size_t tq80ctl_system_ports(char* out,
                                                                        std::size_t size) {
    std::size_t needed = 0;
    for (const std::string& path : tq80::PortMap::systemPorts()) {
        if (needed + path.size() + 1 <= size) {
            std::memcpy(out + needed, path.c_str(), path.size() + 1);
        }
        needed += path.size() + 1;
    }
    return needed;
}
}
