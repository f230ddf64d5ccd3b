/*
 * Builds the probe frame, computes the wait for its answer and picks the rates to try, all without
 * state.
 */
#include "device/Detection.h"

#include "device/Settings.h"

#include <algorithm>
#include <climits>

namespace tq80::device {

ByteArray detectionProbe() {
    return AppendCRC({kBroadcastStation, kReadHolding, kProbeRegister >> 8, kProbeRegister & 0xFF,
                      kProbeCount >> 8, kProbeCount & 0xFF});
}

int detectionReplyWaitMs(std::size_t probeBytes, std::int32_t rate) {
    if (rate <= 0) {
        // No line runs at such a rate; leave it to the floor.
        return 0;
    }
    const double bits = static_cast<double>(probeBytes) * 10.0;
    // For the 8-byte probe, 80 bits at 300 bit/s give 1200 ms; at 4800 they give 75 ms.
    const double ms = RoundHalfEven(bits / static_cast<double>(rate) * kReplyWaitFactor * 1000.0);
    // Converting a double beyond int's range would be undefined, hence the cap.
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

std::vector<std::int32_t> defaultDetectRates(const std::vector<std::int32_t>& portRates) {
    std::vector<std::int32_t> out;
    // Looping over the device's rates sets the order and keeps duplicates in portRates out.
    for (std::int32_t rate : acceptedRates()) {
        if (std::find(portRates.begin(), portRates.end(), rate) != portRates.end()) {
            out.push_back(rate);
        }
    }
    return out;
}

} // namespace tq80::device
