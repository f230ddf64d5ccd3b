// What tq80d publishes: topics, the state, availability, events and Home
// Assistant's discovery, as pure functions of a station's status.

#include "tests/daemon/HomeAssistantSchema.h"
#include "tq80d/mqtt/Payloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace tq80::daemon::mqtt {
namespace {

using poller::StationState;
using poller::StationStatus;

// Compares the texts and topics that tq80d would publish with expected ones, from statuses and
// configs built by hand. answering() gives a station with eight temperatures in tenths of a
// degree, a module temperature and a fixed time, and tests copy it and alter a field or two. What
// a function needs to know of the past, such as the earlier status or availability, is passed in
// as an argument. State and event payloads are compared as whole strings, so key order and number
// format count. Discovery payloads are parsed, and also checked by discoveryProblems, which the
// last test proves able to fail.
StationStatus answering(StationState state = StationState::Ok) {
    StationStatus s;
    s.station = 7;
    s.state = state;
    s.tenths = {253, -12, 0, 1000, -400, 5, 2999, 1};
    s.moduleTenths = 315;
    s.lastReadingUnixSeconds = 1798715461.438;
    return s;
}

TEST(MqttPayloads, StateIsTheJsonThatSubscribersRead) {
    struct Case {
        const char* what;
        StationStatus status;
        // Empty means that there is no state to publish, which differs from a payload full of
        // nulls.
        std::optional<std::string> want;
    };
    StationStatus sensorError = answering(StationState::SensorError);
    // An empty channel must show twice in the payload: null at its index in temperatures and true
    // at the same index in sensor_error.
    sensorError.tenths[1].reset();
    sensorError.tenths[7].reset();
    StationStatus noModule = answering();
    // A missing module temperature does not hold the state back; it is sent as null beside the
    // eight channels.
    noModule.moduleTenths.reset();
    StationStatus notYet = answering();
    // The station is Ok and has temperatures, but without the time of a reading no payload may be
    // made.
    notYet.lastReadingUnixSeconds.reset();
    StationStatus notAnswering;
    notAnswering.state = StationState::NotAnswering;
    // The time of an earlier reading stays behind when a station stops answering. It must not be
    // enough to give a payload.
    notAnswering.lastReadingUnixSeconds = 1798715461.438;
    StationStatus quarantined = notAnswering;
    quarantined.state = StationState::Quarantined;
    // Tenths become degrees with one decimal, kept even when it is zero: 253 gives 25.3, -12 gives
    // -1.2, 1000 gives 100.0 and 5 gives 0.5.
    const Case cases[] = {
        {"all good", answering(),
         R"({"time":"2026-12-31T11:11:01.438Z","temperatures":[25.3,-1.2,0.0,100.0,-40.0,0.5,299.9,0.1],)"
         R"("sensor_error":[false,false,false,false,false,false,false,false],"module_temperature":31.5})"},
        {"sensor errors are null", sensorError,
         R"({"time":"2026-12-31T11:11:01.438Z","temperatures":[25.3,null,0.0,100.0,-40.0,0.5,299.9,null],)"
         R"("sensor_error":[false,true,false,false,false,false,false,true],"module_temperature":31.5})"},
        {"module not read yet", noModule,
         R"({"time":"2026-12-31T11:11:01.438Z","temperatures":[25.3,-1.2,0.0,100.0,-40.0,0.5,299.9,0.1],)"
         R"("sensor_error":[false,false,false,false,false,false,false,false],"module_temperature":null})"},
        {"no reading yet", notYet, std::nullopt},
        {"not answering", notAnswering, std::nullopt},
        {"quarantined", quarantined, std::nullopt},
        {"not asked yet", StationStatus{}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statePayload(c.status), c.want) << c.what;
    }
}

TEST(MqttPayloads, TimeIsUtcWithMilliseconds) {
    EXPECT_EQ(utcMillis(0), "1970-01-01T00:00:00.000Z");
    // The nearest double lies just below .438. Multiplying the whole time by 1000 rounds to a
    // number ending in 438, but splitting off the fraction first gives 437.99996, which truncates
    // to 437. Keep this in mind when changing the arithmetic.
    EXPECT_EQ(utcMillis(1798715461.438), "2026-12-31T11:11:01.438Z");
    EXPECT_EQ(utcMillis(1798715461.9999), "2026-12-31T11:11:01.999Z"); // truncated, not 02.000
    // The year 2000 is a leap year because 400 divides it, although it is a century year, so 29
    // February must exist.
    EXPECT_EQ(utcMillis(951782400.5), "2000-02-29T00:00:00.500Z");
}

TEST(MqttPayloads, AvailabilityOnlineWhileAnsweringOfflineFromQuarantine) {
    struct Case {
        StationState state;
        // What was last known of the station's availability; empty when nothing was known yet.
        std::optional<bool> before;
        std::optional<bool> want;
        // Rows that leave this out describe a station whose line is open.
        bool lineOpen = true;
    };
    // The last row shows which fact wins: a station in state Ok is online even with its line
    // marked closed. The closed line only settles the case of a station that is not answering and
    // was known to be online or offline, or asked before.
    const Case cases[] = {
        {StationState::Ok, std::nullopt, true},
        {StationState::SensorError, false, true},
        {StationState::Quarantined, true, false},
        {StationState::Quarantined, std::nullopt, false},
        // One failed request is not yet a dead station: it keeps what it had.
        {StationState::NotAnswering, true, true},
        {StationState::NotAnswering, false, false},
        {StationState::NotAnswering, std::nullopt, std::nullopt},
        {StationState::Unknown, std::nullopt, std::nullopt},
        // Its gateway is gone: it cannot be asked, so it will never be
        // quarantined, and it is offline now. Not asked yet stays unknown.
        {StationState::NotAnswering, true, false, false},
        {StationState::NotAnswering, std::nullopt, false, false},
        {StationState::Unknown, std::nullopt, std::nullopt, false},
        {StationState::Ok, false, true, false},
    };
    for (const Case& c : cases) {
        StationStatus s;
        s.state = c.state;
        EXPECT_EQ(stationOnline(s, c.before, c.lineOpen), c.want)
            << poller::stateName(c.state) << (c.lineOpen ? "" : ", line lost");
    }
}

TEST(MqttPayloads, EventsOfAReplacedAQuarantinedAndAReturningStation) {
    StationStatus ok = answering();
    ok.identifier = 0x1234;
    StationStatus replaced = ok;
    // The counter goes up together with the new identifier, as for a device swapped at the same
    // address.
    replaced.deviceChanges = 1;
    replaced.identifier = 0xBEEF;
    StationStatus failing = ok;
    failing.state = StationState::NotAnswering;
    StationStatus quarantined = ok;
    quarantined.state = StationState::Quarantined;
    StationStatus backReplaced = replaced;

    struct Case {
        const char* what;
        StationStatus before;
        StationStatus now;
        // Compared as a list, so order counts: a station that returns as another device gives
        // device-changed first, then back.
        std::vector<std::string> kinds;
    };
    const Case cases[] = {
        {"nothing new", ok, ok, {}},
        {"replaced", ok, replaced, {"device-changed"}},
        {"one failure", ok, failing, {}},
        {"quarantined", failing, quarantined, {"quarantined"}},
        {"still quarantined", quarantined, quarantined, {}},
        {"back", quarantined, ok, {"back"}},
        {"back as another device", quarantined, backReplaced, {"device-changed", "back"}},
    };
    // Events come from comparing two statuses, so the same pair of quarantined statuses gives
    // none: quarantine is announced on entry, not for as long as it lasts.
    for (const Case& c : cases) {
        std::vector<std::string> kinds;
        for (const Event& e : eventsBetween(c.before, c.now)) {
            kinds.push_back(e.kind);
            EXPECT_FALSE(e.text.empty());
        }
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
    const auto changed = eventsBetween(ok, replaced);
    // Guards the changed[0] below.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_NE(changed[0].text.find("0xBEEF, was 0x1234"), std::string::npos) << changed[0].text;
    // The expected JSON is put together from the event's own text, so its wording may change
    // freely. This works as long as the text holds no quote or backslash, which JSON would escape.
    EXPECT_EQ(eventPayload(changed[0], 1798715461.438),
              R"({"kind":"device-changed","time":"2026-12-31T11:11:01.438Z","text":")" +
                  changed[0].text + "\"}");
}

TEST(MqttPayloads, Topics) {
    MqttConfig config;
    config.clientId = "tq80d-hall";
    config.prefix = "site/tq80";
    // The prefix may have several levels of its own; its slash is kept, unlike one in a bus name.
    EXPECT_EQ(stationTopic(config, "line1", 7, "state"), "site/tq80/line1/7/state");
    EXPECT_EQ(stationTopic(config, "line1", 7, "availability"), "site/tq80/line1/7/availability");
    // A name that a topic level cannot hold does not become a wildcard or a level.
    EXPECT_EQ(stationTopic(config, "a/b+c#", 1, "event"), "site/tq80/a_b_c_/1/event");
    EXPECT_EQ(bridgeAvailabilityTopic(config), "site/tq80/bridge/tq80d-hall/availability");
    // Built from the discovery prefix, here the default, and not from the prefix of the station
    // topics.
    EXPECT_EQ(homeAssistantStatusTopic(config), "homeassistant/status");
}

TEST(MqttPayloads, DiscoveryOfAStationPassesTheSchema) {
    MqttConfig config;
    config.clientId = "tq80d-hall";
    const auto messages = stationDiscovery(config, "line 1", 7);
    // Eight channels and the module temperature make nine sensors.
    ASSERT_EQ(messages.size(), 9u);
    std::set<std::string> uniqueIds;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Discovery& d = messages[i];
        // Comparing with an empty list, rather than asking whether it is empty, prints the
        // problems found when this fails.
        EXPECT_EQ(testing::discoveryProblems("sensor", d.payload), std::vector<std::string>{})
            << d.topic << "\n"
            << d.payload;
        EXPECT_EQ(d.topic.rfind("homeassistant/sensor/tq80_line_1_7/", 0), 0u) << d.topic;
        const auto c = nlohmann::json::parse(d.payload);
        uniqueIds.insert(c["unique_id"].get<std::string>());
        EXPECT_EQ(c["state_topic"], "tq80/line 1/7/state");
        // With mode all, a sensor is available only while both topics say online. When the
        // bridge's last will says offline, its stations become unavailable without a message for
        // each.
        EXPECT_EQ(c["availability_mode"], "all");
        EXPECT_EQ(c["availability"][0]["topic"], "tq80/bridge/tq80d-hall/availability");
        EXPECT_EQ(c["availability"][1]["topic"], "tq80/line 1/7/availability");
        EXPECT_EQ(c["device"]["identifiers"], nlohmann::json::array({"tq80_line_1_7"}));
        EXPECT_EQ(c["device"]["via_device"], "tq80d_tq80d-hall");
        EXPECT_EQ(c["state_class"], "measurement");
        // Messages 0 to 7 are the channels in order, and message 8 is the module.
        const std::string field = i < 8 ? "value_json.temperatures[" + std::to_string(i) + "]"
                                        : "value_json.module_temperature";
        // The test for a number turns the null of a sensor error into None, which Home Assistant
        // shows as unknown instead of a false reading.
        EXPECT_EQ(c["value_template"], "{{ " + field + " if " + field + " is number else None }}");
    }
    EXPECT_EQ(uniqueIds.size(), 9u);
    // This list is what a removed station's discovery is cleared by, so it must keep pace with the
    // messages above.
    EXPECT_EQ(stationDiscoveryTopics(config, "line 1", 7).size(), 9u);

    // The bridge is the device that via_device names.
    const Discovery bridge = bridgeDiscovery(config);
    EXPECT_EQ(testing::discoveryProblems("binary_sensor", bridge.payload),
              std::vector<std::string>{})
        << bridge.payload;
    EXPECT_EQ(nlohmann::json::parse(bridge.payload)["device"]["identifiers"][0],
              "tq80d_tq80d-hall");
}

TEST(MqttPayloads, DiscoveryIdsAreStableAndApartPerBusAndStation) {
    MqttConfig config;
    MqttConfig otherBridge = config;
    otherBridge.clientId = "elsewhere";
    otherBridge.discoveryPrefix = "ha";
    std::set<std::string> ids;
    std::set<std::string> topics;
    // The names are chosen close together: two stations on one bus, one station number on two
    // buses, and line11, which begins with line1.
    for (const auto& [bus, station] : std::vector<std::pair<std::string, int>>{
             {"line1", 1}, {"line1", 2}, {"line2", 1}, {"line11", 1}}) {
        for (const Discovery& d : stationDiscovery(config, bus, station)) {
            ids.insert(nlohmann::json::parse(d.payload)["unique_id"].get<std::string>());
            topics.insert(d.topic);
        }
        // The same station's ids do not depend on the bridge that publishes them.
        const auto a = stationDiscovery(config, bus, station);
        const auto b = stationDiscovery(otherBridge, bus, station);
        EXPECT_EQ(nlohmann::json::parse(a[0].payload)["unique_id"],
                  nlohmann::json::parse(b[0].payload)["unique_id"]);
        EXPECT_EQ(b[0].topic.rfind("ha/sensor/", 0), 0u);
    }
    // Four stations with nine sensors each. A single shared id or topic would make its set smaller
    // than 36.
    EXPECT_EQ(ids.size(), 36u);
    EXPECT_EQ(topics.size(), 36u);
}

TEST(MqttPayloads, TheSchemaCatchesWhatHomeAssistantRefuses) {
    MqttConfig config;
    auto good = nlohmann::json::parse(stationDiscovery(config, "b", 1)[0].payload);
    // The unbroken payload has to pass first, or the refusals below could come from some other
    // fault in it.
    ASSERT_TRUE(testing::discoveryProblems("sensor", good.dump()).empty());
    // Each function spoils one thing: a required key, a wildcard in a topic to read from, the
    // characters of an id, a unit without its degree sign, a value outside a fixed choice, a wrong
    // type, a device without identity, or an unexpected key.
    const std::vector<std::function<void(nlohmann::json&)>> breaks = {
        [](auto& c) { c.erase("state_topic"); },
        [](auto& c) { c["state_topic"] = "tq80/#"; },
        [](auto& c) { c["unique_id"] = "has space"; },
        [](auto& c) { c["unit_of_measurement"] = "C"; },
        [](auto& c) { c["availability_mode"] = "both"; },
        [](auto& c) { c["availability"] = "tq80/x/availability"; },
        [](auto& c) { c["device"].erase("identifiers"); },
        [](auto& c) { c["retain"] = true; },
    };
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        // Each break starts from a clean copy, so that it is caught on its own account and not for
        // an earlier one.
        auto c = good;
        breaks[i](c);
        EXPECT_FALSE(testing::discoveryProblems("sensor", c.dump()).empty()) << i;
    }
}

} // namespace
} // namespace tq80::daemon::mqtt
