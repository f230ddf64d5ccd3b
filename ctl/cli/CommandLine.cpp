/*
 * Turns the program's arguments into an Invocation: the chosen command's row, its parsed words and
 * its options. readLine first splits the arguments into words, valued options and flags; the row's
 * own function then reads the words, checkOwners refuses options of other commands, lineOptions
 * and gatewayOptions read the options about the connection, and the row may read further ones. The
 * steps share one GivenLine, which they only read, and one Invocation, which they fill in that
 * order, since later steps look at the row and command set by earlier ones. A refusal travels as a
 * thrown UsageError and becomes a refused result at parseCommandLine.
 */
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

// The order matters: gatewayOptions takes code 0 as RTU and any other as MBAP.
constexpr std::array<std::string_view, 2> kFramings = {"rtu", "mbap"};

using namespace values;

// ---------------------------------------------------------------------------
// The command line's meaning.

// The command's row, which reads the words after its verb.
Invocation commandOf(const GivenLine& given) {
    const std::vector<std::string>& words = given.words;
    Invocation inv;
    if (words.empty()) {
        throw Failure{"no command given"};
    }
    const std::string& verb = words[0];
    inv.row = commandRow(verb);
    if (inv.row == nullptr) {
        std::string verbs;
        for (const CommandRow& row : commandTable()) {
            verbs += (verbs.empty() ? "" : ", ") + std::string(row.verb);
        }
        throw Failure{"unknown command '" + cli::shownValue(verb) + "': allowed " + verbs};
    }
    // The row's words function must not be null here; parse returns before calling commandOf for
    // rows without one.
    inv.row->words(given, inv);
    return inv;
}

// Needs at least one word in given and inv.command already filled, because the rule for --force
// looks at the parsed command and not only at its verb.
void checkOwners(const GivenLine& given, const Invocation& inv) {
    const std::string& verb = given.words[0];
    // Told in the order of the options' names, whatever the line's order;
    // the owners in the order of their verbs' names.
    std::vector<std::string_view> options;
    // Bound by reference because the views collected here point at the option names held in given;
    // a copied pair would leave them dangling.
    for (const auto& [option, value] : given.values) {
        options.push_back(option);
    }
    options.insert(options.end(), given.flags.begin(), given.flags.end());
    std::sort(options.begin(), options.end());
    for (const std::string_view option : options) {
        std::set<std::string_view> verbs;
        for (const CommandRow& row : commandTable()) {
            if (std::find(row.options.begin(), row.options.end(), option) != row.options.end()) {
                verbs.insert(row.verb);
            }
        }
        // An option that no row lists has no owner, so it passes here under whichever verb it is
        // given.
        if (!verbs.empty() && !verbs.contains(verb)) {
            std::string names;
            for (const std::string_view o : verbs) {
                names += (names.empty() ? "" : " and ") + std::string(o);
            }
            throw Failure{"--" + std::string(option) + " belongs to " + names + ", not to " + verb};
        }
    }
    // The table ties options to verbs only, so this narrower rule is checked by hand: under write,
    // --force passes only when the command writes the baud rate.
    if (given.flags.contains("force") && verb == "write" &&
        !(inv.command.write && inv.command.quantity == Quantity::Baud)) {
        throw Failure{"--force belongs to write baud"};
    }
}

// Without --tcp, o.gateway stays unset and the two options that only make sense with it are
// refused. With it, conflicting options are refused before the address is parsed, so a conflict is
// reported ahead of a bad address.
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
    // The pointer is both the test and the message: null means the command works over a gateway.
    if (inv.row->notOverGateway != nullptr) {
        throw Failure{inv.row->notOverGateway};
    }
    // Must come before the two options below, which write through o.gateway.
    o.gateway = gatewayAddress(it->second);
    if (auto f = values.find("framing"); f != values.end()) {
        o.gateway->framing =
            listCode("--framing", f->second, kFramings) == 0 ? Framing::Rtu : Framing::Mbap;
    }
    if (auto t = values.find("connect-timeout"); t != values.end()) {
        o.gateway->connectTimeoutMs = static_cast<double>(
            integerIn("--connect-timeout", t->second, kWaitsMs.min, kWaitsMs.max, waitsAllowed()));
    }
}

// Needs inv.row set and a verb in given. An option that is absent leaves its field in Options as
// it was, apart from the three flags and the restart code, which are always assigned.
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
    // Runs before the port and line values are parsed, so --tcp with --port is refused as a
    // conflict even when the port number is itself out of range.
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
        // The limit is on the number of stations parsed, so a list that yields a single station
        // passes for every command.
        if (o.stations.size() > 1 && !inv.row->takesStationList) {
            throw Failure{"--station takes a list only for read and watch; " + verb +
                          " talks to one station"};
        }
    }
    if (auto it = values.find("timeout"); it != values.end()) {
        o.timeoutMs = static_cast<double>(
            integerIn("--timeout", it->second, kWaitsMs.min, kWaitsMs.max, waitsAllowed()));
    }
    if (auto it = values.find("retries"); it != values.end()) {
        o.retries = static_cast<int>(integerIn("--retries", it->second, 0, 100));
    }
    // The default goes in first, and a given --restart-code then replaces it.
    o.restartCode = device::kRestartConfirmation;
    if (auto it = values.find("restart-code"); it != values.end()) {
        o.restartCode = static_cast<std::uint16_t>(
            integerIn("--restart-code", it->second, 0, 0xFFFF, "0 to 65535 (or 0x0000 to 0xFFFF)"));
    }
}

// The version request wins over help, and help wins over everything later, so a line asking for
// help gets it even with an unknown command or misplaced options.
Invocation parse(const std::vector<std::string>& args) {
    const GivenLine given = readLine(args);
    if (given.asksVersion) {
        Invocation inv;
        inv.row = &versionRow();
        return inv;
    }
    // Null both for an empty line and for an unknown verb; unless help was asked for, both fall
    // through to commandOf, which throws the fitting message.
    const CommandRow* first = given.words.empty() ? nullptr : commandRow(given.words[0]);
    if (given.asksHelp || (first != nullptr && first->words == nullptr)) {
        Invocation inv;
        inv.row = given.asksHelp ? commandRow("help") : first;
        return inv;
    }
    Invocation inv = commandOf(given);
    checkOwners(given, inv);
    lineOptions(given, inv);
    if (inv.row->readOptions != nullptr) {
        inv.row->readOptions(given, inv);
    }
    const Options& o = inv.options;
    // A row without a needsPort function always needs a port. One that has it is asked only now,
    // when the words and options it may look at are complete.
    const bool needsPort = inv.row->needsPort == nullptr || inv.row->needsPort(inv);
    if (needsPort && !o.port && !o.device && !o.gateway) {
        throw Failure{"no port: give --port N or --device PATH (or --tcp HOST:PORT for a gateway)"};
    }
    return inv;
}

} // namespace

// Keeps the order of the rate table, converting each row's code to its baud rate.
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

// Only UsageError is turned into a refused result; any other exception passes through to the
// caller.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    try {
        return parse(args);
    } catch (const UsageError& f) {
        return refused<Invocation>(f.message);
    }
}

} // namespace tq80::ctl
