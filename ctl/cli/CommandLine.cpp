#include "ctl/cli/CommandLine.h"

#include "ctl/CommandTable.h"
#include "ctl/cli/OptionTable.h"
#include "ctl/output/Format.h"
#include "ctl/output/ShownValue.h"
#include "device/Registers.h"
#include "modbus/NumberText.h"
#include "serial/Global.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

namespace tq80::ctl {

namespace {

using Failure = UsageError;

constexpr std::array<std::string_view, 2> kFramings = {"rtu", "mbap"};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// One sign at most, then digits only: "+-0" and "0x+5" are not numbers.
std::optional<long long> integer(std::string_view text) {
    const auto parts = SplitNumber(text, {.plus = true, .minus = true, .hex = true});
    if (!parts) {
        return std::nullopt;
    }
    // Digits still, only too many of them: beyond every range an option takes.
    return SaturatedInteger(*parts);
}

long long integerIn(const std::string& what, std::string_view text, long long min, long long max,
                    const std::string& allowed = {}) {
    const auto v = integer(text);
    const std::string range =
        allowed.empty() ? std::to_string(min) + " to " + std::to_string(max) : allowed;
    if (!v) {
        throw Failure{what + " '" + shownValue(text) + "' is not a whole number: allowed " + range};
    }
    if (*v < min || *v > max) {
        throw Failure{what + " " + shownValue(text) + " is out of range: allowed " + range};
    }
    return *v;
}

std::string joinRates(const std::vector<std::int32_t>& rates) {
    std::string s;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        s += (i ? ", " : "") + std::to_string(rates[i]);
    }
    return s;
}

std::int32_t lineRate(const std::string& what, std::string_view text) {
    const auto v = integer(text);
    if (!v || *v <= 0 || *v > INT32_MAX || Global::BaudToCode(static_cast<std::int32_t>(*v)) < 0) {
        throw Failure{what + " " + shownValue(text) +
                      " is not a rate the serial port can be set to: allowed " +
                      joinRates(portRates())};
    }
    return static_cast<std::int32_t>(*v);
}

template <std::size_t N>
std::uint16_t listCode(const std::string& what, const std::string& text,
                       const std::array<std::string_view, N>& list) {
    const std::string t = lower(text);
    for (std::size_t i = 0; i < N; ++i) {
        if (t == lower(std::string(list[i]))) {
            return static_cast<std::uint16_t>(i);
        }
    }
    std::string allowed;
    for (std::size_t i = 0; i < N; ++i) {
        allowed += (i ? ", " : "") + std::string(list[i]);
    }
    throw Failure{what + " '" + shownValue(text) + "' is not allowed: allowed " + allowed};
}

int channelOf(const std::string& text) {
    return static_cast<int>(integerIn("channel", text, 1, device::kChannels, kChannelsAllowed));
}

// Decided on the digits as written, not on a double: 12.70000001 lies above
// 12.7 and must not be rounded into the range.
std::uint16_t offsetTenths(const std::string& text) {
    const std::string allowed = "allowed " + kOffsetsAllowed;
    const auto parts = SplitNumber(text, TypedNumber('.'));
    if (!parts || !DecimalValue(*parts)) {
        throw Failure{"offset '" + shownValue(text) + "' is not a number: " + allowed};
    }
    const Tenths t = TenthsOf(*parts);
    const TenthsFit fit = fitTenths(t, kMinOffsetTenths, kMaxOffsetTenths);
    if (fit == TenthsFit::OutOfRange) {
        throw Failure{"offset " + shownValue(text) + " is out of range: " + allowed};
    }
    if (fit == TenthsFit::MoreDecimals) {
        throw Failure{"offset " + shownValue(text) +
                      " has more than one decimal: the device holds tenths of a degree"};
    }
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(t.tenths));
}

std::uint16_t stopCode(const std::string& text) {
    const auto x = ParseNumber(text, '.');
    if (x) {
        for (std::size_t i = 0; i < lists::kStop.size(); ++i) {
            if (*x == *ParseNumber(lists::kStop[i], '.')) {
                return static_cast<std::uint16_t>(i);
            }
        }
    }
    throw Failure{"stop bits '" + shownValue(text) + "' are not allowed: allowed " +
                  joined(lists::kStop, ", ")};
}

std::vector<int> portList(const std::string& text) {
    std::vector<int> out;
    std::size_t start = 0;
    const std::string allowed = "port numbers " + kPortsAllowed + ", as in 1,3,5-8";
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string piece = text.substr(start, comma - start);
        const std::size_t dash = piece.find('-');
        if (piece.empty()) {
            throw Failure{"--ports '" + shownValue(text) + "' has an empty entry: allowed " +
                          allowed};
        }
        if (dash == std::string::npos) {
            out.push_back(static_cast<int>(integerIn("port", piece, 1, kLastPort, allowed)));
        } else {
            if (!integer(piece.substr(0, dash)) || !integer(piece.substr(dash + 1))) {
                throw Failure{"port range '" + shownValue(piece) +
                              "' needs a port number on each side of '-': allowed " + allowed};
            }
            const auto a = integerIn("port", piece.substr(0, dash), 1, kLastPort, allowed);
            const auto b = integerIn("port", piece.substr(dash + 1), 1, kLastPort, allowed);
            if (a > b) {
                throw Failure{"port range " + shownValue(piece) + " runs backwards: allowed " +
                              allowed};
            }
            for (auto p = a; p <= b; ++p) {
                out.push_back(static_cast<int>(p));
            }
        }
        start = comma + 1;
    }
    return out;
}

std::vector<std::int32_t> rateList(const std::string& text) {
    std::vector<std::int32_t> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        out.push_back(lineRate("rate", text.substr(start, comma - start)));
        start = comma + 1;
    }
    return out;
}

// HOST:PORT, [IPv6]:PORT, or a host alone for the Modbus TCP port 502.
Gateway gatewayAddress(const std::string& text) {
    const std::string allowed = "allowed HOST:PORT, e.g. 192.168.1.20:502 or [fe80::1]:502";
    Gateway g;
    std::string host = text;
    std::optional<std::string> port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            throw Failure{"--tcp '" + shownValue(text) + "' is not an address: " + allowed};
        }
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            port = text.substr(close + 2);
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        if (text.find(':') != colon) {
            throw Failure{"--tcp '" + shownValue(text) +
                          "': put an IPv6 address in brackets: " + allowed};
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) {
        throw Failure{"--tcp '" + shownValue(text) + "' names no host: " + allowed};
    }
    g.host = host;
    if (port) {
        g.port = static_cast<std::uint16_t>(integerIn("--tcp port", *port, 1, 65535));
    }
    return g;
}

void expectCount(const std::vector<std::string>& words, std::size_t min, std::size_t max,
                 const std::string& form) {
    if (words.size() > max) {
        throw Failure{"unexpected argument '" + shownValue(words[max]) + "' after " + form};
    }
    if (words.size() < min) {
        throw Failure{"incomplete command: " + form};
    }
}

DeviceCommand readCommand(const std::vector<std::string>& w) {
    if (w.size() < 2) {
        throw Failure{"read what? temp, offset, sensor, baud, stop, parity, station, id or "
                      "module-temp"};
    }
    DeviceCommand c;
    const std::string& what = w[1];
    if (what == "temp" || what == "offset") {
        expectCount(w, 2, 3, "read " + what + " [CH|all]");
        c.quantity = what == "temp" ? Quantity::Temperature : Quantity::Offset;
        c.channel = w.size() == 3 && w[2] != "all" ? channelOf(w[2]) : 0;
        return c;
    }
    static const std::map<std::string, Quantity, std::less<>> kSingle = {
        {"sensor", Quantity::Sensor},
        {"baud", Quantity::Baud},
        {"stop", Quantity::Stop},
        {"parity", Quantity::Parity},
        {"station", Quantity::Station},
        {"id", Quantity::Id},
        {"module-temp", Quantity::ModuleTemp}};
    const auto it = kSingle.find(what);
    if (it == kSingle.end()) {
        throw Failure{"cannot read '" + shownValue(what) +
                      "': allowed temp, offset, sensor, baud, stop, parity, station, id, "
                      "module-temp"};
    }
    expectCount(w, 2, 2, "read " + what);
    c.quantity = it->second;
    return c;
}

DeviceCommand writeCommand(const std::vector<std::string>& w, bool force) {
    if (w.size() < 2) {
        throw Failure{"write what? offset, offsets, sensor, baud, stop, parity or station"};
    }
    DeviceCommand c;
    c.write = true;
    const std::string& what = w[1];
    if (what == "offset") {
        expectCount(w, 4, 4, "write offset CH VALUE");
        c.quantity = Quantity::Offset;
        c.channel = channelOf(w[2]);
        c.values = {offsetTenths(w[3])};
        return c;
    }
    if (what == "offsets") {
        if (w.size() != 2 + device::kChannels) {
            throw Failure{"write offsets needs eight values, one per channel (got " +
                          std::to_string(w.size() - 2) + ")"};
        }
        c.quantity = Quantity::Offset;
        for (std::size_t i = 2; i < w.size(); ++i) {
            c.values.push_back(offsetTenths(w[i]));
        }
        return c;
    }
    if (what == "sensor") {
        expectCount(w, 3, 3, "write sensor PT100|PT1000");
        c.quantity = Quantity::Sensor;
        c.values = {listCode("sensor", w[2], lists::kSensor)};
        return c;
    }
    if (what == "baud") {
        expectCount(w, 3, 3, "write baud RATE");
        c.quantity = Quantity::Baud;
        const auto v = integer(w[2]);
        const auto code = v && *v > 0 && *v <= INT32_MAX
                              ? lists::baudCode(static_cast<std::int32_t>(*v))
                              : std::nullopt;
        if (!code) {
            throw Failure{"rate " + shownValue(w[2]) +
                          " is not one the device can run at: allowed " +
                          joinRates(lists::writableRates())};
        }
        if (Global::BaudToCode(static_cast<std::int32_t>(*v)) < 0 && !force) {
            throw Failure{"rate " + shownValue(w[2]) +
                          " is one the device can run at, but no serial port here can be set "
                          "to it (allowed " +
                          joinRates(portRates()) +
                          "): after the restart neither tq80ctl nor the window could reach the "
                          "device again. Give --force to write it all the same"};
        }
        c.values = {*code};
        return c;
    }
    if (what == "stop") {
        expectCount(w, 3, 3, "write stop 1.0|1.5|2.0");
        c.quantity = Quantity::Stop;
        c.values = {stopCode(w[2])};
        return c;
    }
    if (what == "parity") {
        expectCount(w, 3, 3, "write parity none|odd|even");
        c.quantity = Quantity::Parity;
        c.values = {listCode("parity", w[2], lists::kParity)};
        return c;
    }
    if (what == "station") {
        expectCount(w, 3, 3, "write station N");
        c.quantity = Quantity::Station;
        c.values = {
            static_cast<std::uint16_t>(integerIn("station", w[2], kMinStation, kMaxStation))};
        return c;
    }
    throw Failure{"cannot write '" + shownValue(what) +
                  "': allowed offset, offsets, sensor, baud, stop, parity, station"};
}

// "1,3,5-9" (or mbpoll's "5:9"), in the order given; 0, the broadcast, only alone.
std::vector<int> stationList(const std::string& text) {
    const std::string what = "--station";
    if (text.find(',') == std::string::npos && integer(text)) {
        return {static_cast<int>(integerIn(what, text, 0, kMaxStation, kStationsAllowed))};
    }
    // A list or a range asks devices one by one, which the broadcast cannot
    // be part of: only a device's own stations are allowed there.
    const std::string allowed = "a list's stations are " + rangeText(device::kStations) +
                                ", such as 1,3,5-9 (the broadcast, 0, stands only alone)";
    const auto station = [&](const std::string& piece) {
        const auto v = integer(piece);
        if (!v) {
            throw Failure{what + " '" + shownValue(piece) + "' is not a whole number: " + allowed};
        }
        if (*v == device::kBroadcastStation) {
            throw Failure{what + " " + shownValue(text) +
                          ": the broadcast, 0, stands only alone, never in a list or a range"};
        }
        if (*v < kMinStation || *v > kMaxStation) {
            throw Failure{what + " " + shownValue(piece) + " is out of range: " + allowed};
        }
        return static_cast<int>(*v);
    };
    std::vector<int> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string piece = text.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) {
            throw Failure{what + " '" + shownValue(text) + "' has an empty entry: " + allowed};
        }
        int first = 0;
        int last = 0;
        const std::size_t sep = integer(piece) ? std::string::npos : piece.find_first_of("-:", 1);
        if (sep == std::string::npos) {
            first = last = station(piece);
        } else {
            const std::string a = piece.substr(0, sep);
            const std::string b = piece.substr(sep + 1);
            if (b.empty()) {
                throw Failure{"station range '" + shownValue(piece) +
                              "' needs a station on each side of '" + piece[sep] + "': " + allowed};
            }
            const auto from = integer(a);
            const auto to = integer(b);
            if (!from || !to) {
                throw Failure{what + " '" + shownValue(piece) +
                              "' is not a whole number: " + allowed};
            }
            // Told before the bounds: in 1-0 the fault is the order, not the 0.
            if (*from > *to) {
                throw Failure{"station range " + shownValue(piece) + " runs backwards: its end, " +
                              std::to_string(*to) + ", is before its start, " +
                              std::to_string(*from)};
            }
            first = station(a);
            last = station(b);
        }
        for (int st = first; st <= last; ++st) {
            if (std::find(out.begin(), out.end(), st) != out.end()) {
                throw Failure{what + " " + shownValue(text) + " names station " +
                              std::to_string(st) + " twice"};
            }
            out.push_back(st);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The command line's meaning.

Invocation commandOf(const GivenLine& given) {
    const std::vector<std::string>& words = given.words;
    Invocation inv;
    if (words.empty()) {
        throw Failure{"no command given"};
    }
    const std::string& verb = words[0];
    if (verb == "read") {
        inv.action = Action::Device;
        inv.command = readCommand(words);
    } else if (verb == "write") {
        inv.action = Action::Device;
        inv.command = writeCommand(words, given.flags.contains("force"));
    } else if (verb == "restart") {
        expectCount(words, 1, 1, "restart");
        inv.action = Action::Device;
        inv.command.write = true;
        inv.command.quantity = Quantity::Restart;
    } else if (verb == "detect" || verb == "scan" || verb == "watch" || verb == "dump" ||
               verb == "ports") {
        expectCount(words, 1, 1, verb);
        inv.action = verb == "detect"  ? Action::Detect
                     : verb == "scan"  ? Action::Scan
                     : verb == "watch" ? Action::Watch
                     : verb == "dump"  ? Action::Dump
                                       : Action::Ports;
    } else if (verb == "apply") {
        expectCount(words, 2, 2, "apply FILE");
        inv.action = Action::Apply;
        inv.apply.file = words[1];
        if (inv.apply.file.empty()) {
            throw Failure{"apply needs a file name (or - for standard input)"};
        }
    } else {
        throw Failure{"unknown command '" + shownValue(verb) +
                      "': allowed read, write, restart, detect, scan, watch, dump, apply, ports, "
                      "help"};
    }
    return inv;
}

void checkOwners(const GivenLine& given, const Invocation& inv) {
    const std::string& verb = given.words[0];
    // Told in the order of the options' names, whatever the line's order;
    // the owners in the order of their verbs' names.
    std::map<std::string, std::set<std::string>, std::less<>> owners;
    for (const CommandRow& row : commandTable()) {
        for (const std::string& option : row.options) {
            owners[option].insert(std::string(row.verb));
        }
    }
    for (const auto& [option, verbs] : owners) {
        if (given.has(option) && !verbs.contains(verb)) {
            std::string names;
            for (const std::string& o : verbs) {
                names += (names.empty() ? "" : " and ") + o;
            }
            throw Failure{"--" + option + " belongs to " + names + ", not to " + verb};
        }
    }
    if (given.flags.contains("force") && verb == "write" &&
        !(inv.command.write && inv.command.quantity == Quantity::Baud)) {
        throw Failure{"--force belongs to write baud"};
    }
}

void gatewayOptions(const GivenLine& given, Invocation& inv) {
    const auto& values = given.values;
    Options& o = inv.options;
    const auto it = values.find("tcp");
    if (it == values.end()) {
        for (const char* gatewayOnly : {"framing", "connect-timeout"}) {
            if (values.contains(gatewayOnly)) {
                throw Failure{std::string("--") + gatewayOnly + " belongs to --tcp"};
            }
        }
        return;
    }
    if (values.contains("port") || values.contains("device")) {
        throw Failure{"give either --tcp or --port/--device, not both"};
    }
    // The line behind a gateway is set on the gateway, not from here.
    for (const char* line : {"baud", "parity", "stop"}) {
        if (values.contains(line)) {
            throw Failure{std::string("--") + line +
                          " sets a serial port; over --tcp the gateway's own settings "
                          "give the line"};
        }
    }
    if (inv.action == Action::Ports) {
        throw Failure{"ports lists this computer's serial ports; --tcp names a gateway, "
                      "which has none to list"};
    }
    if (inv.action == Action::Detect) {
        throw Failure{"detect tries serial ports and bit rates, which a gateway does not "
                      "have: give --port/--device, or use scan to find the stations "
                      "behind the gateway"};
    }
    o.gateway = gatewayAddress(it->second);
    if (auto f = values.find("framing"); f != values.end()) {
        o.gateway->framing =
            listCode("--framing", f->second, kFramings) == 0 ? Framing::Rtu : Framing::Mbap;
    }
    if (auto t = values.find("connect-timeout"); t != values.end()) {
        o.gateway->connectTimeoutMs = static_cast<double>(
            integerIn("--connect-timeout", t->second, kWaitsMs.min, kWaitsMs.max, kWaitsAllowed));
    }
}

void lineOptions(const GivenLine& given, Invocation& inv) {
    const auto& values = given.values;
    const std::string& verb = given.words[0];
    Options& o = inv.options;
    o.json = given.flags.contains("json");
    o.verbose = given.flags.contains("verbose");
    o.localTime = given.flags.contains("local-time");
    if (values.contains("port") && values.contains("device")) {
        throw Failure{"give either --port or --device, not both"};
    }
    gatewayOptions(given, inv);
    if (auto it = values.find("port"); it != values.end()) {
        o.port = static_cast<int>(integerIn("--port", it->second, 1, kLastPort));
    }
    if (auto it = values.find("device"); it != values.end()) {
        if (it->second.empty()) {
            throw Failure{"--device needs a path"};
        }
        o.device = it->second;
    }
    if (auto it = values.find("baud"); it != values.end()) {
        o.line.baud = lineRate("--baud", it->second);
    }
    if (auto it = values.find("parity"); it != values.end()) {
        o.line.parity = listCode("--parity", it->second, lists::kParity);
    }
    if (auto it = values.find("stop"); it != values.end()) {
        o.line.stopBits = static_cast<int>(integerIn("--stop", it->second, 1, 2, "1, 2"));
    }
    if (auto it = values.find("station"); it != values.end()) {
        o.stations = stationList(it->second);
        if (o.stations.size() > 1 && verb != "read" && verb != "watch") {
            throw Failure{"--station takes a list only for read and watch; " + verb +
                          " talks to one station"};
        }
    }
    if (auto it = values.find("timeout"); it != values.end()) {
        o.timeoutMs = static_cast<double>(
            integerIn("--timeout", it->second, kWaitsMs.min, kWaitsMs.max, kWaitsAllowed));
    }
    if (auto it = values.find("retries"); it != values.end()) {
        o.retries = static_cast<int>(integerIn("--retries", it->second, 0, 100));
    }
    o.restartCode = device::kRestartConfirmation;
    if (auto it = values.find("restart-code"); it != values.end()) {
        o.restartCode = static_cast<std::uint16_t>(
            integerIn("--restart-code", it->second, 0, 0xFFFF, "0 to 65535 (or 0x0000 to 0xFFFF)"));
    }
    if (inv.action == Action::Device && inv.command.quantity == Quantity::Restart) {
        inv.command.values = {o.restartCode};
    }
}

void commandOptions(const GivenLine& given, Invocation& inv) {
    const auto& values = given.values;
    const auto& flags = given.flags;
    const Options& o = inv.options;
    if (inv.action == Action::Detect) {
        if (auto it = values.find("ports"); it != values.end()) {
            if (o.port || o.device) {
                throw Failure{"give either --ports or --port/--device to detect, not both"};
            }
            inv.detect.ports = portList(it->second);
        }
        if (auto it = values.find("rates"); it != values.end()) {
            inv.detect.rates = rateList(it->second);
        }
        inv.detect.allLineSettings = flags.contains("all-line-settings");
    }
    if (inv.action == Action::Scan) {
        if (auto it = values.find("from"); it != values.end()) {
            inv.scan.from = static_cast<int>(integerIn("--from", it->second, 1, kMaxStation));
        }
        if (auto it = values.find("to"); it != values.end()) {
            inv.scan.to = static_cast<int>(integerIn("--to", it->second, 1, kMaxStation));
        }
        if (inv.scan.from > inv.scan.to) {
            throw Failure{"--from " + std::to_string(inv.scan.from) + " is above --to " +
                          std::to_string(inv.scan.to) + ": allowed " + std::to_string(kMinStation) +
                          " <= from <= to <= " + std::to_string(kMaxStation)};
        }
    }
    if (inv.action == Action::Watch) {
        if (auto it = values.find("interval"); it != values.end()) {
            inv.watch.intervalMs = static_cast<double>(
                integerIn("--interval", it->second, 0, 86'400'000, "0 to 86400000 (milliseconds)"));
        }
        if (auto it = values.find("count"); it != values.end()) {
            inv.watch.count = integerIn("--count", it->second, 0, 1'000'000'000'000LL,
                                        "0 (until interrupted) to 1000000000000");
        }
        if (auto it = values.find("csv"); it != values.end()) {
            if (it->second.empty()) {
                throw Failure{"--csv needs a file name (or - for standard output)"};
            }
            inv.watch.csv = it->second;
        }
        inv.watch.plot = flags.contains("plot");
        inv.watch.overwrite = flags.contains("overwrite");
        if (inv.watch.overwrite && inv.watch.csv.empty()) {
            throw Failure{"--overwrite needs --csv FILE"};
        }
        if (inv.watch.csv == "-") {
            if (o.json) {
                throw Failure{"--csv - and --json both write to standard output: give one"};
            }
            if (inv.watch.overwrite) {
                throw Failure{"--overwrite replaces a file; --csv - writes to standard output"};
            }
        }
    }
    if (inv.action == Action::Apply) {
        inv.apply.dryRun = flags.contains("dry-run");
        inv.apply.restart = flags.contains("restart");
        inv.apply.force = flags.contains("force");
        if (values.contains("restart-code") && !inv.apply.restart) {
            throw Failure{"--restart-code needs --restart"};
        }
    }
}

Invocation parse(const std::vector<std::string>& args) {
    Action about = Action::Device;
    const GivenLine given = readLine(args, about);
    if (about == Action::Version) {
        Invocation inv;
        inv.action = Action::Version;
        return inv;
    }
    if (about == Action::Help || (!given.words.empty() && given.words[0] == "help")) {
        Invocation inv;
        inv.action = Action::Help;
        return inv;
    }
    Invocation inv = commandOf(given);
    checkOwners(given, inv);
    lineOptions(given, inv);
    commandOptions(given, inv);
    const Options& o = inv.options;
    const bool needsPort = inv.action != Action::Detect && inv.action != Action::Ports &&
                           !(inv.action == Action::Apply && inv.apply.dryRun);
    if (needsPort && !o.port && !o.device && !o.gateway) {
        throw Failure{"no port: give --port N or --device PATH (or --tcp HOST:PORT for a gateway)"};
    }
    return inv;
}

} // namespace

std::vector<std::int32_t> portRates() {
    std::vector<std::int32_t> out;
    for (const auto& row : Global::RateTable()) {
        out.push_back(Global::CodeToBaud(row.code));
    }
    return out;
}

std::optional<long long> parseInteger(std::string_view text) {
    return integer(text);
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    try {
        return parse(args);
    } catch (const UsageError& f) {
        return refused<Invocation>(f.message);
    }
}

} // namespace tq80::ctl
