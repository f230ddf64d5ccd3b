/*
 * Hands Qt's list of serial devices through a C interface as '\0'-ended texts packed into the
 * caller's buffer, with one helper keeping the running count that both functions return.
 */
#include "ctl/qt/PortsModule.h"

#include "serial/qt/PortMap.h"

#include <QSerialPortInfo>

#include <cstring>
#include <string>

namespace {

// Appends text and its '\0' where it fits; counts it either way.
void put(const std::string& text, char* out, std::size_t size, std::size_t& needed) {
    // With size 16, a 12-letter path takes 13 bytes; a second one brings the count to 26 and is
    // left out whole, as is everything after it.
    if (needed + text.size() + 1 <= size) {
        std::memcpy(out + needed, text.c_str(), text.size() + 1);
    }
    needed += text.size() + 1;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) std::size_t tq80ctl_system_ports(char* out,
                                                                        std::size_t size) {
    std::size_t needed = 0;
    for (const std::string& path : tq80::PortMap::systemPorts()) {
        put(path, out, size, needed);
    }
    return needed;
}

__attribute__((visibility("default"))) std::size_t tq80ctl_port_adapters(char* out,
                                                                         std::size_t size) {
    std::size_t needed = 0;
    for (const QSerialPortInfo& k : QSerialPortInfo::availablePorts()) {
        // An unknown text still takes its '\0', which keeps the four in step for each device.
        put(k.systemLocation().toStdString(), out, size, needed);
        put(k.description().toStdString(), out, size, needed);
        put(k.manufacturer().toStdString(), out, size, needed);
        put(k.serialNumber().toStdString(), out, size, needed);
    }
    return needed;
}
}
