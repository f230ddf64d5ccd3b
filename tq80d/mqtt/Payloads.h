#pragma once

// What tq80d publishes, as pure functions of the config and a station's
// status: topics, the state JSON, availability, events and Home Assistant's
// discovery configs. The publisher decides when; these decide what.

#include "poller/PlantState.h"
#include "tq80d/mqtt/MqttConfig.h"

#include <optional>
#include <string>
#include <vector>

namespace tq80::daemon::mqtt {

// PREFIX/BUS/STATION/LEAF, leaf one of "state", "availability", "event". A
// character of the bus's name that a topic level cannot hold (/ + #) is _.
std::string stationTopic(const MqttConfig& config, const std::string& bus, int station,
                         const char* leaf);
// PREFIX/bridge/CLIENT_ID/availability: the broker's last will says offline.
std::string bridgeAvailabilityTopic(const MqttConfig& config);
// DISCOVERY_PREFIX/status, where Home Assistant says online when it starts.
std::string homeAssistantStatusTopic(const MqttConfig& config);

constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

// "2026-12-31T11:11:01.438Z".
std::string utcMillis(double unixSeconds);

// The state of a station that answers and has a reading:
// {"time":...,"temperatures":[25.3,null,...],"sensor_error":[false,true,...],
//  "module_temperature":31.5}. A channel in sensor error is null, and so is a
// module temperature not read yet. nullopt for a station that does not
// answer: it publishes no new state, its availability speaks.
std::optional<std::string> statePayload(const poller::StationStatus& status);

// A station is online while it answers and offline from the round it is
// quarantined, or as soon as its bus's line is lost (the gateway died: it
// cannot be asked, so it is never quarantined); one that failed a request but
// is not quarantined yet, or was not asked yet, keeps what it had (nullopt:
// nothing known).
std::optional<bool> stationOnline(const poller::StationStatus& status, std::optional<bool> before,
                                  bool lineOpen = true);

// What happened to a station between two snapshots, for its event topic.
struct Event {
    std::string kind; // "device-changed", "quarantined", "back"
    std::string text;
};
std::vector<Event> eventsBetween(const poller::StationStatus& before,
                                 const poller::StationStatus& now);
// {"kind":...,"time":...,"text":...}
std::string eventPayload(const Event& event, double unixSeconds);

// One retained message of Home Assistant's discovery.
struct Discovery {
    std::string topic;
    std::string payload;
};
// A sensor for each channel and one for the module temperature, on one
// device for the station, reached through the bridge.
std::vector<Discovery> stationDiscovery(const MqttConfig& config, const std::string& bus,
                                        int station);
// The topics of stationDiscovery, to clear with an empty retained payload.
std::vector<std::string> stationDiscoveryTopics(const MqttConfig& config, const std::string& bus,
                                                int station);
// The bridge's own device, with a connectivity sensor on its availability:
// the device that the stations' via_device names.
Discovery bridgeDiscovery(const MqttConfig& config);

} // namespace tq80::daemon::mqtt
