/*
 * Turns a YAML text into a checked plant configuration, or into a list of problems that each name
 * a line and a key. loadConfig reads the file within a size limit and hands the text to
 * parseConfig, which first makes sure it is one document and then walks the node tree through
 * readPlant and readBus. Both draw typed values out of a shared Reader, which gathers problems
 * instead of stopping at the first, so one run can report several mistakes. A configuration comes
 * out only when that list is empty. checkConfig runs the same path and prints either the problems
 * or a one-line summary.
 */
#include "tq80d/Config.h"

#include "cli/ShownValue.h"
#include "cli/ValueParsers.h"
#include "ctl/cli/CommandLine.h"
#include "ctl/cli/OptionTable.h"
#include "device/Settings.h"
#include "serial/Global.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <sstream>
#include <system_error>

namespace tq80::daemon {

namespace {

using cli::shownValue;

// Whole numbers beyond these are typing mistakes, not plants.
constexpr long long kMaxQuarantineAfter = 1000;
constexpr long long kMaxModuleEvery = 100000;
// Counted in bytes, and 64 itself is still allowed.
constexpr std::size_t kMaxNameLength = 64;

// Durations are held in milliseconds as doubles throughout. Each limit here is inclusive: 24h
// gives exactly kDayMs and passes.
constexpr double kMinDurationMs = 1;
constexpr double kHourMs = 3600.0 * 1000;
constexpr double kDayMs = 24 * kHourMs;
// Caps both the reply timeout and a gateway's connect timeout. The "60s" passed along with it is
// only the wording for the message, so the two have to be changed together.
constexpr double kMaxReplyWaitMs = 60 * 1000;

// The order matters: readBus takes index 0 as Rtu and the other as Mbap.
constexpr std::array<std::string_view, 2> kFramings = {"rtu", "mbap"};
// The index of a word here is the number stored as the line's parity: none is 0, odd 1, even 2.
// Reordering the words would change the setting without any error.
constexpr std::array<std::string_view, 3> kParities = {"none", "odd", "even"};

// These sets decide which keys are accepted and also supply the list in the "unknown key" message.
// A key added here still needs code that reads it, or it is accepted and has no effect.
const std::set<std::string> kTopKeys = {"buses", "prometheus", "mqtt"};
const std::set<std::string> kPrometheusKeys = {"listen"};
const std::set<std::string> kBusKeys = {"name",
                                        "serial",
                                        "port",
                                        "tcp",
                                        "framing",
                                        "baud",
                                        "parity",
                                        "stop",
                                        "stations",
                                        "interval",
                                        "timeout",
                                        "quarantine_after",
                                        "quarantine_retry",
                                        "module_every",
                                        "connect_timeout"};

std::string inQuotes(std::string_view text) {
    return "'" + shownValue(text) + "'";
}

// yaml-cpp leaves a node made of nothing (an empty value) without a mark.
int lineOf(const YAML::Node& node, int fallback) {
    const YAML::Mark mark = node.Mark();
    return mark.line >= 0 ? mark.line + 1 : fallback;
}

// The words are chosen to follow "not" in a message, as in "takes a whole number, not a list".
const char* kindOf(const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Sequence:
        return "a list";
    case YAML::NodeType::Map:
        return "a map";
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return "nothing";
    case YAML::NodeType::Scalar:
        break;
    }
    return "a value";
}

// Strips spaces and tabs at both ends only. Text made of nothing else becomes empty, which
// stations() then reports as an empty entry.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    // With " 20 " first is 1 and last is 2, so two characters are kept.
    return std::string(text.substr(first, last - first + 1));
}

// A key of a map and its value, with the key's line.
struct Entry {
    std::string key;
    int line = 0;
    YAML::Node value;
    // A value of nothing is marked where the next one starts: its key's
    // line is the one to name.
    int valueLine() const { return value.IsNull() ? line : lineOf(value, line); }
};

// Checks single values and records what is wrong with them. The value methods share one contract:
// an empty result means a problem has already been recorded, so the caller just leaves its field
// alone and goes on.
class Reader {
public:
    // Only a reference to the environment is kept, so it has to outlive the reader.
    explicit Reader(const ConfigEnvironment& env)
        : env_(env) {}

    // Open to the callers on purpose of three uses: readBus compares its size before and after a
    // bus, readPlant lends it to the MQTT section's parser, and parseConfig clears it or moves it
    // out.
    std::vector<ConfigProblem> problems;

    void problem(int line, std::string key, std::string message) {
        problems.push_back({line, std::move(key), std::move(message)});
    }

    // The entries of a map, each key once: a key given twice, or one this
    // map does not know, is a problem, and the first of a repeated key
    // counts.
    std::vector<Entry> entries(const YAML::Node& map, const std::set<std::string>& known,
                               const std::string& where) {
        std::vector<Entry> out;
        std::map<std::string, int> seen;
        for (auto it = map.begin(); it != map.end(); ++it) {
            // A key without a mark is placed at its map's line, and at 0 when the map has none
            // either.
            const int line = lineOf(it->first, lineOf(map, 0));
            // YAML allows a list or a map as a key. Such a key has no text to look up, so it is
            // reported without a name and its value is skipped.
            if (!it->first.IsScalar()) {
                problem(line, "", "a key must be a name, not " + std::string(kindOf(it->first)));
                continue;
            }
            const std::string key = it->first.Scalar();
            if (!known.contains(key)) {
                // A long line without its colon's space reads as one long key.
                problem(line, shownValue(key),
                        "unknown key " + where + ": allowed " + knownKeys(known));
                continue;
            }
            if (const auto [at, fresh] = seen.emplace(key, line); !fresh) {
                problem(line, key,
                        "given twice (first on line " + std::to_string(at->second) + ")");
                continue;
            }
            out.push_back({key, line, it->second});
        }
        return out;
    }

    // The text of a scalar; a list, a map or nothing is a problem.
    std::optional<std::string> scalar(const Entry& e, const std::string& takes) {
        // Quoted and plain values both arrive here as text; numbers are made of it later. A key
        // with nothing after it is no scalar and ends as "not nothing".
        if (e.value.IsScalar()) {
            return e.value.Scalar();
        }
        problem(e.valueLine(), e.key, "takes " + takes + ", not " + std::string(kindOf(e.value)));
        return std::nullopt;
    }

    // Both bounds are inclusive. Text that is no number and a number outside the range get
    // different messages, so quarantine_after: 0 is told that it is out of range, allowed 1 to
    // 1000.
    std::optional<long long> whole(const Entry& e, long long min, long long max) {
        const auto text = scalar(e, "a whole number");
        if (!text) {
            return std::nullopt;
        }
        const std::string range = std::to_string(min) + " to " + std::to_string(max);
        const auto v = cli::parseWholeNumber(*text);
        if (!v) {
            problem(e.valueLine(), e.key,
                    inQuotes(*text) + " is not a whole number: allowed " + range);
            return std::nullopt;
        }
        if (*v < min || *v > max) {
            problem(e.valueLine(), e.key, shownValue(*text) + " is out of range: allowed " + range);
            return std::nullopt;
        }
        return v;
    }

    // Splits the text into a leading run of digits and points and a unit that has to match
    // exactly. "1.5s" becomes "1.5" and "s", and so 1500 ms. The caller passes the upper limit
    // twice, as a number and in words.
    std::optional<double> duration(const Entry& e, double maxMs, const std::string& maxText) {
        const auto text = scalar(e, "a duration");
        if (!text) {
            return std::nullopt;
        }
        const int line = e.valueLine();
        const std::string allowed = "allowed 1ms to " + maxText + ", as in 300ms, 2s, 1.5s, 1m";
        const std::string& t = *text;
        std::size_t digits = 0;
        // The cast is needed because isdigit is undefined for the negative values a plain char can
        // hold, as with bytes of UTF-8 text.
        while (digits < t.size() &&
               (std::isdigit(static_cast<unsigned char>(t[digits])) || t[digits] == '.')) {
            ++digits;
        }
        const std::string number = t.substr(0, digits);
        const std::string unit = t.substr(digits);
        static const std::map<std::string, double> units = {
            {"ms", 1}, {"s", 1000}, {"m", 60 * 1000}, {"h", kHourMs}};
        const auto factor = units.find(unit);
        // The run may hold digits and points in any arrangement, so its shape is checked here:
        // ".5", "5." and "1.2.3" are refused. A sign never enters the run, which leaves "-5s" with
        // an empty number. The length limit keeps the value well within what a double can hold.
        const bool numberOk = !number.empty() && number.front() != '.' && number.back() != '.' &&
                              std::count(number.begin(), number.end(), '.') <= 1 &&
                              number.size() <= 15;
        // A missing unit is let through here so that the next check can answer it with its own
        // advice. "300" is told to add a unit, while "300x" is no duration at all.
        if (!numberOk || (factor == units.end() && !unit.empty())) {
            problem(line, e.key, inQuotes(t) + " is not a duration: " + allowed);
            return std::nullopt;
        }
        if (unit.empty()) {
            problem(line, e.key,
                    inQuotes(t) + " has no unit: write ms, s, m or h after it, as in 2s");
            return std::nullopt;
        }
        double value = 0;
        // from_chars ignores the locale, so the point is the decimal sign everywhere. Its result
        // needs no check because the shape of the number was settled above.
        std::from_chars(number.data(), number.data() + number.size(), value);
        const double ms = value * factor->second;
        // Compared after conversion, so the limits hold whatever the unit: under a 60s limit "1m"
        // passes and "61s" does not.
        if (ms < kMinDurationMs || ms > maxMs) {
            problem(line, e.key, shownValue(t) + " is out of range: " + allowed);
            return std::nullopt;
        }
        return ms;
    }

    // A HOST:PORT whose host resolves, with a port 1 to 65535.
    std::optional<cli::HostPort> address(const Entry& e, const std::string& example) {
        const auto text = scalar(e, "HOST:PORT");
        if (!text) {
            return std::nullopt;
        }
        const int line = e.valueLine();
        const auto hp = cli::parseHostPort(*text);
        if (!hp) {
            problem(line, e.key,
                    inQuotes(*text) + " is not HOST:PORT: allowed e.g. " + example +
                        " (an IPv6 address in brackets)");
            return std::nullopt;
        }
        // The parser lets port 0 through, and it is refused here with a message of its own.
        if (hp->port == 0) {
            problem(line, e.key, inQuotes(*text) + " has port 0: allowed 1 to 65535");
            return std::nullopt;
        }
        // An empty reason means the host resolved. The lookup comes last, so only a well-formed
        // address with a usable port reaches it. The result carries the host as the parser gave
        // it, not what it resolved to.
        if (const std::string why = env_.resolveFailure(hp->host); !why.empty()) {
            problem(line, e.key, "host " + inQuotes(hp->host) + " does not resolve: " + why);
            return std::nullopt;
        }
        return hp;
    }

    // Stations as tq80ctl's --station takes a list: N or FROM-TO, apart by
    // commas, each once; the broadcast asks no device and has no place in a
    // poll.
    std::optional<std::vector<int>> stations(const Entry& e) {
        std::vector<std::pair<std::string, int>> pieces; // the text, its line
        const int line = e.valueLine();
        if (e.value.IsScalar()) {
            pieces.emplace_back(e.value.Scalar(), line);
        } else if (e.value.IsSequence() && e.value.size() > 0) {
            for (const YAML::Node& item : e.value) {
                if (!item.IsScalar()) {
                    problem(lineOf(item, line), e.key,
                            "a list of stations holds numbers and ranges, not " +
                                std::string(kindOf(item)));
                    return std::nullopt;
                }
                pieces.emplace_back(item.Scalar(), lineOf(item, line));
            }
        } else {
            problem(line, e.key,
                    "takes stations such as 1-16,20, not " + std::string(kindOf(e.value)));
            return std::nullopt;
        }
        const std::string allowed = "allowed stations " + std::to_string(device::kStations.min) +
                                    " to " + std::to_string(device::kStations.max) +
                                    ", as in 1-16,20";
        std::vector<int> out;
        // Indexed by station number, hence one more than the highest station. It is shared by all
        // pieces, so an overlap between two list items is found as well.
        std::vector<bool> taken(device::kStations.max + 1, false);
        for (const auto& [text, at] : pieces) {
            std::size_t start = 0;
            // The test is <= so that text ending in a comma gets one more pass. For "1," start
            // becomes 2, equal to the size, and the empty rest is reported. "1-16,20" ends with
            // start at 8, past its size of 7.
            while (start <= text.size()) {
                // Without a further comma find gives npos, and min turns that into the end of the
                // text. This also keeps the comma + 1 below from wrapping round to 0.
                const std::size_t comma = std::min(text.find(',', start), text.size());
                const std::string piece =
                    trimmed(std::string_view(text).substr(start, comma - start));
                start = comma + 1;
                if (piece.empty()) {
                    problem(at, e.key, inQuotes(text) + " has an empty entry: " + allowed);
                    return std::nullopt;
                }
                // The search starts at the second character, so a leading minus stays part of the
                // number and is not taken for a range's dash. "1-16" splits into "1" and "16"; a
                // piece without a dash is a range from a number to itself.
                const std::size_t dash = piece.find('-', 1);
                const std::string a = trimmed(piece.substr(0, dash));
                const std::string b =
                    dash == std::string::npos ? a : trimmed(piece.substr(dash + 1));
                const auto from = cli::parseWholeNumber(a);
                const auto to = cli::parseWholeNumber(b);
                if (!from || !to) {
                    problem(at, e.key,
                            inQuotes(piece) + " is not a station or a range: " + allowed);
                    return std::nullopt;
                }
                if (*from > *to) {
                    problem(at, e.key,
                            "range " + shownValue(piece) + " runs backwards: " + allowed);
                    return std::nullopt;
                }
                // Checking the two ends is enough, because from <= to is already known and
                // everything between them is then in range too. This has to come before the loop
                // below, which narrows the values to int and uses them as indexes.
                for (const long long v : {*from, *to}) {
                    if (v == device::kBroadcastStation) {
                        problem(at, e.key,
                                "station 0 is the broadcast, which no device answers: " + allowed);
                        return std::nullopt;
                    }
                    if (v < device::kStations.min || v > device::kStations.max) {
                        problem(at, e.key,
                                "station " + shownValue(v == *from ? a : b) +
                                    " is out of range: " + allowed);
                        return std::nullopt;
                    }
                }
                for (auto st = static_cast<int>(*from); st <= *to; ++st) {
                    if (taken[static_cast<std::size_t>(st)]) {
                        problem(at, e.key, "names station " + std::to_string(st) + " twice");
                        return std::nullopt;
                    }
                    taken[static_cast<std::size_t>(st)] = true;
                    out.push_back(st);
                }
            }
        }
        return out;
    }

    // Gives the index of the matching word in choices, with letter case ignored. Callers turn that
    // index into a setting, so the order of the words they pass is part of their meaning.
    std::optional<std::size_t> choice(const Entry& e, std::span<const std::string_view> choices) {
        const auto text = scalar(e, cli::choicesInWords(choices));
        if (!text) {
            return std::nullopt;
        }
        if (const auto i = cli::choiceOf(*text, choices, cli::LetterCase::Ignored)) {
            return i;
        }
        problem(e.valueLine(), e.key,
                inQuotes(*text) + " is not allowed: allowed " + cli::choicesInWords(choices));
        return std::nullopt;
    }

    const ConfigEnvironment& env() const { return env_; }

private:
    static std::string knownKeys(const std::set<std::string>& known) {
        std::string out;
        // A std::set iterates in sorted order, so the keys are listed alphabetically and not as
        // they are written above.
        for (const std::string& k : known) {
            out += (out.empty() ? "" : ", ") + k;
        }
        return out;
    }

    const ConfigEnvironment& env_;
};

// A name is 1 to 64 characters from letters, digits, '-', '_' and '.'. Spaces and slashes are
// among what is refused.
bool goodName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                      c == '.';
           });
}

// What makes two buses collide, and where the first of them is.
struct Claims {
    std::map<std::string, std::pair<std::string, int>> names;   // name -> (name, line)
    std::map<std::string, std::pair<std::string, int>> devices; // canonical -> (bus, line)
    std::map<int, std::pair<std::string, int>> ports;           // number -> (bus, line)
};

std::string firstBus(const std::pair<std::string, int>& at) {
    return (at.first.empty() ? "an earlier bus" : "bus '" + at.first + "'") + " (line " +
           std::to_string(at.second) + ")";
}

// Reads one bus and keeps going after a mistake, so that its other keys are checked too. The bus
// is handed out only if nothing was recorded along the way. Keys that are not given leave the
// defaults of BusConfig in place.
std::optional<poller::BusConfig> readBus(Reader& r, const YAML::Node& node, int fallbackLine,
                                         Claims& claims) {
    const int busLine = lineOf(node, fallbackLine);
    if (!node.IsMap()) {
        r.problem(busLine, "buses",
                  "each bus is a map of keys (name, serial, stations, ...), not " +
                      std::string(kindOf(node)));
        return std::nullopt;
    }
    // Problems of earlier buses are already in the list, so only growth from this count on speaks
    // against this bus.
    const std::size_t before = r.problems.size();
    const auto entries = r.entries(node, kBusKeys, "of a bus");
    // Points into entries, which must therefore stay unchanged and alive for as long as this map
    // is used.
    std::map<std::string, const Entry*> given;
    for (const Entry& e : entries) {
        given[e.key] = &e;
    }
    // Looking up an absent key with given[...] inserts a null pointer, after which contains() says
    // true for it. Ask has() about a key before any such lookup of it, as the counting and the
    // gateway-only check below do.
    const auto has = [&](const char* key) { return given.contains(key); };

    poller::BusConfig bus;
    if (const auto* e = given["name"]) {
        if (const auto name = r.scalar(*e, "a name")) {
            if (!goodName(*name)) {
                r.problem(e->valueLine(), "name",
                          inQuotes(*name) +
                              " is not a bus name: letters, digits, '-', '_' and '.'" +
                              ", at most " + std::to_string(kMaxNameLength) + " characters");
            } else if (const auto [at, fresh] =
                           claims.names.emplace(*name, std::pair{*name, e->line});
                       !fresh) {
                r.problem(e->line, "name",
                          "bus '" + *name + "' is named twice (first on line " +
                              std::to_string(at->second.second) + ")");
            } else {
                bus.name = *name;
            }
        }
    } else {
        r.problem(busLine, "name", "a bus needs a name");
    }

    // Counted before any given[...] lookup of these keys. Exactly one has to be there, and the
    // branches below rely on that.
    const int lines = int{has("serial")} + int{has("port")} + int{has("tcp")};
    if (lines == 0) {
        r.problem(busLine, "serial",
                  "a bus needs its line: serial (a device), port (a number) or tcp (a gateway)");
    } else if (lines > 1) {
        // With two or more keys given, at least one of tcp and port is among them, so the key
        // chosen here exists and its pointer is not null.
        const char* second = has("tcp") ? "tcp" : "port";
        r.problem(given[second]->line, second,
                  "a bus has one line: serial, port or tcp, not two of them");
    } else if (const auto* e = given["serial"]) {
        if (const auto path = r.scalar(*e, "a device's path")) {
            const int line = e->valueLine();
            if (path->empty() || path->front() != '/') {
                r.problem(line, "serial",
                          inQuotes(*path) + " is no absolute path: allowed e.g. /dev/ttyUSB0");
            } else if (const auto device = r.env().serialDevice(*path); !device.canonical) {
                r.problem(line, "serial", inQuotes(*path) + ": " + device.failure);
            } else if (const auto [at, fresh] =
                           claims.devices.emplace(*device.canonical, std::pair{bus.name, e->line});
                       !fresh) {
                // Devices are compared by canonical form, so two different spellings of one device
                // still collide. The message shows both the written path and the canonical one.
                r.problem(line, "serial",
                          inQuotes(*path) + " is " + shownValue(*device.canonical) +
                              ", the device of " + firstBus(at->second));
            } else {
                // The path is kept as written; the canonical form serves only for the comparison.
                bus.serialPath = *path;
            }
        }
    } else if (const auto* e = given["port"]) {
        if (const auto n = r.whole(*e, 1, ctl::kLastPort)) {
            const int port = static_cast<int>(*n);
            if (const auto [at, fresh] = claims.ports.emplace(port, std::pair{bus.name, e->line});
                !fresh) {
                r.problem(e->valueLine(), "port",
                          "port " + std::to_string(port) + " is the port of " +
                              firstBus(at->second));
            } else {
                bus.portNumber = port;
            }
        }
    } else if (const auto* e = given["tcp"]) {
        if (const auto hp = r.address(*e, "192.0.2.10:502")) {
            bus.gateway = ctl::Gateway{.host = hp->host, .port = hp->port};
        }
    }

    // Checks whether tcp was given, not whether its address was good. A gateway with a bad address
    // therefore does not also draw a misleading message about these keys.
    for (const char* gatewayOnly : {"framing", "connect_timeout"}) {
        if (has(gatewayOnly) && !has("tcp")) {
            r.problem(given[gatewayOnly]->line, gatewayOnly, "is for a gateway (tcp) only");
        }
    }
    // Set only when the tcp address was accepted, since both settings are stored inside the
    // gateway.
    if (bus.gateway) {
        if (const auto* e = given["framing"]) {
            if (const auto i = r.choice(*e, kFramings)) {
                bus.gateway->framing = *i == 0 ? adu::Framing::Rtu : adu::Framing::Mbap;
            }
        }
        if (const auto* e = given["connect_timeout"]) {
            if (const auto ms = r.duration(*e, kMaxReplyWaitMs, "60s")) {
                bus.gateway->connectTimeoutMs = *ms;
            }
        }
    }

    if (const auto* e = given["baud"]) {
        if (const auto text = r.scalar(*e, "a bit rate")) {
            const auto v = cli::parseWholeNumber(*text);
            // The range is tested first because the cast to 32 bits would change a larger number,
            // possibly into a rate that exists. A negative code means the port cannot be set to
            // that rate.
            if (!v || *v <= 0 || *v > INT32_MAX ||
                Global::BaudToCode(static_cast<std::int32_t>(*v)) < 0) {
                r.problem(e->valueLine(), "baud",
                          inQuotes(*text) +
                              " is not a rate the serial port can be set to: allowed " +
                              cli::joinedWords(cli::rateWords(ctl::portRates()), ", "));
            } else {
                bus.line.baud = static_cast<std::int32_t>(*v);
            }
        }
    }
    if (const auto* e = given["parity"]) {
        if (const auto i = r.choice(*e, kParities)) {
            bus.line.parity = static_cast<int>(*i);
        }
    }
    if (const auto* e = given["stop"]) {
        if (const auto n = r.whole(*e, 1, 2)) {
            bus.line.stopBits = static_cast<int>(*n);
        }
    }
    if (const auto* e = given["stations"]) {
        if (auto list = r.stations(*e)) {
            bus.stations = std::move(*list);
        }
    } else {
        r.problem(busLine, "stations", "a bus needs its stations, as in stations: 1-16,20");
    }
    if (const auto* e = given["interval"]) {
        if (const auto ms = r.duration(*e, kDayMs, "24h")) {
            bus.intervalMs = *ms;
        }
    }
    if (const auto* e = given["timeout"]) {
        if (const auto ms = r.duration(*e, kMaxReplyWaitMs, "60s")) {
            bus.timeoutMs = *ms;
        }
    }
    if (const auto* e = given["quarantine_after"]) {
        if (const auto n = r.whole(*e, 1, kMaxQuarantineAfter)) {
            bus.quarantineAfterRounds = static_cast<int>(*n);
        }
    }
    if (const auto* e = given["quarantine_retry"]) {
        if (const auto ms = r.duration(*e, kDayMs, "24h")) {
            bus.quarantineRetryMs = *ms;
        }
    }
    if (const auto* e = given["module_every"]) {
        if (const auto n = r.whole(*e, 1, kMaxModuleEvery)) {
            bus.moduleEveryRounds = static_cast<int>(*n);
        }
    }
    // Any problem recorded since the start of this bus drops the whole bus, even where the other
    // values were good.
    if (r.problems.size() != before) {
        return std::nullopt;
    }
    return bus;
}

// Fills plant as far as the text allows. It returns nothing about success: the caller has to look
// at the reader's problems before using the plant.
void readPlant(Reader& r, const YAML::Node& root, PlantConfig& plant) {
    if (root.IsNull()) {
        r.problem(0, "buses", "the config names no buses");
        return;
    }
    if (!root.IsMap()) {
        r.problem(lineOf(root, 1), "",
                  "the config is a map of keys (buses, prometheus, mqtt), not " +
                      std::string(kindOf(root)));
        return;
    }
    const auto entries = r.entries(root, kTopKeys, "at the top");
    // Only remembered here and read after the loop, so prometheus and mqtt are checked even when
    // buses is missing or malformed.
    const Entry* buses = nullptr;
    for (const Entry& e : entries) {
        if (e.key == "buses") {
            buses = &e;
        } else if (e.key == "prometheus") {
            // A bare "prometheus:" is valid and turns the endpoint on with the defaults of
            // ListenAddress; a listen key replaces them. Leaving the key out altogether keeps
            // plant.prometheus empty.
            ListenAddress listen;
            if (e.value.IsMap()) {
                for (const Entry& p : r.entries(e.value, kPrometheusKeys, "of prometheus")) {
                    if (const auto hp = r.address(p, "127.0.0.1:9580")) {
                        listen = {hp->host, hp->port};
                    }
                }
            } else if (!e.value.IsNull()) {
                r.problem(e.valueLine(), "prometheus",
                          "takes a map of keys (listen), not " + std::string(kindOf(e.value)));
            }
            plant.prometheus = listen;
        } else if (e.key == "mqtt") {
            // The section's parser gets the reader's own list, so what it adds there blocks the
            // config just like any other problem.
            plant.mqtt = mqtt::parseMqttSection(e.value, r.problems);
        }
    }
    if (!buses) {
        r.problem(0, "buses", "the config names no buses");
        return;
    }
    // An empty list is refused as well, so an accepted config has at least one bus.
    if (!buses->value.IsSequence() || buses->value.size() == 0) {
        r.problem(
            lineOf(buses->value, buses->line), "buses",
            "takes a list of buses, each starting with '- name:', not " +
                std::string(buses->value.IsSequence() ? "an empty list" : kindOf(buses->value)));
        return;
    }
    Claims claims;
    for (const YAML::Node& node : buses->value) {
        if (auto bus = readBus(r, node, buses->line, claims)) {
            plant.buses.push_back(std::move(*bus));
        }
    }
}

// Marks where each document starts, and nothing else.
class DocumentStarts final : public YAML::EventHandler {
public:
    std::vector<YAML::Mark> starts;

    void OnDocumentStart(const YAML::Mark& mark) override { starts.push_back(mark); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// A config is one document; a text with a second is refused. Asked of the
// parser document by document, never with YAML::LoadAll: yaml-cpp 0.7 reads
// a stray ',' at the top ("," or "'a' ,") as a document that takes no
// character, forever, and LoadAll collects them until memory runs out.
std::optional<ConfigProblem> secondDocument(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentStarts starts;
    // Three documents at most: a stuck one shows as two at the same place.
    for (int i = 0; i < 3 && parser.HandleNextDocument(starts); ++i) {
    }
    const auto& at = starts.starts;
    const auto lineOfMark = [](const YAML::Mark& m) { return m.line >= 0 ? m.line + 1 : 0; };
    // Runs before the count is judged, so a stuck parser is reported as a wrong character and not
    // as a second document.
    for (std::size_t i = 1; i < at.size(); ++i) {
        if (at[i].pos == at[i - 1].pos) {
            return ConfigProblem{lineOfMark(at[i]), "",
                                 "not YAML: no value can start with this character here"};
        }
    }
    if (at.size() < 2) {
        return std::nullopt;
    }
    const int line = lineOfMark(at[1]);
    return ConfigProblem{line, "", "a config is one YAML document, and this is a second one"};
}

} // namespace

// Sets either config or at least one problem, never both. Exceptions from the parsing and reading
// are turned into problems too.
ConfigResult parseConfig(std::string_view text, const ConfigEnvironment& env) {
    ConfigResult result;
    if (text.size() > kMaxConfigBytes) {
        result.problems.push_back(
            {0, "", "larger than a config can be (" + std::to_string(kMaxConfigBytes) + " bytes)"});
        return result;
    }
    Reader r(env);
    PlantConfig plant;
    try {
        const std::string whole(text);
        // YAML::Load builds only the first document, so without this check anything after a second
        // "---" would be ignored in silence.
        if (const auto second = secondDocument(whole)) {
            r.problem(second->line, "", second->message);
        } else {
            readPlant(r, YAML::Load(whole), plant);
        }
    } catch (const YAML::Exception& e) {
        // What was found before the exception is dropped, so the error that ended the reading
        // stands alone.
        r.problems.clear();
        // The parser quotes the character it stopped at, which can be any.
        std::string words;
        for (const char c : e.msg) {
            // Control characters are written out so that they cannot act on a terminal: byte 0x1b
            // becomes the four characters \x1b. Other bytes, including those of UTF-8 text, pass
            // unchanged.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                static constexpr char hex[] = "0123456789abcdef";
                words += std::string("\\x") + hex[(c >> 4) & 0xf] + hex[c & 0xf];
            } else {
                words += c;
            }
        }
        r.problem(e.mark.line >= 0 ? e.mark.line + 1 : 0, "", "not YAML: " + words);
    } catch (const std::exception& e) {
        r.problems.clear();
        r.problem(0, "", std::string("not read: ") + e.what());
    }
    result.problems = std::move(r.problems);
    if (result.problems.empty()) {
        // The only place where config is set. Before this point the plant may be incomplete, for
        // instance lacking a refused bus.
        result.config = std::move(plant);
    }
    return result;
}

ConfigResult loadConfig(const std::string& path, const ConfigEnvironment& env) {
    const auto refused = [](std::string message) {
        ConfigResult result;
        result.problems.push_back({0, "", std::move(message)});
        return result;
    };
    std::error_code ec;
    // A FIFO or a device would block the reading or never end it.
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        return refused("cannot be read: " + ec.message());
    }
    if (!std::filesystem::is_regular_file(status)) {
        return refused("cannot be read: not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return refused("cannot be read: " +
                       std::error_code(errno, std::generic_category()).message());
    }
    // One byte more than allowed is asked for. A file of exactly the limit then still passes, and
    // a larger one is recognised without reading all of it.
    std::string text(kMaxConfigBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the usual case here. Only
    // badbit means that the reading itself failed.
    if (in.bad()) {
        return refused("cannot be read");
    }
    // Cuts off the zero bytes the buffer was filled with, which would otherwise reach the parser
    // as part of the text.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxConfigBytes) {
        return refused("larger than a config can be (" + std::to_string(kMaxConfigBytes) +
                       " bytes)");
    }
    return parseConfig(text, env);
}

// Gives "plant.yaml:12: baud: ..." with a line and a key, and "plant.yaml: ..." when the line is 0
// and the key is empty.
std::string problemLine(const std::string& file, const ConfigProblem& problem) {
    std::string out = file + ":";
    if (problem.line > 0) {
        out += std::to_string(problem.line) + ":";
    }
    out += " ";
    if (!problem.key.empty()) {
        out += problem.key + ": ";
    }
    return out + problem.message;
}

// Problems go to err with a result of 2, the summary goes to out with a result of 0. The check is
// the full one of loadConfig, including the lookups of hosts and serial devices through env.
int checkConfig(const std::string& path, std::ostream& out, std::ostream& err,
                const ConfigEnvironment& env) {
    const ConfigResult result = loadConfig(path, env);
    if (!result.config) {
        for (const ConfigProblem& p : result.problems) {
            err << problemLine(path, p) << '\n';
        }
        err.flush();
        return 2;
    }
    const PlantConfig& plant = *result.config;
    std::size_t stations = 0;
    for (const auto& bus : plant.buses) {
        // Added up bus by bus, so station 5 on two buses counts as two.
        stations += bus.stations.size();
    }
    const auto counted = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // With two buses of 16 and 4 stations and neither extra, this prints "plant.yaml: 2 buses, 20
    // stations, no Prometheus". MQTT is mentioned only when it is configured.
    out << path << ": " << counted(plant.buses.size(), "bus", "buses") << ", "
        << counted(stations, "station", "stations") << ", ";
    if (plant.prometheus) {
        out << "Prometheus on "
            << cli::hostPortText(plant.prometheus->host, plant.prometheus->port);
    } else {
        out << "no Prometheus";
    }
    if (plant.mqtt) {
        out << ", MQTT to " << mqtt::brokerUrl(plant.mqtt->broker) << " as "
            << plant.mqtt->clientId;
    }
    out << '\n';
    out.flush();
    return 0;
}

} // namespace tq80::daemon
