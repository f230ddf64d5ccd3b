/*
 * Keeps the current status of the buses behind one mutex and hands out copies, so a reader never
 * holds a reference into data a poll thread is changing. A single rising counter stamps a bus at
 * each change. Readers compare that stamp with the count they last saw, which tells them which
 * buses to copy again.
 */
#include "poller/PlantState.h"

#include <algorithm>
#include <utility>

namespace tq80::poller {

const char* stateName(StationState state) {
    switch (state) {
    case StationState::Unknown:
        return "unknown";
    case StationState::Ok:
        return "ok";
    case StationState::SensorError:
        return "sensor error";
    case StationState::NotAnswering:
        return "not answering";
    case StationState::Quarantined:
        return "quarantined";
    }
    return "unknown";
}

const char* reasonName(FailureReason reason) {
    switch (reason) {
    case FailureReason::Timeout:
        return "timeout";
    case FailureReason::Crc:
        return "crc";
    case FailureReason::Exception:
        return "exception";
    case FailureReason::Short:
        return "short";
    case FailureReason::Port:
        return "port";
    }
    return "timeout";
}

// Buckets are cumulative, so one request raises every bound it fits under: 0.03 s raises the seven
// from 0.05 up. 6 s fits none and shows only in count and sumSeconds.
void DurationHistogram::add(double seconds) {
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
        if (seconds <= kBounds[i]) {
            ++counts[i];
        }
    }
    ++count;
    sumSeconds += seconds;
}

void PlantState::setLayout(const std::vector<Layout>& buses) {
    std::lock_guard lock(mutex_);
    std::vector<BusStatus> next;
    next.reserve(buses.size());
    for (const Layout& layout : buses) {
        const auto old = std::find_if(buses_.begin(), buses_.end(),
                                      [&](const BusStatus& b) { return b.name == layout.name; });
        BusStatus bus;
        bus.name = layout.name;
        // A fresh stamp even for a bus that was kept, so the next changedSince returns it with its
        // new station list.
        bus.changedAt = ++changes_;
        if (old != buses_.end()) {
            bus.up = old->up;
            bus.roundSeconds = old->roundSeconds;
            bus.durations = old->durations;
        }
        for (int station : layout.stations) {
            StationStatus s;
            s.station = station;
            if (old != buses_.end()) {
                const auto kept =
                    std::find_if(old->stations.begin(), old->stations.end(),
                                 [&](const StationStatus& o) { return o.station == station; });
                if (kept != old->stations.end()) {
                    // Takes over the readings and counters too; a station new to this bus stays
                    // Unknown with zero counters.
                    s = *kept;
                }
            }
            bus.stations.push_back(std::move(s));
        }
        next.push_back(std::move(bus));
    }
    // Replaced only after the loop, because old and kept point into buses_.
    buses_ = std::move(next);
}

std::vector<BusStatus> PlantState::snapshot() const {
    std::lock_guard lock(mutex_);
    return buses_;
}

std::vector<BusStatus> PlantState::changedSince(std::uint64_t& seen) const {
    std::lock_guard lock(mutex_);
    std::vector<BusStatus> changed;
    for (const BusStatus& bus : buses_) {
        if (bus.changedAt > seen) {
            changed.push_back(bus);
        }
    }
    // Set under the same lock as the copying, so no change can slip in between and be missed. With
    // seen at 7 and buses stamped 5 and 9, only the second is copied and seen becomes 9.
    seen = changes_;
    return changed;
}

} // namespace tq80::poller
