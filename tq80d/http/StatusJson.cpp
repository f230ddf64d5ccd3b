/*
 * Builds the status document from the poller's snapshot in one pass: statusJson walks the buses,
 * stationJson turns each station into an object, and degrees turns stored tenths into a number or
 * null. Nothing is kept between calls, and the clock comes in as an argument, so the same snapshot
 * and time give the same document.
 */
#include "tq80d/http/StatusJson.h"

#include <algorithm>

namespace tq80::daemon::http {

namespace {

using Json = nlohmann::json;

Json degrees(const std::optional<std::int16_t>& tenths) {
    return tenths ? Json(*tenths / 10.0) : Json(nullptr);
}

Json stationJson(const poller::StationStatus& s, double now) {
    // Decides every temperature below: without an answer even a stored reading goes out as null.
    // The array keeps its length, so an index still means the same channel.
    const bool answers = s.answers();
    Json temperatures = Json::array();
    for (const auto& t : s.tenths) {
        temperatures.push_back(answers ? degrees(t) : Json(nullptr));
    }
    Json failures = Json::object();
    // Counts from 0 and casts, so the FailureReason values must run without gaps. Reasons with a
    // zero count are listed too.
    for (int r = 0; r < poller::kFailureReasons; ++r) {
        failures[poller::reasonName(static_cast<poller::FailureReason>(r))] = s.failures[r];
    }
    Json j;
    j["station"] = s.station;
    j["state"] = poller::stateName(s.state);
    j["temperatures"] = std::move(temperatures);
    j["module_temperature"] = answers ? degrees(s.moduleTenths) : Json(nullptr);
    // A clock stepped back would make the age negative; the reading is then
    // as fresh as can be told.
    j["age_seconds"] =
        s.lastReadingUnixSeconds ? Json(std::max(0.0, now - *s.lastReadingUnixSeconds)) : Json();
    j["requests"] = s.requests;
    j["failures"] = std::move(failures);
    j["device_changes"] = s.deviceChanges;
    j["quarantined"] = s.state == poller::StationState::Quarantined;
    return j;
}

} // namespace

Json statusJson(const std::vector<poller::BusStatus>& buses, double nowUnixSeconds) {
    // Starts as an array so that a plant without buses gives [] and not null.
    Json list = Json::array();
    for (const poller::BusStatus& bus : buses) {
        Json stations = Json::array();
        for (const poller::StationStatus& s : bus.stations) {
            stations.push_back(stationJson(s, nowUnixSeconds));
        }
        Json b;
        b["name"] = bus.name;
        b["up"] = bus.up;
        b["round_seconds"] = bus.roundSeconds ? Json(*bus.roundSeconds) : Json(nullptr);
        b["stations"] = std::move(stations);
        list.push_back(std::move(b));
    }
    Json doc;
    doc["time"] = nowUnixSeconds;
    doc["version"] = TQ80_VERSION;
    doc["buses"] = std::move(list);
    return doc;
}

} // namespace tq80::daemon::http
