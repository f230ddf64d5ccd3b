/*
 * Plays the devices' side of a serial line in virtual time. Each write on the port reaches
 * onWrite, which finds out whether a device can hear it, has the bus compute the reply at once,
 * and schedules the bytes for when a real line would bring them. The fault hook may alter a reply
 * between those last two steps.
 */
#include "testkit/AttachedDevice.h"

#include <algorithm>

namespace tq80::testkit {

AttachedDevice::AttachedDevice(RecordingSerialLibrary& library, VirtualTime& time, int port,
                               sim::DeviceModel& model)
    : library_(library)
    , time_(time)
    , port_(port) {
    bus_.attach(model);
    library_.setResponder(port_, [this](const ByteArray& bytes) { onWrite(bytes); });
}

AttachedDevice::~AttachedDevice() {
    // The responder holds this object's address, so it has to go first.
    library_.setResponder(port_, nullptr);
}

void AttachedDevice::onWrite(const ByteArray& bytes) {
    const auto hears = [this](const sim::DeviceModel& m) {
        const sim::LineSettings line = m.lineSettings();
        return library_.lineRate(port_) == line.baud && library_.lineParity(port_) == line.parity;
    };
    const auto& devices = bus_.devices();
    const auto first = std::find_if(devices.begin(), devices.end(),
                                    [&](const sim::DeviceModel* m) { return hears(*m); });
    // When no device hears, the first one's line still paces the noise; the list is not empty, as
    // the constructor attaches a model.
    const sim::LineSettings line =
        (first != devices.end() ? *first : devices.front())->lineSettings();
    const double charMs = line.charTimeMs();
    const double now = static_cast<double>(time_.now());
    const double requestEnd = now + static_cast<double>(bytes.size()) * charMs;

    if (first == devices.end()) {
        if (noiseAtWrongRate) {
            ByteArray noise(5);
            for (std::uint8_t& b : noise) {
                noiseSeed_ = noiseSeed_ * 1103515245u + 12345u;
                b = static_cast<std::uint8_t>(noiseSeed_ >> 16);
            }
            library_.deliverPaced(port_, requestEnd + sim::kTurnaroundMs, noise, charMs);
        }
        return;
    }

    ++requestsHeard_;
    std::optional<ByteArray> reply = bus_.handleFrame(bytes, hears);
    if (!reply) {
        return;
    }
    Delivery d{*reply, requestEnd + sim::kTurnaroundMs, std::nullopt, 0};
    if (fault) {
        fault(d);
    }
    if (d.bytes.empty()) {
        return;
    }
    ++repliesSent_;
    // A gap placed beyond the end is clamped to it, which leaves the reply whole.
    const std::size_t split = d.gapAfter ? std::min(d.gapAt, d.bytes.size()) : d.bytes.size();
    const ByteArray head(d.bytes.begin(), d.bytes.begin() + static_cast<long>(split));
    library_.deliverPaced(port_, d.startMs, head, charMs);
    if (split < d.bytes.size()) {
        const ByteArray tail(d.bytes.begin() + static_cast<long>(split), d.bytes.end());
        // At 1 ms per character, a split after 3 bytes with a gap of 200 ms starts the tail 203 ms
        // after the head.
        const double tailStart = d.startMs + static_cast<double>(split) * charMs + *d.gapAfter;
        library_.deliverPaced(port_, tailStart, tail, charMs);
    }
}

} // namespace tq80::testkit
