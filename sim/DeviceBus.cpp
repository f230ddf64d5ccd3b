/*
 * Passes a request to the attached devices in turn and merges their answers into what the line
 * would carry.
 */
#include "sim/DeviceBus.h"

#include <algorithm>

namespace tq80::sim {

std::optional<ByteArray>
DeviceBus::handleFrame(const ByteArray& frame, const std::function<bool(const DeviceModel&)>& hears,
                       int* answering) {
    std::vector<ByteArray> replies;
    for (DeviceModel* d : devices_) {
        if (!hears || hears(*d)) {
            if (auto reply = d->handleFrame(frame)) {
                replies.push_back(std::move(*reply));
            }
        }
    }
    // Set before the empty check, so silence reports 0.
    if (answering) {
        *answering = static_cast<int>(replies.size());
    }
    if (replies.empty()) {
        return std::nullopt;
    }
    return replies.size() == 1 ? replies.front() : collide(replies);
}

ByteArray DeviceBus::collide(const std::vector<ByteArray>& replies) {
    std::size_t length = 0;
    for (const ByteArray& r : replies) {
        length = std::max(length, r.size());
    }
    // 0xFF leaves the other operand of an AND unchanged, so bytes past a shorter reply's end
    // survive; 0x01 and 0x02 collide to 0x00.
    ByteArray line(length, 0xFF);
    for (const ByteArray& r : replies) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            line[i] &= r[i];
        }
    }
    return line;
}

} // namespace tq80::sim
