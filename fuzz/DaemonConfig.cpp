// tq80d's config reader on arbitrary text, in an environment where links
// lead several paths to one device and some hosts never resolve: it must
// end in a config or in problems, never both and never neither; every
// problem is on a line of the text and says something in bounded words; and
// what it takes keeps every rule the poll relies on.
//
// Input: the file's bytes, as they stand.

#include "device/Settings.h"
#include "fuzz/Harness.h"
#include "tq80d/Config.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace tq80::fuzz {

namespace {

// However long the text, a problem quotes each value cut to
// cli::kShownValueMax characters, and the lists of what is allowed.
constexpr std::size_t kLongestProblem = 600;

class Environment final : public daemon::ConfigEnvironment {
public:
    // Every /dev path exists; a by-id name leads to one of two devices, so
    // that two buses can collide through their links.
    Device serialDevice(const std::string& path) const override {
        if (path.rfind("/dev/", 0) != 0) {
            return {std::nullopt, "No such file or directory"};
        }
        if (path.rfind("/dev/serial/by-id/", 0) == 0) {
            return {"/dev/ttyUSB" + std::to_string(path.size() % 2), {}};
        }
        return {path, {}};
    }
    std::string resolveFailure(const std::string& host) const override {
        return host.find('x') == std::string::npos ? "" : "Name or service not known";
    }
};

} // namespace

void DaemonConfig(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Environment env;
    const daemon::ConfigResult r = daemon::parseConfig(text, env);

    FUZZ_CHECK(r.config.has_value() == r.problems.empty(),
               "a config must come alone or its problems must");
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const auto& p : r.problems) {
        FUZZ_CHECK(p.line >= 0 && p.line <= lines,
                   "problem on line " + std::to_string(p.line) + " of " + std::to_string(lines));
        FUZZ_CHECK(!p.message.empty(), "a problem that says nothing");
        const std::string shown = daemon::problemLine("f", p);
        FUZZ_CHECK(shown.size() <= kLongestProblem, "a problem of " + std::to_string(shown.size()) +
                                                        " characters: " + shown.substr(0, 200));
    }
    if (!r.config) {
        return;
    }
    FUZZ_CHECK(!r.config->buses.empty(), "a config without buses was taken");
    std::set<std::string> names;
    std::set<std::string> devices;
    std::set<int> ports;
    for (const auto& bus : r.config->buses) {
        FUZZ_CHECK(names.insert(bus.name).second, "bus " + bus.name + " twice");
        const int lineKinds =
            int{!bus.serialPath.empty()} + int{bus.portNumber != 0} + int{bus.gateway.has_value()};
        FUZZ_CHECK(lineKinds == 1,
                   "bus " + bus.name + " has " + std::to_string(lineKinds) + " lines");
        if (!bus.serialPath.empty()) {
            const auto device = env.serialDevice(bus.serialPath);
            FUZZ_CHECK(device.canonical && devices.insert(*device.canonical).second,
                       "device of bus " + bus.name + " missing or taken twice");
        }
        if (bus.portNumber != 0) {
            FUZZ_CHECK(ports.insert(bus.portNumber).second, "port taken twice");
        }
        if (bus.gateway) {
            FUZZ_CHECK(bus.gateway->port != 0 && env.resolveFailure(bus.gateway->host).empty(),
                       "gateway " + bus.gateway->address() + " taken");
        }
        FUZZ_CHECK(!bus.stations.empty(), "bus " + bus.name + " without stations");
        std::set<int> seen;
        for (const int st : bus.stations) {
            FUZZ_CHECK(st >= device::kStations.min && st <= device::kStations.max &&
                           seen.insert(st).second,
                       "station " + std::to_string(st) + " taken on bus " + bus.name);
        }
        for (const double ms : {bus.intervalMs, bus.timeoutMs, bus.quarantineRetryMs}) {
            FUZZ_CHECK(ms >= 1 && ms <= 24 * 3600e3, "a duration of " + std::to_string(ms) + " ms");
        }
        FUZZ_CHECK(bus.quarantineAfterRounds >= 1 && bus.moduleEveryRounds >= 1,
                   "rounds below one taken");
        FUZZ_CHECK(bus.line.parity >= 0 && bus.line.parity <= 2 &&
                       (bus.line.stopBits == 1 || bus.line.stopBits == 2) && bus.line.baud > 0,
                   "line settings out of their lists");
    }
    if (r.config->prometheus) {
        FUZZ_CHECK(r.config->prometheus->port != 0, "listening on port 0");
    }
}

} // namespace tq80::fuzz
