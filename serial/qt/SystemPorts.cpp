// The system's serial devices as QSerialPortInfo lists them: the one part of
// the port numbering that needs Qt.

#include "serial/qt/PortMap.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace tq80 {

PortMap::PortMap()
    : PortMap(systemPorts) {}

std::vector<std::string> PortMap::systemPorts() {
    std::vector<std::string> paths;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        const QString location = info.systemLocation();
        if (!location.isEmpty()) {
            paths.push_back(location.toStdString());
        }
    }
    std::sort(paths.begin(), paths.end(), naturalLess);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

} // namespace tq80
