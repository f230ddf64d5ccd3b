/*
 * Decides which messages a snapshot calls for by comparing each station with what is remembered of
 * it, and hands them to the caller's send function. setLayout() only sorts out which stations
 * leave; clearDropped() later sends what erases them, and look() publishes the rest. All three
 * share the same members without a lock, so calls must not overlap.
 */
#include "tq80d/mqtt/PlantMessages.h"

#include "tq80d/mqtt/Payloads.h"

namespace tq80::daemon::mqtt {

namespace {

double unixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

PlantMessages::PlantMessages(MqttConfig config)
    : config_(std::move(config)) {}

void PlantMessages::setLayout(const std::vector<poller::PlantState::Layout>& layout) {
    std::set<StationKey> keep;
    for (const auto& bus : layout) {
        for (int station : bus.stations) {
            keep.insert({bus.name, station});
        }
    }
    for (auto it = stations_.begin(); it != stations_.end();) {
        if (!keep.count(it->first)) {
            dropped_.insert(it->first);
            it = stations_.erase(it);
        } else {
            ++it;
        }
    }
    // A station that left and came back before clearDropped() ran must not be erased at the
    // broker. Its memory is gone, though, so look() treats it as new.
    for (const StationKey& key : keep) {
        dropped_.erase(key);
    }
    layout_ = std::move(keep);
}

void PlantMessages::clearDropped(const Send& send) {
    // An empty retained payload makes the broker delete the message it held. The event topic needs
    // no clearing, since events are sent unretained.
    for (const auto& [bus, station] : dropped_) {
        if (config_.homeassistant) {
            for (const std::string& topic : stationDiscoveryTopics(config_, bus, station)) {
                send(topic, "", true);
            }
        }
        send(stationTopic(config_, bus, station, "state"), "", true);
        send(stationTopic(config_, bus, station, "availability"), "", true);
    }
    dropped_.clear();
}

void PlantMessages::look(const std::vector<poller::BusStatus>& buses, const Look& how,
                         Clock::time_point now, const Send& send) {
    const bool whole = how.everyStation();
    const auto heartbeat = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(config_.heartbeatSeconds));
    for (const poller::BusStatus& bus : buses) {
        for (const poller::StationStatus& status : bus.stations) {
            const StationKey key{bus.name, status.station};
            // A snapshot may still hold a station that has left; publishing it would bring back
            // the topics just cleared.
            if (layout_ && !layout_->count(key)) {
                continue;
            }
            auto [it, isNew] = stations_.try_emplace(key);
            Memory& memory = it->second;
            // A bus changes for one station at a time; its others are as
            // they were.
            if (!whole && memory.last == status && memory.lineOpen == bus.lineOpen) {
                continue;
            }
            memory.lineOpen = bus.lineOpen;
            if (config_.homeassistant && (how.discover || (isNew && how.connected))) {
                for (const Discovery& d : stationDiscovery(config_, key.first, key.second)) {
                    send(d.topic, d.payload, true);
                }
            }
            const std::optional<bool> online = stationOnline(status, memory.online, bus.lineOpen);
            // Nothing is sent while the availability is unknown.
            if (online && (online != memory.online || how.republish)) {
                send(stationTopic(config_, key.first, key.second, "availability"),
                     *online ? kOnline : kOffline, true);
            }
            memory.online = online;
            // The first look at a station has nothing to compare with, so it yields no events. The
            // memory is overwritten only after this comparison.
            if (memory.last) {
                for (const Event& event : eventsBetween(*memory.last, status)) {
                    send(stationTopic(config_, key.first, key.second, "event"),
                         eventPayload(event, unixNow()), false);
                }
            }
            memory.last = status;
            // The payload is made only when it is due: most looks at a
            // station find nothing new to say.
            if (status.answers() && status.lastReadingUnixSeconds) {
                const Values values{status.tenths, status.moduleTenths};
                bool due = how.republish || !memory.readingTime;
                if (config_.publish == PublishMode::EveryReading) {
                    due = due || memory.readingTime != status.lastReadingUnixSeconds;
                } else {
                    // Unchanged values are sent again once the heartbeat has passed since the last
                    // state, but only if the station got past the skip above.
                    due = due || memory.values != values || now - memory.stateAt >= heartbeat;
                }
                const auto state = due ? statePayload(status) : std::nullopt;
                if (state) {
                    send(stationTopic(config_, key.first, key.second, "state"), *state, true);
                    // Noted only when a state was handed to send, whatever became of it; a look
                    // with republish sends it again.
                    memory.readingTime = status.lastReadingUnixSeconds;
                    memory.values = values;
                    memory.stateAt = now;
                }
            }
        }
    }
}

} // namespace tq80::daemon::mqtt
