#pragma once

#include "sim/DeviceBus.h"
#include "sim/DeviceModel.h"
#include "testkit/RecordingSerialLibrary.h"
#include "testkit/VirtualTime.h"

#include <functional>
#include <optional>

namespace tq80::testkit {

// The device model on a port of the recording serial library, with wire
// timing: a written request reaches the model once its last character is on
// the line, and the reply follows after the turnaround, one character at a
// time at the device's bit rate. At a wrong bit rate or parity the device
// hears only garbage: it stays silent, or sends noise when asked to. More
// devices may share the line (attach): each answers its own station, and
// replies that leave together collide.
class AttachedDevice {
public:
    // What the line does to one reply before it arrives; lets tests inject
    // faults (corrupt, cut, split or delay it). The default leaves it be.
    struct Delivery {
        ByteArray bytes;
        double startMs;                 // when the first character begins
        std::optional<double> gapAfter; // split: a pause of this long ...
        std::size_t gapAt = 0;          // ... after this many bytes
    };
    using Fault = std::function<void(Delivery&)>;

    AttachedDevice(RecordingSerialLibrary& library, VirtualTime& time, int port,
                   sim::DeviceModel& model);
    ~AttachedDevice();
    AttachedDevice(const AttachedDevice&) = delete;
    AttachedDevice& operator=(const AttachedDevice&) = delete;

    // Another device on the same line.
    void attach(sim::DeviceModel& model) { bus_.attach(model); }

    bool noiseAtWrongRate = false;
    Fault fault;

    int requestsHeard() const { return requestsHeard_; }
    int repliesSent() const { return repliesSent_; }

private:
    void onWrite(const ByteArray& bytes);

    RecordingSerialLibrary& library_;
    VirtualTime& time_;
    int port_;
    sim::DeviceBus bus_;
    int requestsHeard_ = 0;
    int repliesSent_ = 0;
    std::uint32_t noiseSeed_ = 12345;
};

} // namespace tq80::testkit
