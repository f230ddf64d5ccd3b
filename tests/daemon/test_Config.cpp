// tq80d's config: every key into the poll's buses, the defaults, and each
// kind of mistake named by its line and key, all of a file's at once.

#include "cli/ShownValue.h"
#include "testkit/TempDir.h"
#include "tq80d/Config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace tq80;
using daemon::ConfigEnvironment;

// Devices and hosts as a test lays them out: each device path and where its
// links lead, and the hosts that resolve.
class FakeEnvironment final : public ConfigEnvironment {
public:
    // The key is the path as a config writes it, the value the device it leads to. Two keys lead
    // to /dev/ttyUSB0 so that a test can name one device in two ways.
    std::map<std::string, std::string> devices = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/ttyUSB1", "/dev/ttyUSB1"},
        {"/dev/serial/by-id/usb-FTDI_A", "/dev/ttyUSB0"},
    };
    // Numeric addresses are looked up here like names, so an address a test expects to resolve has
    // to be listed too.
    std::set<std::string> hosts = {"127.0.0.1", "192.0.2.10", "::1", "gw.plant", "0.0.0.0"};
    // Every path is a device of its own and every host resolves.
    bool permissive = false;

    Device serialDevice(const std::string& path) const override {
        if (permissive) {
            // Returning the path itself as the canonical device keeps different paths from ever
            // clashing.
            return {path, {}};
        }
        const auto it = devices.find(path);
        // A Device holds either the canonical path or the reason there is none, and the reason
        // ends up word for word in the problem line.
        return it == devices.end() ? Device{std::nullopt, "No such file or directory"}
                                   : Device{it->second, {}};
    }
    // An empty string means the host resolves; any other text is the failure that is quoted in the
    // problem.
    std::string resolveFailure(const std::string& host) const override {
        return permissive || hosts.contains(host) ? "" : "Name or service not known";
    }
};

// Renders the problems under a fixed file name, so tests can compare complete lines, their line
// numbers and their order in one go.
std::vector<std::string> lines(const daemon::ConfigResult& r) {
    std::vector<std::string> out;
    for (const auto& p : r.problems) {
        out.push_back(daemon::problemLine("f.yaml", p));
    }
    return out;
}

// One bus for each kind of line: serial, tcp and port. The buses are compared whole, so a key that
// leaks into a field it should not touch fails the test as well.
TEST(DaemonConfig, EveryKeyReachesItsBus) {
    const FakeEnvironment env;
    const auto r = daemon::parseConfig(R"(buses:
  - name: hall-a
    serial: /dev/serial/by-id/usb-FTDI_A
    baud: 19200
    parity: even
    stop: 2
    stations: 1-3, 7
    interval: 1.5s
    timeout: 250ms
    quarantine_after: 5
    quarantine_retry: 2m
    module_every: 4
  - name: hall-b
    tcp: "[::1]:1502"
    framing: rtu
    connect_timeout: 500ms
    stations: [20, 10-11]
  - name: hall_c.2
    port: 3
    stations: 247
prometheus:
  listen: 0.0.0.0:9100
)",
                                       env);
    // The config is empty when parsing found problems, so the assertion prints them and stops
    // before anything dereferences it.
    ASSERT_TRUE(r.config) << ::testing::PrintToString(lines(r));
    ASSERT_EQ(r.config->buses.size(), 3u);

    poller::BusConfig a;
    a.name = "hall-a";
    a.serialPath = "/dev/serial/by-id/usb-FTDI_A";
    // The word "even" arrives as the number 2 in the line settings.
    a.line = {.baud = 19200, .parity = 2, .stopBits = 2};
    // The text "1-3, 7" is a range and a single station with a space between them; it expands to
    // four numbers.
    a.stations = {1, 2, 3, 7};
    // Durations are stored in milliseconds whatever unit was written: 1.5s becomes 1500, and the
    // 2m of quarantine_retry below becomes 120000.
    a.intervalMs = 1500;
    a.timeoutMs = 250;
    a.quarantineAfterRounds = 5;
    a.quarantineRetryMs = 120000;
    a.moduleEveryRounds = 4;
    EXPECT_EQ(r.config->buses[0], a);

    poller::BusConfig b;
    b.name = "hall-b";
    // The brackets around the IPv6 address only separate it from the port and are gone from the
    // host.
    b.gateway = ctl::Gateway{
        .host = "::1", .port = 1502, .framing = adu::Framing::Rtu, .connectTimeoutMs = 500};
    // Stations keep the order in which they were written: [20, 10-11] gives 20, 10, 11 and is not
    // sorted.
    b.stations = {20, 10, 11};
    EXPECT_EQ(r.config->buses[1], b);

    // This name uses both '_' and '.', and 247 is the highest station allowed.
    poller::BusConfig c;
    c.name = "hall_c.2";
    c.portNumber = 3;
    c.stations = {247};
    EXPECT_EQ(r.config->buses[2], c);

    ASSERT_TRUE(r.config->prometheus);
    EXPECT_EQ(r.config->prometheus->host, "0.0.0.0");
    EXPECT_EQ(r.config->prometheus->port, 9100);
}

// Compares against default-constructed structs with only the written keys filled in, so the parser
// and the structs have to agree on each default.
TEST(DaemonConfig, WhatIsLeftOutTakesItsDefault) {
    const FakeEnvironment env;
    const auto bare = daemon::parseConfig("buses:\n  - name: a\n    tcp: gw.plant:502\n"
                                          "    stations: 1\n",
                                          env);
    ASSERT_TRUE(bare.config) << ::testing::PrintToString(lines(bare));
    poller::BusConfig want;
    want.name = "a";
    want.gateway = ctl::Gateway{.host = "gw.plant", .port = 502};
    want.stations = {1};
    EXPECT_EQ(bare.config->buses.at(0), want);
    // Stated separately because the comparison above would hold for any default framing, as both
    // sides take it from the same struct.
    EXPECT_EQ(bare.config->buses.at(0).gateway->framing, adu::Framing::Mbap);
    EXPECT_FALSE(bare.config->prometheus) << "no prometheus section, nothing served";
    EXPECT_FALSE(bare.config->mqtt) << "no mqtt section, nothing published";

    // Naming the section is enough to switch it on. A key with nothing after it and an empty map
    // both give the default address, unlike leaving the section out.
    for (const char* section : {"prometheus:\n", "prometheus: {}\n"}) {
        const auto r = daemon::parseConfig(
            std::string("buses:\n  - {name: a, port: 1, stations: 1}\n") + section, env);
        ASSERT_TRUE(r.config) << section << ::testing::PrintToString(lines(r));
        ASSERT_TRUE(r.config->prometheus) << section;
        EXPECT_EQ(r.config->prometheus->host, "127.0.0.1") << section;
        EXPECT_EQ(r.config->prometheus->port, 9580) << section;
    }
}

// Covers all four units, fractions such as 0.25s, and both ends of the range for an interval, 1ms
// and 24h.
TEST(DaemonConfig, DurationsInEachUnit) {
    const FakeEnvironment env;
    const std::vector<std::pair<std::string, double>> cases = {
        {"300ms", 300},  {"2s", 2000}, {"1.5s", 1500},    {"1m", 60000},
        {"1h", 3600000}, {"1ms", 1},   {"24h", 86400000}, {"0.25s", 250}};
    for (const auto& [text, ms] : cases) {
        // The bus is written in flow style on one line, so only the interval text changes from
        // case to case.
        const auto r = daemon::parseConfig(
            "buses:\n  - {name: a, port: 1, stations: 1, interval: " + text + "}\n", env);
        ASSERT_TRUE(r.config) << text << ::testing::PrintToString(lines(r));
        EXPECT_DOUBLE_EQ(r.config->buses[0].intervalMs, ms) << text;
    }
}

// The label what appears in a failure message only; problems holds the full expected lines in the
// order they are reported.
struct BadCase {
    const char* what;
    std::string yaml;
    std::vector<std::string> problems;
};

// One bus around a line of its own: name on line 2, the line under test on 5.
std::string bus(const std::string& extra) {
    return "buses:\n  - name: a\n    serial: /dev/ttyUSB0\n    stations: 1\n    " + extra + "\n";
}

// The wording is compared to the letter, so changing a message in the parser means changing its
// row here. Each row is parsed on its own, and the fake environment decides which devices and
// hosts exist.
TEST(DaemonConfig, EachMistakeNamedByItsLineAndKey) {
    FakeEnvironment env;
    // The line numbers follow a pattern. A bad value is reported on its own line, a key missing
    // from a bus on the line where that bus starts, and a config without any buses with no line at
    // all. A repeated key is reported where it comes the second time, with the first place in
    // brackets. Long text is shortened: a key of 100 characters shows its first 40 and the full
    // length. A control byte in a YAML error is written out as \x01.
    const std::vector<BadCase> cases = {
        {"syntax",
         "buses:\n  - name: a\n   serial: [\n",
         {"f.yaml:3: not YAML: end of sequence not found"}},
        {"no buses",
         "prometheus:\n  listen: 127.0.0.1:9580\n",
         {"f.yaml: buses: the config names no buses"}},
        {"empty file", "", {"f.yaml: buses: the config names no buses"}},
        {"not a map",
         "- a\n- b\n",
         {"f.yaml:1: the config is a map of keys (buses, prometheus, mqtt), not a list"}},
        {"empty bus list",
         "buses: []\n",
         {"f.yaml:1: buses: takes a list of buses, each starting with '- name:', not an empty "
          "list"}},
        {"unknown top key",
         "busses:\n  - name: a\nbuses:\n  - {name: a, port: 1, stations: 1}\n",
         {"f.yaml:1: busses: unknown key at the top: allowed buses, mqtt, prometheus"}},
        {"unknown bus key",
         bus("baudrate: 9600"),
         {"f.yaml:5: baudrate: unknown key of a bus: allowed baud, connect_timeout, framing, "
          "interval, module_every, name, parity, port, quarantine_after, quarantine_retry, "
          "serial, stations, stop, tcp, timeout"}},
        {"unknown long key",
         "buses:\n  - name: a\n    " + std::string(100, 'k') + ": 1\n",
         {"f.yaml:3: " + std::string(40, 'k') +
              "... (100 characters): unknown key of a bus: allowed baud, connect_timeout, framing, "
              "interval, module_every, name, parity, port, quarantine_after, quarantine_retry, "
              "serial, stations, stop, tcp, timeout",
          "f.yaml:2: serial: a bus needs its line: serial (a device), port (a number) or tcp (a "
          "gateway)",
          "f.yaml:2: stations: a bus needs its stations, as in stations: 1-16,20"}},
        {"key twice", bus("stations: 2"), {"f.yaml:5: stations: given twice (first on line 4)"}},
        {"no line",
         "buses:\n  - name: a\n    stations: 1\n",
         {"f.yaml:2: serial: a bus needs its line: serial (a device), port (a number) or tcp (a "
          "gateway)"}},
        {"two lines",
         bus("tcp: 192.0.2.10:502"),
         {"f.yaml:5: tcp: a bus has one line: serial, port or tcp, not two of them"}},
        {"no name",
         "buses:\n  - serial: /dev/ttyUSB0\n    stations: 1\n",
         {"f.yaml:2: name: a bus needs a name"}},
        {"bad name",
         "buses:\n  - name: hall/a\n    port: 1\n    stations: 1\n",
         {"f.yaml:2: name: 'hall/a' is not a bus name: letters, digits, '-', '_' and '.', at "
          "most 64 characters"}},
        {"no stations",
         "buses:\n  - name: a\n    port: 1\n",
         {"f.yaml:2: stations: a bus needs its stations, as in stations: 1-16,20"}},
        {"missing device",
         "buses:\n  - name: a\n    serial: /dev/ttyUSB9\n    stations: 1\n",
         {"f.yaml:3: serial: '/dev/ttyUSB9': No such file or directory"}},
        {"relative device",
         "buses:\n  - name: a\n    serial: ttyUSB0\n    stations: 1\n",
         {"f.yaml:3: serial: 'ttyUSB0' is no absolute path: allowed e.g. /dev/ttyUSB0"}},
        {"gateway does not resolve",
         "buses:\n  - name: a\n    tcp: nowhere.example:502\n    stations: 1\n",
         {"f.yaml:3: tcp: host 'nowhere.example' does not resolve: Name or service not known"}},
        {"gateway without port",
         "buses:\n  - name: a\n    tcp: 192.0.2.10\n    stations: 1\n",
         {"f.yaml:3: tcp: '192.0.2.10' is not HOST:PORT: allowed e.g. 192.0.2.10:502 (an IPv6 "
          "address in brackets)"}},
        {"gateway port 0",
         "buses:\n  - name: a\n    tcp: 192.0.2.10:0\n    stations: 1\n",
         {"f.yaml:3: tcp: '192.0.2.10:0' has port 0: allowed 1 to 65535"}},
        {"framing on serial",
         bus("framing: rtu"),
         {"f.yaml:5: framing: is for a gateway (tcp) only"}},
        {"bad framing",
         "buses:\n  - {name: a, tcp: '192.0.2.10:502', stations: 1, framing: ascii}\n",
         {"f.yaml:2: framing: 'ascii' is not allowed: allowed rtu or mbap"}},
        {"station 248",
         "buses:\n  - name: a\n    serial: /dev/ttyUSB0\n    stations: 248\n",
         {"f.yaml:4: stations: station 248 is out of range: allowed stations 1 to 247, as in "
          "1-16,20"}},
        {"broadcast",
         "buses:\n  - name: a\n    port: 1\n    stations: 0-4\n",
         {"f.yaml:4: stations: station 0 is the broadcast, which no device answers: allowed "
          "stations 1 to 247, as in 1-16,20"}},
        {"station twice",
         "buses:\n  - name: a\n    port: 1\n    stations: 1-16,20,5\n",
         {"f.yaml:4: stations: names station 5 twice"}},
        {"station twice across a list",
         "buses:\n  - name: a\n    port: 1\n    stations:\n"
         "      - 1-3\n      - 3\n",
         {"f.yaml:6: stations: names station 3 twice"}},
        {"range backwards",
         "buses:\n  - name: a\n    port: 1\n    stations: 9-2\n",
         {"f.yaml:4: stations: range 9-2 runs backwards: allowed stations 1 to 247, as in "
          "1-16,20"}},
        {"stations not a list",
         "buses:\n  - name: a\n    port: 1\n    stations: 1-4,,6\n",
         {"f.yaml:4: stations: '1-4,,6' has an empty entry: allowed stations 1 to 247, as in "
          "1-16,20"}},
        {"list where a number goes",
         bus("baud: [9600, 19200]"),
         {"f.yaml:5: baud: takes a bit rate, not a list"}},
        {"map where a number goes",
         bus("quarantine_after: {rounds: 3}"),
         {"f.yaml:5: quarantine_after: takes a whole number, not a map"}},
        {"empty value", bus("stop:"), {"f.yaml:5: stop: takes a whole number, not nothing"}},
        {"bad rate",
         bus("baud: 12345"),
         {"f.yaml:5: baud: '12345' is not a rate the serial port can be set to: allowed 50, 75, "
          "110, 134, 150, 300, 600, 1200, 1800, 2400, 4800, 7200, 9600, 19200, 38400, 57600, "
          "115200, 230400, 460800, 921600"}},
        {"bad parity",
         bus("parity: mark"),
         {"f.yaml:5: parity: 'mark' is not allowed: allowed none, odd or even"}},
        {"stop 3", bus("stop: 3"), {"f.yaml:5: stop: 3 is out of range: allowed 1 to 2"}},
        {"quarantine_after 0",
         bus("quarantine_after: 0"),
         {"f.yaml:5: quarantine_after: 0 is out of range: allowed 1 to 1000"}},
        {"module_every words",
         bus("module_every: often"),
         {"f.yaml:5: module_every: 'often' is not a whole number: allowed 1 to 100000"}},
        {"duration without unit",
         bus("interval: 2"),
         {"f.yaml:5: interval: '2' has no unit: write ms, s, m or h after it, as in 2s"}},
        {"duration zero",
         bus("interval: 0s"),
         {"f.yaml:5: interval: 0s is out of range: allowed 1ms to 24h, as in 300ms, 2s, 1.5s, 1m"}},
        {"duration negative",
         bus("timeout: -300ms"),
         {"f.yaml:5: timeout: '-300ms' is not a duration: allowed 1ms to 60s, as in 300ms, 2s, "
          "1.5s, 1m"}},
        {"duration under a millisecond",
         bus("timeout: 0.5ms"),
         {"f.yaml:5: timeout: 0.5ms is out of range: allowed 1ms to 60s, as in 300ms, 2s, 1.5s, "
          "1m"}},
        {"duration too long",
         bus("quarantine_retry: 25h"),
         {"f.yaml:5: quarantine_retry: 25h is out of range: allowed 1ms to 24h, as in 300ms, 2s, "
          "1.5s, 1m"}},
        {"duration absurd",
         bus("interval: 99999999999999999999s"),
         {"f.yaml:5: interval: '99999999999999999999s' is not a duration: allowed 1ms to 24h, "
          "as in 300ms, 2s, 1.5s, 1m"}},
        {"duration nonsense",
         bus("interval: 1.2.3s"),
         {"f.yaml:5: interval: '1.2.3s' is not a duration: allowed 1ms to 24h, as in 300ms, "
          "2s, 1.5s, 1m"}},
        {"duration unknown unit",
         bus("interval: 2 s"),
         {"f.yaml:5: interval: '2 s' is not a duration: allowed 1ms to 24h, as in 300ms, 2s, "
          "1.5s, 1m"}},
        {"listen not an address",
         bus("") + "prometheus:\n  listen: 9580\n",
         {"f.yaml:7: listen: '9580' is not HOST:PORT: allowed e.g. 127.0.0.1:9580 (an IPv6 "
          "address in brackets)"}},
        {"unknown prometheus key",
         bus("") + "prometheus:\n  port: 9580\n",
         {"f.yaml:7: port: unknown key of prometheus: allowed listen"}},
        {"two documents",
         bus("") + "---\nbuses: []\n",
         {"f.yaml:6: a config is one YAML document, and this is a second one"}},
        // yaml-cpp 0.7 reads these as endless empty documents.
        {"stray comma", ",", {"f.yaml:1: not YAML: no value can start with this character here"}},
        {"stray comma after a value",
         "# a config\n'a' ,\n",
         {"f.yaml:2: not YAML: no value can start with this character here"}},
        {"control character in the parser's words",
         std::string("\"\\\x01\"", 4),
         {"f.yaml:1: not YAML: unknown escape character: \\x01"}},
    };
    for (const auto& c : cases) {
        const auto r = daemon::parseConfig(c.yaml, env);
        // A single problem is enough to withhold the config, so no caller gets a half-read one.
        EXPECT_FALSE(r.config) << c.what;
        // Comparing the whole list also catches follow-on problems: a row with one mistake must
        // give exactly one line.
        EXPECT_EQ(lines(r), c.problems) << c.what << "\n" << c.yaml;
    }
}

// The second bus repeats both the name and the device of the first, the last one only a port. Each
// clash is reported at the later bus and points back to the earlier one.
TEST(DaemonConfig, BusesThatShareALineAreRefused) {
    const FakeEnvironment env;
    const auto r = daemon::parseConfig(R"(buses:
  - name: a
    serial: /dev/ttyUSB0
    stations: 1
  - name: a
    serial: /dev/serial/by-id/usb-FTDI_A
    stations: 2
  - name: c
    port: 4
    stations: 3
  - name: d
    port: 4
    stations: 4
)",
                                       env);
    EXPECT_FALSE(r.config);
    EXPECT_EQ(lines(r), (std::vector<std::string>{
                            "f.yaml:5: name: bus 'a' is named twice (first on line 2)",
                            "f.yaml:6: serial: '/dev/serial/by-id/usb-FTDI_A' is /dev/ttyUSB0, "
                            "the device of bus 'a' (line 3)",
                            "f.yaml:12: port: port 4 is the port of bus 'c' (line 9)",
                        }));
}

// Spreads mistakes over two buses and the prometheus section to show that reading goes on after
// each. The tcp host and the station of bus b are valid, so its unknown key is the only complaint
// there.
TEST(DaemonConfig, EveryMistakeOfAFileAtOnce) {
    const FakeEnvironment env;
    // The range 1-300 is reported once, for its upper end, and not for each station above 247.
    const auto r = daemon::parseConfig(R"(buses:
  - name: a
    serial: /dev/ttyUSB7
    stations: 1-300
    timeout: 1
  - name: b
    tcp: gw.plant:502
    stations: 5
    colour: red
prometheus:
  listen: nowhere:9580
)",
                                       env);
    EXPECT_FALSE(r.config);
    // The prometheus section is read before the buses.
    EXPECT_EQ(lines(r), (std::vector<std::string>{
                            "f.yaml:11: listen: host 'nowhere' does not resolve: Name or service "
                            "not known",
                            "f.yaml:3: serial: '/dev/ttyUSB7': No such file or directory",
                            "f.yaml:4: stations: station 300 is out of range: allowed stations 1 "
                            "to 247, as in 1-16,20",
                            "f.yaml:5: timeout: '1' has no unit: write ms, s, m or h after it, as "
                            "in 2s",
                            "f.yaml:9: colour: unknown key of a bus: allowed baud, "
                            "connect_timeout, framing, interval, module_every, name, parity, "
                            "port, quarantine_after, quarantine_retry, serial, stations, stop, "
                            "tcp, timeout",
                        }))
        << "got: " << ::testing::PrintToString(lines(r));
}

// The mqtt section is the broker library's to read: what it takes reaches the
// plant's config, and a mistake in it refuses the whole file by its line.
TEST(DaemonConfig, MqttSectionReachesThePlantOrRefusesTheFile) {
    const FakeEnvironment env;
    const std::string buses = "buses:\n  - {name: a, port: 1, stations: 1}\n";
    const auto r = daemon::parseConfig(
        buses + "mqtt:\n  broker: mqtt://10.0.0.5:1884\n  client_id: hall\n  qos: 0\n", env);
    ASSERT_TRUE(r.config) << ::testing::PrintToString(lines(r));
    ASSERT_TRUE(r.config->mqtt);
    EXPECT_EQ(r.config->mqtt->broker, (daemon::mqtt::BrokerAddress{false, "10.0.0.5", 1884}));
    EXPECT_EQ(r.config->mqtt->clientId, "hall");
    EXPECT_EQ(r.config->mqtt->qos, 0);

    const auto bad = daemon::parseConfig(
        buses + "mqtt:\n  broker: mqtt://10.0.0.5\n  qos: 3\n  colour: red\n", env);
    EXPECT_FALSE(bad.config);
    const auto got = lines(bad);
    // Asserted rather than expected, because the next lines index into the list.
    ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
    // rfind with position 0 tests for a prefix. Only the line and the dotted key are fixed here;
    // the wording after them is left open.
    EXPECT_EQ(got[0].rfind("f.yaml:5: mqtt.qos: ", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("f.yaml:6: mqtt.colour: ", 0), 0u) << got[1];
}

TEST(DaemonConfig, ShippedExampleParsesClean) {
    FakeEnvironment env;
    // The example names devices and hosts that need not exist on the machine running the test, so
    // all of them are accepted and only the text itself is judged.
    env.permissive = true;
    // loadConfig takes a path and reads the file, where the other tests hand their text to
    // parseConfig.
    const auto r = daemon::loadConfig(TQ80_EXAMPLE_CONFIG, env);
    ASSERT_TRUE(r.config) << ::testing::PrintToString(lines(r));
    EXPECT_FALSE(r.config->buses.empty());
    EXPECT_TRUE(r.config->prometheus);
}

// The system's own environment: links followed to the device, which must
// be a character device, and loopback names resolved.
TEST(DaemonConfig, SystemEnvironmentFollowsLinksToTheDevice) {
    const testkit::TempDir dir;
    const std::string link = dir.file("by-id-adapter");
    // /dev/null is a character device found on every Linux system, so it can play the serial
    // adapter without any hardware.
    std::filesystem::create_symlink("/dev/null", link);
    const std::string plain = dir.file("plain");
    std::ofstream(plain) << "x";

    const daemon::SystemConfigEnvironment env;
    EXPECT_EQ(env.serialDevice(link).canonical, "/dev/null");
    // A path that leads nowhere has no canonical device, and the system's own error text is passed
    // on as the reason.
    EXPECT_FALSE(env.serialDevice(dir.file("absent")).canonical);
    EXPECT_EQ(env.serialDevice(dir.file("absent")).failure, "No such file or directory");
    EXPECT_FALSE(env.serialDevice(plain).canonical) << "a regular file is no serial device";
    // Both are numeric loopback addresses, so the test does not depend on a name server.
    EXPECT_EQ(env.resolveFailure("127.0.0.1"), "");
    EXPECT_EQ(env.resolveFailure("::1"), "");

    // The same device is given once directly and once through the link, so the clash is found with
    // real links and not just with the fake table.
    const auto r = daemon::parseConfig("buses:\n  - {name: a, serial: /dev/null, stations: 1}\n"
                                       "  - {name: b, serial: '" +
                                           link + "', stations: 1}\n",
                                       env);
    // The expected path goes through cli::shownValue because the name of the temporary folder
    // differs between runs and may not be shown as it is.
    EXPECT_EQ(lines(r),
              (std::vector<std::string>{"f.yaml:3: serial: '" + cli::shownValue(link) +
                                        "' is /dev/null, the device of bus 'a' (line 2)"}));
}

// The temporary stream is closed at the end of its statement, so the file is complete when the
// path is returned. Binary mode writes the bytes unchanged.
std::string write(const testkit::TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The summary goes to out and nothing to err, with 0 as the result.
TEST(DaemonCheckConfig, SummaryAndZeroForAGoodFile) {
    const testkit::TempDir dir;
    const FakeEnvironment env;
    const std::string path = write(dir, "good.yaml", R"(buses:
  - {name: a, port: 1, stations: 1-32}
  - name: b
    port: 2
    stations: 1-16,20
  - {name: c, tcp: "[::1]:502", stations: 1-3}
prometheus:
  listen: "[::1]:9580"
)");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(daemon::checkConfig(path, out, err, env), 0);
    // The count adds up all buses: 1-32 gives 32, 1-16,20 gives 17 and 1-3 gives 3, together 52.
    // The IPv6 address is printed with its brackets.
    EXPECT_EQ(out.str(), path + ": 3 buses, 52 stations, Prometheus on [::1]:9580\n");
    EXPECT_EQ(err.str(), "");

    // A single bus with a single station checks the singular words and the text for a missing
    // prometheus section.
    const std::string one = write(dir, "one.yaml", "buses:\n  - {name: a, port: 1, stations: 7}\n");
    // Emptied before each further call, since checkConfig would otherwise append to the summary of
    // the previous one.
    out.str("");
    EXPECT_EQ(daemon::checkConfig(one, out, err, env), 0);
    EXPECT_EQ(out.str(), one + ": 1 bus, 1 station, no Prometheus\n");

    // The MQTT part is added only when the section is there, as the two summaries above end
    // without it. It names the scheme, the address and the client id.
    const std::string published =
        write(dir, "mqtt.yaml",
              "buses:\n  - {name: a, port: 1, stations: 7}\n"
              "mqtt:\n  broker: mqtts://[::1]:8883\n  client_id: tq80d-hall\n");
    out.str("");
    EXPECT_EQ(daemon::checkConfig(published, out, err, env), 0);
    EXPECT_EQ(out.str(), published +
                             ": 1 bus, 1 station, no Prometheus, MQTT to mqtts://[::1]:8883 as "
                             "tq80d-hall\n");
}

// Covers files with bad content as well as paths that cannot be read as a config: a missing file,
// a folder and a file that is too large.
TEST(DaemonCheckConfig, EachProblemALineAndTwo) {
    const testkit::TempDir dir;
    const FakeEnvironment env;
    const std::string bad = write(dir, "bad.yaml",
                                  "buses:\n  - {name: a, port: 1, stations: 0}\n"
                                  "  - {name: a, port: 2, stations: 1}\n");
    // One byte over the limit, so 1048577 bytes. It consists of '#' alone, a YAML comment, so
    // without the size check the complaint would be about missing buses instead.
    const std::string big = write(dir, "big.yaml", std::string(daemon::kMaxConfigBytes + 1, '#'));
    // Problems of the content carry a line number after the path, while problems of the file
    // itself have only the path.
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {bad, bad +
                  ":2: stations: station 0 is the broadcast, which no device answers: allowed "
                  "stations 1 to 247, as in 1-16,20\n" +
                  bad + ":3: name: bus 'a' is named twice (first on line 2)\n"},
        {dir.file("absent.yaml"),
         dir.file("absent.yaml") + ": cannot be read: No such file or directory\n"},
        {dir.path(), dir.path() + ": cannot be read: not a regular file\n"},
        {big, big + ": larger than a config can be (1048576 bytes)\n"},
    };
    for (const auto& c : cases) {
        // New streams for every case keep one case's output from showing up in the next.
        std::ostringstream out;
        std::ostringstream err;
        // The result is 2 for each kind of failure, so a caller learns which one it was from the
        // text on err.
        EXPECT_EQ(daemon::checkConfig(c.path, out, err, env), 2) << c.path;
        EXPECT_EQ(out.str(), "") << c.path;
        EXPECT_EQ(err.str(), c.err);
    }
}

} // namespace
