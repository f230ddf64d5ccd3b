#pragma once

// Several TQ80s on one RS-485 line. Every device hears every frame; those
// addressed answer, and when more than one answers at once (a broadcast, or
// two devices set to the same station) their replies collide on the line.

#include "sim/DeviceModel.h"

#include <functional>
#include <optional>
#include <vector>

namespace tq80::sim {

class DeviceBus {
public:
    void attach(DeviceModel& device) { devices_.push_back(&device); }
    const std::vector<DeviceModel*>& devices() const { return devices_; }

    // What the line carries after a request frame: nothing, one reply as it
    // is, or the collision of several. hears(device) says whether a device
    // can read the line at its present settings; answering is the number of
    // devices that replied. The replies leave together, one turnaround
    // after the request.
    std::optional<ByteArray> handleFrame(const ByteArray& frame,
                                         const std::function<bool(const DeviceModel&)>& hears,
                                         int* answering = nullptr);

    // Two drivers on one pair of wires: where either pulls the line to 0 the
    // receiver reads 0, so the bytes are ANDed, and the longer reply runs
    // on alone. Almost never a frame with a good CRC.
    static ByteArray collide(const std::vector<ByteArray>& replies);

private:
    std::vector<DeviceModel*> devices_;
};

} // namespace tq80::sim
