/*
 * Checks the Prometheus text made from a plant's state, mostly by reading it back into a map of
 * samples and comparing single entries. The shared fixture supplies stations in different states,
 * and the tests look as much for samples that must be absent as for those that must be there.
 * Another test holds the text line by line against prometheus-cpp's serializer, and the last runs
 * through all 16-bit tenths values. Values are mostly compared as text, so the spelling of a
 * number is part of what is fixed here.
 */
#include "tests/daemon/StatusFixture.h"
#include "tq80d/http/MetricsText.h"

#include <prometheus/text_serializer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

namespace tq80::daemon::http {
namespace {

// Every sample line of an exposition, by its name and labels.
std::map<std::string, std::string> samples(const std::string& text) {
    // Keyed by everything before the value, labels included, so a lookup must spell the labels in
    // the order in which they are written.
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The last space, not the first, since a label's value may hold one: in
        // tq80_bus_up{bus="plant \"north\"\\hall"} 0 the cut must come just before the 0.
        const auto space = line.rfind(' ');
        // emplace does not replace an entry, so a second sample with the same name and labels
        // shows as false and fails the calling test. Prometheus allows each series once in an
        // exposition.
        EXPECT_TRUE(out.emplace(line.substr(0, space), line.substr(space + 1)).second)
            << "twice: " << line;
    }
    return out;
}

// Counts the keys that begin with the prefix. Callers end it with the opening brace, so that a
// family whose name merely starts the same is not counted.
std::size_t countPrefix(const std::map<std::string, std::string>& all, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& [key, value] : all) {
        n += key.rfind(prefix, 0) == 0;
    }
    return n;
}

// The bus label comes first in each key below, followed by the station and then the channel or the
// reason.
const std::string A = "bus=\"line-a\"";

TEST(Metrics, SamplesOfEveryStateAreThoseTheStateAllows) {
    const auto all = samples(metricsText(testing::fixturePlant()));
    struct Case {
        std::string key;
        const char* value; // nullptr: there must be no such sample
    };
    // Histogram buckets are cumulative. The counts 1, 3, 4, 4 and 5 mean one request within 5 ms,
    // two more within 25 ms, one more within 250 ms, none from there to 5 s and one that took
    // longer, which only +Inf holds. The sum, 7.28515625, is 7 + 73/256 and so exact in binary,
    // which lets it be compared as text. The timestamps must come out in full, not in exponent
    // form.
    const Case cases[] = {
        {"tq80_temperature_celsius{" + A + ",station=\"1\",channel=\"1\"}", "25.3"},
        {"tq80_temperature_celsius{" + A + ",station=\"1\",channel=\"2\"}", "-0.5"},
        {"tq80_temperature_celsius{" + A + ",station=\"1\",channel=\"3\"}", "0"},
        {"tq80_temperature_celsius{" + A + ",station=\"1\",channel=\"6\"}", "-204.8"},
        {"tq80_temperature_celsius{" + A + ",station=\"1\",channel=\"7\"}", "-99.9"},
        {"tq80_sensor_error{" + A + ",station=\"1\",channel=\"1\"}", "0"},
        {"tq80_module_temperature_celsius{" + A + ",station=\"1\"}", "31.2"},
        {"tq80_station_up{" + A + ",station=\"1\"}", "1"},
        {"tq80_last_reading_timestamp_seconds{" + A + ",station=\"1\"}", "1700000009.5"},
        // A channel in sensor error: no temperature, the error flagged.
        {"tq80_temperature_celsius{" + A + ",station=\"2\",channel=\"3\"}", nullptr},
        {"tq80_sensor_error{" + A + ",station=\"2\",channel=\"3\"}", "1"},
        {"tq80_sensor_error{" + A + ",station=\"2\",channel=\"7\"}", "1"},
        {"tq80_sensor_error{" + A + ",station=\"2\",channel=\"8\"}", "0"},
        {"tq80_temperature_celsius{" + A + ",station=\"2\",channel=\"8\"}", "0.1"},
        {"tq80_station_up{" + A + ",station=\"2\"}", "1"},
        {"tq80_module_temperature_celsius{" + A + ",station=\"2\"}", nullptr},
        // Not answering: nothing it read before, and no error flags either.
        {"tq80_temperature_celsius{" + A + ",station=\"3\",channel=\"1\"}", nullptr},
        {"tq80_sensor_error{" + A + ",station=\"3\",channel=\"1\"}", nullptr},
        {"tq80_module_temperature_celsius{" + A + ",station=\"3\"}", nullptr},
        {"tq80_station_up{" + A + ",station=\"3\"}", "0"},
        {"tq80_station_quarantined{" + A + ",station=\"3\"}", "0"},
        {"tq80_last_reading_timestamp_seconds{" + A + ",station=\"3\"}", "1699999935"},
        {"tq80_station_up{" + A + ",station=\"4\"}", "0"},
        {"tq80_station_quarantined{" + A + ",station=\"4\"}", "1"},
        {"tq80_station_up{" + A + ",station=\"5\"}", "0"},
        {"tq80_last_reading_timestamp_seconds{" + A + ",station=\"5\"}", nullptr},
        // Counters, every reason from the start.
        {"tq80_requests_total{" + A + ",station=\"1\"}", "120"},
        {"tq80_request_failures_total{" + A + ",station=\"1\",reason=\"timeout\"}", "2"},
        {"tq80_request_failures_total{" + A + ",station=\"1\",reason=\"crc\"}", "1"},
        {"tq80_request_failures_total{" + A + ",station=\"4\",reason=\"exception\"}", "1"},
        {"tq80_request_failures_total{" + A + ",station=\"4\",reason=\"short\"}", "1"},
        {"tq80_request_failures_total{" + A + ",station=\"4\",reason=\"port\"}", "1"},
        {"tq80_request_failures_total{" + A + ",station=\"5\",reason=\"port\"}", "0"},
        {"tq80_device_changes_total{" + A + ",station=\"1\"}", "1"},
        {"tq80_device_changes_total{" + A + ",station=\"5\"}", "0"},
        // The bus and its histogram.
        {"tq80_bus_up{" + A + "}", "1"},
        {"tq80_bus_round_seconds{" + A + "}", "0.42"},
        {"tq80_request_duration_seconds_count{" + A + "}", "5"},
        {"tq80_request_duration_seconds_sum{" + A + "}", "7.28515625"},
        {"tq80_request_duration_seconds_bucket{" + A + ",le=\"0.005\"}", "1"},
        {"tq80_request_duration_seconds_bucket{" + A + ",le=\"0.025\"}", "3"},
        {"tq80_request_duration_seconds_bucket{" + A + ",le=\"0.25\"}", "4"},
        {"tq80_request_duration_seconds_bucket{" + A + ",le=\"5\"}", "4"},
        {"tq80_request_duration_seconds_bucket{" + A + ",le=\"+Inf\"}", "5"},
        // Quotes and backslashes of a bus's name, escaped.
        {R"(tq80_bus_up{bus="plant \"north\"\\hall"})", "0"},
        {R"(tq80_bus_round_seconds{bus="plant \"north\"\\hall"})", nullptr},
        {R"(tq80_request_failures_total{bus="plant \"north\"\\hall",station="247",reason="port"})",
         "3"},
        {"tq80_build_info{version=\"" TQ80_VERSION "\"}", "1"},
    };
    for (const Case& c : cases) {
        const auto it = all.find(c.key);
        if (c.value) {
            // Fatal, because the next line reads through the iterator.
            ASSERT_NE(it, all.end()) << c.key;
            EXPECT_EQ(it->second, c.value) << c.key;
        } else {
            // The message is built only when the check fails, that is, when a sample was found, so
            // it->second is never read from the end iterator.
            EXPECT_EQ(it, all.end()) << c.key << " " << it->second;
        }
    }
    // Stations 1 and 2 only: 8 + 6 temperatures, 16 error flags.
    EXPECT_EQ(countPrefix(all, "tq80_temperature_celsius{"), 14u);
    // Channels in order have a flag too, with value 0, so both stations give all 8. The 6
    // temperatures of station 2 are its 8 channels less the two in error, 3 and 7.
    EXPECT_EQ(countPrefix(all, "tq80_sensor_error{"), 16u);
    // Five stations on line-a and station 247 on the other bus, each with a sample for every
    // reason, even those that never happened. A new reason raises the expected number by itself.
    EXPECT_EQ(countPrefix(all, "tq80_request_failures_total{"), 6u * poller::kFailureReasons);
}

TEST(Metrics, EveryFamilyHasHelpAndItsType) {
    const std::string text = metricsText(testing::fixturePlant());
    const std::pair<const char*, const char*> families[] = {
        {"tq80_temperature_celsius", "gauge"},
        {"tq80_sensor_error", "gauge"},
        {"tq80_module_temperature_celsius", "gauge"},
        {"tq80_station_up", "gauge"},
        {"tq80_station_quarantined", "gauge"},
        {"tq80_bus_up", "gauge"},
        {"tq80_bus_round_seconds", "gauge"},
        {"tq80_requests_total", "counter"},
        {"tq80_request_failures_total", "counter"},
        {"tq80_request_duration_seconds", "histogram"},
        {"tq80_device_changes_total", "counter"},
        {"tq80_last_reading_timestamp_seconds", "gauge"},
        {"tq80_build_info", "gauge"},
    };
    for (const auto& [name, type] : families) {
        const std::string help = std::string("\n# HELP ") + name + " ";
        // The added line break lets a family on the very first line match as well. It also shifts
        // the positions by one, so that at, used on text itself, is the place of the # and not of
        // the break before it.
        const auto at = ("\n" + text).find(help);
        ASSERT_NE(at, std::string::npos) << name;
        // A HELP that says something, then the TYPE line at once.
        const auto helpEnd = text.find('\n', at);
        // help counts one line break that is not part of this line, so the description must have
        // at least 22 characters to pass.
        EXPECT_GT(helpEnd - at, help.size() + 20) << name;
        // Takes exactly as many characters as the expected line has, its line break included, so a
        // type that only begins with the right word fails.
        EXPECT_EQ(text.substr(helpEnd + 1, std::string("# TYPE ").size() + std::strlen(name) + 1 +
                                               std::strlen(type) + 1),
                  std::string("# TYPE ") + name + " " + type + "\n");
    }
}

// The broker client's figures are there while the service publishes, and
// only then: a service without MQTT shows no family that is always 0.
TEST(Metrics, BrokerFiguresOnlyWhilePublishing) {
    // No figures at all and figures that say "not connected" are different cases: the first must
    // show neither family, the second a 0. The large count is beyond 32 bits and must print with
    // all its digits.
    const struct {
        std::optional<MqttFigures> mqtt;
        const char* connected; // nullptr: no such sample
        const char* dropped;
    } cases[] = {
        {std::nullopt, nullptr, nullptr},
        {MqttFigures{true, 0}, "1", "0"},
        {MqttFigures{false, 12345678901ull}, "0", "12345678901"},
    };
    for (const auto& c : cases) {
        const std::string text = metricsText(testing::fixturePlant(), c.mqtt);
        const auto all = samples(text);
        // These two samples have no labels, so the bare name is the whole key. The TYPE line is
        // looked for separately, since a family without samples could still leave its header
        // behind.
        for (const auto& [name, type, want] :
             {std::tuple{"tq80_mqtt_connected", "gauge", c.connected},
              std::tuple{"tq80_mqtt_messages_dropped_total", "counter", c.dropped}}) {
            const auto it = all.find(name);
            const bool typed =
                text.find(std::string("# TYPE ") + name + " " + type + "\n") != std::string::npos;
            if (want) {
                ASSERT_NE(it, all.end()) << name;
                EXPECT_EQ(it->second, want) << name;
                EXPECT_TRUE(typed) << name;
            } else {
                EXPECT_EQ(it, all.end()) << name;
                EXPECT_FALSE(typed) << name;
            }
        }
        // The other metrics must not depend on the broker's figures; at() throws if this one is
        // gone, which fails the test.
        EXPECT_EQ(all.at("tq80_build_info{version=\"" TQ80_VERSION "\"}"), "1");
    }
}

// The same lines as prometheus-cpp's own serializer writes, but for how a
// number is spelt: both must read back as the same double.
TEST(Metrics, WritesTheLinesOfPrometheusCppsSerializer) {
    // Both texts are written from this one set of families, so a difference can only come from the
    // writing and not from the data.
    const auto families = metricFamilies(testing::fixturePlant());
    std::ostringstream theirs;
    prometheus::TextSerializer().Serialize(theirs, families);
    std::istringstream ours(exposition(families)), reference(theirs.str());
    std::string a, b;
    int lines = 0;
    while (std::getline(reference, b)) {
        // The two are read in step, one line of each per pass, so the order of families and
        // samples must agree too.
        ASSERT_TRUE(std::getline(ours, a)) << "missing: " << b;
        ++lines;
        if (b[0] == '#') {
            EXPECT_EQ(a, b);
            continue;
        }
        // Names and labels must match as text. Only what follows the last space is read as a
        // number, so 0.1 and 0.10000000000000001 count as equal.
        const auto sa = a.rfind(' '), sb = b.rfind(' ');
        EXPECT_EQ(a.substr(0, sa), b.substr(0, sb));
        EXPECT_EQ(std::strtod(a.c_str() + sa + 1, nullptr),
                  std::strtod(b.c_str() + sb + 1, nullptr))
            << a << " | " << b;
    }
    // The loop ends with the reference, so lines that only our text has would go unseen without
    // this.
    EXPECT_FALSE(std::getline(ours, a)) << "extra: " << a;
    // Guards against an empty reference, with which the loop would compare nothing and pass.
    EXPECT_GT(lines, 100);
}

// Every reading the device can give prints as its decimal, 25.3 and never
// 25.300000000000001 (or 99.90000000000001, as 16 digits would give).
TEST(Metrics, EveryTenthsValuePrintsAsItsDecimal) {
    poller::BusStatus bus;
    bus.name = "b";
    // An int rather than an int16_t, so that it can step past 32767 and end the loop. The 65,536
    // values fill 8192 stations of 8 channels.
    int t = -32768;
    while (t <= 32767) {
        poller::StationStatus s;
        // The index serves as the station number, so each label set is unique and the lookup below
        // finds exactly the value stored there.
        s.station = static_cast<int>(bus.stations.size());
        s.state = poller::StationState::Ok;
        for (auto& ch : s.tenths) {
            ch = static_cast<std::int16_t>(t++);
        }
        bus.stations.push_back(s);
    }
    const auto all = samples(metricsText({bus}));
    int bad = 0;
    t = -32768;
    for (const auto& s : bus.stations) {
        // t advances once per channel in the order of the filling above, so it is always the value
        // given to this channel.
        for (int ch = 1; ch <= 8; ++ch, ++t) {
            // The expected text is built from whole numbers only, with no floating point to round.
            // The sign is put in front separately because -5 / 10 is 0 and would lose it: -5 gives
            // "-0.5", 253 gives "25.3" and 250 gives "25", without a decimal.
            const int a = std::abs(t);
            const std::string expected = (t < 0 ? "-" : "") + std::to_string(a / 10) +
                                         (a % 10 ? "." + std::to_string(a % 10) : "");
            const auto& got =
                all.at("tq80_temperature_celsius{bus=\"b\",station=\"" + std::to_string(s.station) +
                       "\",channel=\"" + std::to_string(ch) + "\"}");
            // bad counts every mismatch, but only the first five are printed, so a fault in the
            // formatting does not flood the log with thousands of lines. The check after the loop
            // covers the rest.
            if (got != expected && bad++ < 5) {
                ADD_FAILURE() << t << " printed as " << got;
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

} // namespace
} // namespace tq80::daemon::http
