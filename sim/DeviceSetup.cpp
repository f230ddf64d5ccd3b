// A station's device set up from the command line: the settings given for
// every device (station 0) and those given for its station, in the order the
// line gives them, so that the last of a repeated setting wins.

#include "sim/SimOptions.h"

namespace tq80::sim {

void SimOptions::configure(DeviceModel& model, std::uint8_t station) const {
    model.setStation(station);
    model.setLineSettings(line);
    const auto mine = [station](int st) { return st == 0 || st == station; };
    for (const auto& t : temperatures) {
        if (mine(t.station)) {
            model.setTemperature(t.value.first, t.value.second);
        }
    }
    for (const auto& t : offsets) {
        if (mine(t.station)) {
            model.setOffset(t.value.first, t.value.second);
        }
    }
    for (const auto& t : sensorErrors) {
        if (mine(t.station)) {
            model.setSensorError(t.value, true);
        }
    }
    for (const auto& t : moduleTemperatures) {
        if (mine(t.station)) {
            model.setModuleTemperature(t.value);
        }
    }
}

} // namespace tq80::sim
