#include "ctl/cli/CommandLine.h"

#include "cli/ShownValue.h"
#include "ctl/CommandTable.h"
#include "ctl/cli/OptionTable.h"
#include "ctl/cli/ValueParsers.h"
#include "ctl/output/Format.h"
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

using namespace values;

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
        throw Failure{"unknown command '" + cli::shownValue(verb) +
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
