/*
 * Builds the topics and JSON texts for the broker from the config and a station's status, and
 * keeps nothing between calls. State, availability and event topics and payloads come from
 * separate functions that the caller pairs, while discovery returns both together. Discovery takes
 * its topics from the same functions, and its online and offline words from the same constants,
 * that are used for publishing, so a changed topic form reaches both sides at once.
 */
#include "tq80d/mqtt/Payloads.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tq80::daemon::mqtt {

namespace {

using Json = nlohmann::ordered_json;

// How many channel sensors discovery announces. The state's arrays take their length from the
// status instead, so the two must agree for channel_8 to find temperatures[7].
constexpr int kChannels = 8;

// A slash would start another level, and + and # are wildcards that a published topic may not
// hold. Bytes from 0x80 up pass, so UTF-8 names stay readable; without the cast a signed char
// would make them negative and thus below 0x20.
std::string topicLevel(const std::string& name) {
    std::string level = name;
    for (char& c : level) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '+' || c == '#' || u < 0x20 || u == 0x7f) {
            c = '_';
        }
    }
    return level.empty() ? "_" : level;
}

// Home Assistant's ids and the levels of a discovery topic take only these.
std::string idPart(const std::string& name) {
    // Works byte by byte, so a letter of two UTF-8 bytes becomes two underscores: "Süd 1" gives
    // S__d_1.
    std::string id = name;
    for (char& c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            c = '_';
        }
    }
    return id.empty() ? "_" : id;
}

// Bus "Hall A", station 3 gives tq80_Hall_A_3. This is the node in the discovery topics, the
// device's identifier and the start of its unique_ids, so another form would make Home Assistant
// see new devices.
std::string stationId(const std::string& bus, int station) {
    return "tq80_" + idPart(bus) + "_" + std::to_string(station);
}

std::string bridgeId(const MqttConfig& config) {
    return "tq80d_" + idPart(config.clientId);
}

Json availabilityEntry(const std::string& topic) {
    return Json{
        {"topic", topic}, {"payload_available", kOnline}, {"payload_not_available", kOffline}};
}

Json origin() {
    return Json{{"name", "tq80d"}, {"sw_version", TQ80_VERSION}};
}

std::string discoveryTopic(const MqttConfig& config, const char* component, const std::string& node,
                           const std::string& object) {
    return config.discoveryPrefix + "/" + component + "/" + node + "/" + object + "/config";
}

// Eight bytes hold 0x, four digits and the terminating zero; 26 gives 0x001A.
std::string hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

} // namespace

std::string stationTopic(const MqttConfig& config, const std::string& bus, int station,
                         const char* leaf) {
    return config.prefix + "/" + topicLevel(bus) + "/" + std::to_string(station) + "/" + leaf;
}

std::string bridgeAvailabilityTopic(const MqttConfig& config) {
    return config.prefix + "/bridge/" + config.clientId + "/availability";
}

std::string homeAssistantStatusTopic(const MqttConfig& config) {
    return config.discoveryPrefix + "/status";
}

std::string utcMillis(double unixSeconds) {
    const auto ms = static_cast<long long>(std::floor(unixSeconds * 1000 + 1e-6));
    long long seconds = ms / 1000;
    long long milli = ms % 1000;
    // Division truncates toward zero, so a time before 1970 can leave a negative rest: -0.5 s is
    // -500 ms, first split into 0 and -500, then corrected to -1 and 500, which prints as
    // 23:59:59.500.
    if (milli < 0) {
        milli += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, milli);
    return text;
}

std::optional<std::string> statePayload(const poller::StationStatus& status) {
    if (!status.answers() || !status.lastReadingUnixSeconds) {
        return std::nullopt;
    }
    // Both arrays grow in the same loop, so an index means the same channel in each. Dividing by
    // 10.0 keeps the tenth: 253 becomes 25.3.
    Json temperatures = Json::array();
    Json errors = Json::array();
    for (const auto& tenths : status.tenths) {
        temperatures.push_back(tenths ? Json(*tenths / 10.0) : Json(nullptr));
        errors.push_back(!tenths.has_value());
    }
    Json state;
    state["time"] = utcMillis(*status.lastReadingUnixSeconds);
    state["temperatures"] = std::move(temperatures);
    state["sensor_error"] = std::move(errors);
    state["module_temperature"] =
        status.moduleTenths ? Json(*status.moduleTenths / 10.0) : Json(nullptr);
    return state.dump();
}

std::optional<bool> stationOnline(const poller::StationStatus& status, std::optional<bool> before,
                                  bool lineOpen) {
    if (status.answers()) {
        return true;
    }
    // With the line open, NotAnswering falls through to the earlier value, so a single missed
    // request does not flip the availability; with the line closed the same state is offline at
    // once.
    if (status.state == poller::StationState::Quarantined ||
        (status.state == poller::StationState::NotAnswering && !lineOpen)) {
        return false;
    }
    return before;
}

// A quarantine that began and ended between the two snapshots leaves no event, but deviceChanges
// is a counter and still shows a change; three changes in between make one event. One call can
// return device-changed followed by back.
std::vector<Event> eventsBetween(const poller::StationStatus& before,
                                 const poller::StationStatus& now) {
    using poller::StationState;
    std::vector<Event> events;
    if (now.deviceChanges > before.deviceChanges) {
        std::string text = "the device answers with another identifier";
        if (now.identifier && before.identifier) {
            text += " (" + hex4(*now.identifier) + ", was " + hex4(*before.identifier) + ")";
        } else if (now.identifier) {
            text += " (" + hex4(*now.identifier) + ")";
        }
        events.push_back({"device-changed", text + ": it was replaced or restarted"});
    }
    if (now.state == StationState::Quarantined && before.state != StationState::Quarantined) {
        events.push_back({"quarantined",
                          "the station stopped answering and is quarantined: asked only now "
                          "and then until it answers"});
    }
    if (before.state == StationState::Quarantined && now.answers()) {
        events.push_back({"back", "the station answers again after its quarantine"});
    }
    return events;
}

std::string eventPayload(const Event& event, double unixSeconds) {
    Json payload;
    payload["kind"] = event.kind;
    payload["time"] = utcMillis(unixSeconds);
    payload["text"] = event.text;
    return payload.dump();
}

std::vector<Discovery> stationDiscovery(const MqttConfig& config, const std::string& bus,
                                        int station) {
    const std::string node = stationId(bus, station);
    const Json device{{"identifiers", Json::array({node})},
                      {"name", "TQ80 " + bus + " station " + std::to_string(station)},
                      {"model", "TQ80 temperature transmitter"},
                      {"manufacturer", "TQ80"},
                      {"via_device", bridgeId(config)}};
    // With availability_mode all, a sensor is available only while both topics say online. The
    // bridge's topic alone can thus make the sensors unavailable, even if the station's own
    // retained topic still says online.
    const Json availability =
        Json::array({availabilityEntry(bridgeAvailabilityTopic(config)),
                     availabilityEntry(stationTopic(config, bus, station, "availability"))});
    const std::string stateTopic = stationTopic(config, bus, station, "state");

    auto sensor = [&](const std::string& object, const std::string& name,
                      const std::string& field) {
        // A null in the state (a sensor error, a module not read yet) is
        // None to Home Assistant: the entity's state is unknown, never 0.
        Json payload{{"name", name},
                     {"unique_id", node + "_" + object},
                     {"state_topic", stateTopic},
                     {"value_template", "{{ " + field + " if " + field + " is number else None }}"},
                     {"device_class", "temperature"},
                     {"unit_of_measurement", "°C"},
                     {"state_class", "measurement"},
                     {"suggested_display_precision", 1},
                     {"availability", availability},
                     {"availability_mode", "all"},
                     {"device", device},
                     {"origin", origin()}};
        return payload;
    };

    std::vector<Discovery> messages;
    // Names and topics count channels from 1, the state's array from 0: channel_1 reads
    // value_json.temperatures[0].
    for (int channel = 1; channel <= kChannels; ++channel) {
        const std::string object = "channel_" + std::to_string(channel);
        const Json payload = sensor(object, "Channel " + std::to_string(channel),
                                    "value_json.temperatures[" + std::to_string(channel - 1) + "]");
        messages.push_back({discoveryTopic(config, "sensor", node, object), payload.dump()});
    }
    Json module = sensor("module", "Module temperature", "value_json.module_temperature");
    module["entity_category"] = "diagnostic";
    messages.push_back({discoveryTopic(config, "sensor", node, "module"), module.dump()});
    return messages;
}

std::vector<std::string> stationDiscoveryTopics(const MqttConfig& config, const std::string& bus,
                                                int station) {
    // Taken from the discovery messages themselves, so a sensor added there is also cleared; the
    // config must be the one they were published with.
    std::vector<std::string> topics;
    for (const Discovery& d : stationDiscovery(config, bus, station)) {
        topics.push_back(d.topic);
    }
    return topics;
}

Discovery bridgeDiscovery(const MqttConfig& config) {
    const std::string node = bridgeId(config);
    // The availability topic serves as the state here, and no availability is given: a lost bridge
    // shows as off, not as unavailable.
    const Json payload{{"name", "Connection"},
                       {"unique_id", node + "_connectivity"},
                       {"state_topic", bridgeAvailabilityTopic(config)},
                       {"payload_on", kOnline},
                       {"payload_off", kOffline},
                       {"device_class", "connectivity"},
                       {"entity_category", "diagnostic"},
                       {"device",
                        {{"identifiers", Json::array({node})},
                         {"name", "tq80d " + config.clientId},
                         {"model", "tq80d"},
                         {"manufacturer", "TQ80"},
                         {"sw_version", TQ80_VERSION}}},
                       {"origin", origin()}};
    return {discoveryTopic(config, "binary_sensor", node, "connectivity"), payload.dump()};
}

} // namespace tq80::daemon::mqtt
