/*
 * Turns tq80sim's arguments into a SimOptions or one message for the user. defineOptions gives
 * each option a callback that checks its text, writes the value into a shared SimOptions and,
 * where a later check needs it, notes in Given that the option was there. parseOptions lets
 * cli::readOptions run those callbacks and only then checks the rules that span several options,
 * since these may come in any order on the line. usageText builds the same definitions merely to
 * print them, so help and parsing cannot drift apart.
 */
#include "sim/SimOptions.h"

#include "cli/OptionReader.h"
#include "cli/ValueParsers.h"
#include "device/Registers.h"
#include "device/Settings.h"
#include "modbus/NumberText.h"
#include "sim/OptionValues.h"
#include "sim/SimHelp.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string_view>

namespace tq80::sim {

namespace {

using cli::OptionRefusal;
using cli::refuse;

// A day at most: beyond it a time-out is a mistake, not a choice.
constexpr int kMaxIdleTimeoutS = 86400;
// Feeds the range check, the help and the refusal of --response-timeout alike, so a new limit
// changes all three together.
constexpr int kMaxResponseTimeoutMs = 60000;

// The choices of the options that take a word, in the order the help names
// them; --parity's position is the parity's code, --stop's the stop bits - 1.
constexpr std::array<std::string_view, 2> kFramings = {"mbap", "rtu"};
// choiceOf returns a position that goes unchanged into line.parity: even is stored as 2.
// Reordering the words would change the parity that is set.
constexpr std::array<std::string_view, 3> kParities = {"none", "odd", "even"};
// The word 2 is at position 1 and is stored as 1 + 1 = 2 stop bits, so the words have to stay
// consecutive from 1.
constexpr std::array<std::string_view, 2> kStopBits = {"1", "2"};

// What the checks between options need to know beyond the options' values.
struct Given {
    // o.framing is Mbap by default, so its value alone cannot tell a given --framing mbap from
    // none; parseOptions refuses the option without --listen by this flag.
    bool framing = false;
    // Separates a list the user typed from the default one: under MBAP framing the first is
    // refused for holding bad-crc or noise, the second is quietly trimmed.
    bool faults = false;
    // Set by takeStations, as is stationList; at most one of the two becomes true, because the
    // check there comes before the assignment.
    bool station = false;
    bool stationList = false;
    bool idleTimeout = false;
    bool responseTimeout = false;
};

// --station and --stations each take their last value, as every option does;
// only the two together are a contradiction.
void takeStations(SimOptions& o, Given& given, std::vector<std::uint8_t> stations, bool list) {
    // Looks at the other option's flag, so the order on the line does not matter: --station 2
    // --station 3 leaves station 3, while --station 2 --stations 3 is refused, and so is the
    // reverse.
    if (list ? given.station : given.stationList) {
        throw OptionRefusal{"give either --station or --stations, not both"};
    }
    (list ? given.stationList : given.station) = true;
    // Replaces the whole list, including the default station 1, so a repeated option does not add
    // to what an earlier one gave.
    o.stations = std::move(stations);
}

// tq80sim's options on app, each read into o as the command line names it,
// so that the first bad value in the line is the one reported and the last
// of a repeated setting wins.
void defineOptions(CLI::App& app, SimOptions& o, Given& given) {
    describeProgram(app);

    // Both helpers below read group by reference at each call, so an assignment to it puts the
    // options that follow under a new heading. It dies when this function returns, which is why no
    // callback captures it; the callbacks refer only to o and given, and these must outlive the
    // parse.
    std::string group;
    const auto value = [&](const std::string& name, const std::string& text,
                           const std::string& help, cli::ValueTaker take) {
        cli::addValueOption(app, name, text, help, group, std::move(take));
    };
    const auto flag = [&](const std::string& name, const std::string& help,
                          std::function<void()> take) {
        cli::addFlag(app, name, help, group, std::move(take));
    };

    group = "Where it serves";
    value("--listen", "ADDR:PORT",
          "serve as an RS-485 gateway with the devices behind it,\n"
          "on TCP at ADDR (an IPv6 address in brackets) and PORT\n"
          "(0: a free one), instead of on a pseudo-terminal; the\n"
          "first line on standard output is then ADDR:PORT.\n"
          "Several clients are served at once, their requests\n"
          "taking turns on the one line in the order they came;\n"
          "the gateway's line keeps the --baud, --parity and\n"
          "--stop given",
          [&o](const std::string& v, const std::string& bad) {
              const auto address = cli::parseHostPort(v);
              if (!address) {
                  refuse(bad, "ADDR:PORT, e.g. 127.0.0.1:1502 or [::1]:0");
              }
              // The raw text doubles as the mark of gateway mode: parseOptions and serve test
              // whether listen is empty, not the port, since port 0 is a valid choice.
              o.listen = v;
              o.listenHost = address->host;
              o.listenPort = address->port;
          });
    value("--framing", cli::choicesSyntax(kFramings),
          "with --listen: Modbus TCP (MBAP header, no CRC) or RTU\n"
          "frames with their CRC (default mbap)",
          [&o, &given](const std::string& v, const std::string& bad) {
              const auto framing = cli::choiceOf(v, kFramings);
              if (!framing) {
                  refuse(bad, cli::choicesInWords(kFramings));
              }
              // Position 0 is mbap, and anything else can only be rtu, the one other word; a third
              // framing would need its own case here.
              o.framing = *framing == 0 ? Framing::Mbap : Framing::Rtu;
              given.framing = true;
          });
    // The default shown comes from a fresh SimOptions, cast to int because to_string of the double
    // would print 60.000000.
    value("--idle-timeout", "S",
          "with --listen: close a client idle for S seconds (it\n"
          "sent nothing and waited for no reply); 0: never\n"
          "(default " +
              std::to_string(static_cast<int>(SimOptions{}.idleTimeoutS)) + ")",
          [&o, &given](const std::string& v, const std::string& bad) {
              const auto s = ReadDecimal(v, {.decimals = true});
              // Written as the negation of being in range, so that a NaN, which fails both
              // comparisons, would be refused too. 0 passes and means never.
              if (!s || !(*s >= 0 && *s <= kMaxIdleTimeoutS)) {
                  refuse(bad, "seconds from 0 to " + std::to_string(kMaxIdleTimeoutS) +
                                  ", e.g. 60 or 0.5");
              }
              o.idleTimeoutS = *s;
              given.idleTimeout = true;
          });
    flag("--absent-exception",
         "with --listen: answer a request for a station that has\n"
         "no device with exception 0B (gateway target failed to\n"
         "respond) once the --response-timeout has passed,\n"
         "instead of silence",
         [&o] { o.absentException = true; });
    value("--response-timeout", "MS",
          "with --absent-exception: how long the gateway waits for\n"
          "a reply, its line held meanwhile, 1.." +
              std::to_string(kMaxResponseTimeoutMs) + "\n(default " +
              std::to_string(SimOptions{}.responseTimeoutMs) + ")",
          [&o, &given](const std::string& v, const std::string& bad) {
              const auto n = cli::parseWholeNumber(v);
              // The range is tested on the parsed number before it is narrowed to int, so the cast
              // below cannot change the value.
              if (!n || *n < 1 || *n > kMaxResponseTimeoutMs) {
                  refuse(bad, "milliseconds 1.." + std::to_string(kMaxResponseTimeoutMs));
              }
              o.responseTimeoutMs = static_cast<int>(*n);
              given.responseTimeout = true;
          });
    value("--link", "PATH",
          "also reach the pseudo-terminal through a symbolic link\n"
          "at PATH (removed on exit); an old link there to a\n"
          "pseudo-terminal (/dev/pts/...) is replaced, anything\n"
          "else is left and refused",
          [&o](const std::string& v, const std::string& bad) {
              // An empty link stands for no link at all in parseOptions and serve, so without this
              // test an empty path would be ignored without a word.
              if (v.empty()) {
                  refuse(bad, "a path");
              }
              o.link = v;
          });

    group = "The devices and their line";
    value("--station", "N",
          "station address, " + stationRange() + " (default " +
              std::to_string(SimOptions{}.stations.front()) + ")",
          [&o, &given](const std::string& v, const std::string& bad) {
              const auto n = cli::parseWholeNumber(v);
              // The address is checked before the cast to one byte, which would wrap 257 to
              // station 1.
              if (!n || !device::kStations.contains(*n)) {
                  refuse(bad, "a station address " + stationRange());
              }
              takeStations(o, given, {static_cast<std::uint8_t>(*n)}, false);
          });
    value("--stations", "LIST",
          "several devices on the one line, one per station, each\n"
          "with its own state, e.g. 1,3,5-9; a broadcast is\n"
          "answered by all of them at once, and their replies\n"
          "collide as on a real line (the bytes are ANDed)",
          [&o, &given](const std::string& v, const std::string& bad) {
              const auto list = parseStationList(v);
              if (!list) {
                  refuse(bad, "stations " + stationRange() +
                                  " separated by commas, each once, e.g. 1,3,5-9");
              }
              // The example 1,3,5-9 stands for seven stations: 1, 3, 5, 6, 7, 8 and 9. serve makes
              // one device for each entry of the list.
              takeStations(o, given, *list, true);
          });
    value("--baud", "RATE", "bit rate:" + baudHelp(),
          [&o](const std::string& v, const std::string& bad) {
              const auto n = cli::parseWholeNumber(v);
              // The upper bound is tested first, because the cast in the next condition would wrap
              // 4294976896 to 9600 and let it pass for a real rate.
              if (!n || *n > std::numeric_limits<std::int32_t>::max() ||
                  !device::baudCodeOf(static_cast<std::int32_t>(*n))) {
                  refuse(bad,
                         "one of " + cli::joinedWords(cli::rateWords(device::acceptedRates())));
              }
              o.line.baud = static_cast<std::int32_t>(*n);
          });
    value("--parity", cli::choicesSyntax(kParities),
          "parity (default none); sets only the character time",
          [&o](const std::string& v, const std::string& bad) {
              const auto parity = cli::choiceOf(v, kParities);
              if (!parity) {
                  refuse(bad, cli::choicesInWords(kParities));
              }
              o.line.parity = static_cast<int>(*parity);
          });
    value("--stop", cli::choicesSyntax(kStopBits),
          "stop bits (default " + std::to_string(SimOptions{}.line.stopBits) + ")",
          [&o](const std::string& v, const std::string& bad) {
              const auto stop = cli::choiceOf(v, kStopBits);
              if (!stop) {
                  refuse(bad, cli::choicesInWords(kStopBits));
              }
              o.line.stopBits = static_cast<int>(*stop) + 1;
          });

    group = "What the devices report";
    value("--temp", "CH=VALUE",
          "temperature of channel CH (" + channelRange() +
              ") in degrees, at most\n"
              "one decimal, e.g. --temp 1=25.3 (repeatable)",
          [&o](const std::string& v, const std::string& bad) {
              // For 3:1=25.3 the prefix gives station 3 and leaves 1=25.3, which becomes channel 1
              // and 253 tenths. Without a prefix the station is 0, which stands for every device.
              const auto sv = stationPrefix(v);
              // A bad prefix leaves cv empty just as a bad value does, so both end in the one
              // refusal below.
              const auto cv = sv ? parseChannelValue(sv->second) : std::nullopt;
              if (!cv) {
                  refuse(bad, "[STATION:]CH=VALUE with CH " + channelRange() +
                                  " and VALUE in degrees, e.g. 1=25.3");
              }
              // Appended, not replaced: a repeated --temp adds a setting, and the list keeps the
              // order of the command line.
              o.temperatures.push_back({sv->first, *cv});
          });
    value("--offset", "CH=VALUE",
          "calibration offset of channel CH, " + offsetRange() + " (repeatable)",
          [&o](const std::string& v, const std::string& bad) {
              const auto sv = stationPrefix(v);
              const auto cv = sv ? parseChannelValue(sv->second) : std::nullopt;
              // The range is in tenths, as the parsed value is: 2=-1.5 is compared as -15. cv is
              // tested first because an empty one has nothing to compare.
              if (!cv || !device::kOffsetTenths.contains(cv->second)) {
                  refuse(bad, "[STATION:]CH=VALUE with CH " + channelRange() + " and VALUE " +
                                  offsetRange() + ", e.g. 2=-1.5");
              }
              o.offsets.push_back({sv->first, *cv});
          });
    value("--sensor-error", "CH",
          "channel CH reports a sensor error, " + std::to_string(device::kSensorErrorTenths) +
              " (repeatable)",
          [&o](const std::string& v, const std::string& bad) {
              // Takes a bare channel after the prefix: 3:5 is channel 5 of station 3, and plain 5
              // is channel 5 of every device.
              const auto sv = stationPrefix(v);
              const auto ch = sv ? parseChannel(sv->second) : std::nullopt;
              if (!ch) {
                  refuse(bad, "[STATION:]CH with CH " + channelRange());
              }
              o.sensorErrors.push_back({sv->first, *ch});
          });
    value("--module-temp", "VALUE",
          "module temperature in degrees\n"
          "(each of these four for one station's device only with\n"
          "the station first: --temp 3:1=25.3, --sensor-error 3:5)",
          [&o](const std::string& v, const std::string& bad) {
              const auto sv = stationPrefix(v);
              // There is no channel here; what follows the station is the temperature itself, 31.5
              // giving 315 tenths.
              const auto t = sv ? parseTenths(sv->second) : std::nullopt;
              if (!t) {
                  refuse(bad, "[STATION:]degrees with at most one decimal, e.g. 31.5");
              }
              o.moduleTemperatures.push_back({sv->first, *t});
          });

    group = "Faults";
    flag("--noise-at-wrong-rate",
         "answer a request at another bit rate with a few random\n"
         "bytes instead of silence",
         [&o] { o.noiseAtWrongRate = true; });
    value("--fault-rate", "P",
          "fault each reply with probability P, 0..1 (default 0:\n"
          "no faults); the request itself always takes effect",
          [&o](const std::string& v, const std::string& bad) {
              const auto p = parseProbability(v);
              if (!p) {
                  refuse(bad, "a probability from 0 to 1, e.g. 0.3");
              }
              o.faultRate = *p;
          });
    value("--faults", "LIST",
          "the faults to choose from, evenly, separated by commas\n"
          "(default all but vanish):\n"
          "  bad-crc    one bit of one byte flipped\n"
          "  truncate   only the first 1..n-1 bytes are sent\n"
          "  exception  an exception reply (code 04) instead\n"
          "  noise      1..8 random bytes just before the reply\n"
          "  silence    no reply\n"
          "  split      a pause of 120..900 ms inside the reply\n"
          "  late       the reply starts 600..2000 ms late\n"
          "  vanish     after 0..n-1 bytes the pseudo-terminal goes\n"
          "             away; 1 s later a new one takes its place\n"
          "             at the --link path (needs --link); with\n"
          "             --listen, the connection is dropped\n"
          "With --framing mbap, bad-crc and noise do not apply.",
          [&o, &given](const std::string& v, const std::string& bad) {
              const auto kinds = parseFaultList(v);
              if (!kinds) {
                  refuse(bad, "faults among bad-crc,truncate,exception,noise,silence,split,late,"
                              "vanish, separated by commas");
              }
              // The typed list takes the place of the default altogether, which is the one way to
              // bring vanish in, as the default leaves it out.
              o.faults = *kinds;
              given.faults = true;
          });
    value("--seed", "N",
          "seed of the faults and of the device's random\n"
          "identifier, 0..4294967295 (default: random)",
          [&o](const std::string& v, const std::string& bad) {
              const auto n = cli::parseWholeNumber(v);
              // Both bounds are tested before the cast, which would wrap 4294967296 to seed 0 and
              // -1 to 4294967295.
              if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) {
                  refuse(bad, "a number 0..4294967295");
              }
              // Kept in an optional, so seed 0 is a real seed and distinct from none given, for
              // which serve draws random ones.
              o.seed = static_cast<std::uint32_t>(*n);
          });

    group = "Records and this program";
    value("--log", "FILE", "append every frame received and sent, with a time stamp",
          [&o](const std::string& v, const std::string& bad) {
              // To serve, an empty logFile means no log, so an empty name is refused instead of
              // turning the log off.
              if (v.empty()) {
                  refuse(bad, "a file name");
              }
              o.logFile = v;
          });
    // CLI11 made its help flag first; made again here, it comes last.
    app.set_help_flag("--help", "show this text")->group(group);
    // Only records the wish; main prints the version after parseOptions has accepted the line, so
    // a contradiction beside --version is still reported.
    flag("--version", "show the program's name and version", [&o] { o.version = true; });
}

} // namespace

// Nothing is parsed here: o and given exist only because the callbacks have to refer to something.
std::string usageText() {
    CLI::App app;
    SimOptions o;
    Given given;
    defineOptions(app, o, given);
    return app.help();
}

// Expects the arguments without the program's name. Either options is set and error is empty, or
// options is nullopt and error says what is wrong; of several contradictions only the first one
// met is reported.
ParsedOptions parseOptions(const std::vector<std::string>& args) {
    SimOptions o;
    Given given;
    auto fail = [](std::string message) { return ParsedOptions{std::nullopt, std::move(message)}; };

    // Declared after o and given, and so destroyed before them, because its callbacks refer to
    // both.
    CLI::App app;
    defineOptions(app, o, given);
    // The callbacks fill o and given in here, so the checks between options have to stay below
    // this call.
    const cli::ReadOutcome read = cli::readOptions(app, args);
    if (read.refusal) {
        return fail(*read.refusal);
    }
    // Help is shown only for a command line that is otherwise good.
    o.help = read.help;
    if (given.framing && o.listen.empty()) {
        return fail("--framing belongs to --listen");
    }
    if (given.idleTimeout && o.listen.empty()) {
        return fail("--idle-timeout belongs to --listen");
    }
    if (o.absentException && o.listen.empty()) {
        return fail("--absent-exception belongs to --listen");
    }
    // Needs no test of --listen: the check above has already refused --absent-exception without
    // it.
    if (given.responseTimeout && !o.absentException) {
        return fail("--response-timeout belongs to --absent-exception");
    }
    if (!o.listen.empty() && !o.link.empty()) {
        return fail("--link names the pseudo-terminal, and with --listen there is none");
    }
    // Reads o.faults anew at each call, so the vanish test further down sees the list after the
    // trimming for MBAP.
    const auto uses = [&](FaultKind k) {
        return std::find(o.faults.begin(), o.faults.end(), k) != o.faults.end();
    };
    // Applies to --listen without --framing too, since Mbap is the default.
    if (!o.listen.empty() && o.framing == Framing::Mbap) {
        // Modbus TCP carries no CRC to spoil, and a gateway puts no line noise
        // into its frames.
        if (given.faults && (uses(FaultKind::BadCrc) || uses(FaultKind::Noise))) {
            return fail("bad-crc and noise have no meaning with --framing mbap, which carries "
                        "no CRC");
        }
        // By now this can only change the default list, as a typed one holding either kind has
        // just been refused.
        std::erase_if(o.faults,
                      [](FaultKind k) { return k == FaultKind::BadCrc || k == FaultKind::Noise; });
    }
    // A setting for a station that has no device would be lost in silence.
    const auto known = [&](int station) {
        // Station 0 means every device, so it needs no entry in the list.
        return station == 0 ||
               std::find(o.stations.begin(), o.stations.end(), station) != o.stations.end();
    };
    // The four lists carry different value types, so their station numbers are gathered first and
    // one loop can check them. With --stations 1,3 the setting --temp 5:1=20 puts 5 in here and is
    // refused. The check waits until the parse is over because --stations may follow --temp on the
    // line.
    std::vector<int> named;
    for (const auto& t : o.temperatures) {
        named.push_back(t.station);
    }
    for (const auto& t : o.offsets) {
        named.push_back(t.station);
    }
    for (const auto& t : o.sensorErrors) {
        named.push_back(t.station);
    }
    for (const auto& t : o.moduleTemperatures) {
        named.push_back(t.station);
    }
    for (const int st : named) {
        if (!known(st)) {
            return fail("a setting names station " + std::to_string(st) +
                        ", which has no device here (give it in --stations)");
        }
    }
    // Over TCP the vanish fault drops the connection; the listener stays.
    const bool vanishes = o.faultRate > 0 && uses(FaultKind::Vanish);
    // Naming vanish with a fault rate of 0 is accepted, as no reply is then faulted.
    if (vanishes && o.link.empty() && o.listen.empty()) {
        return fail("the vanish fault needs --link: the tool finds the new pseudo-terminal there");
    }
    return ParsedOptions{o, {}};
}

} // namespace tq80::sim
