#include "sim/SimOptions.h"

#include "ctl/output/ShownValue.h"
#include "device/Registers.h"
#include "device/Settings.h"
#include "modbus/Codec.h"
#include "modbus/NumberText.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

namespace tq80::sim {

namespace {

// One sign at most: "+-0" is not a number. long long: a seed runs to
// 2^32 - 1, beyond a 32-bit long (Windows).
std::optional<long long> parseInteger(const std::string& text) {
    return ReadInteger(text, {.plus = true, .minus = true});
}

std::optional<int> parseChannel(const std::string& text) {
    const auto ch = parseInteger(text);
    if (!ch || *ch < 1 || *ch > device::kChannels) {
        return std::nullopt;
    }
    return static_cast<int>(*ch);
}

std::optional<std::pair<int, std::int16_t>> parseChannelValue(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    const auto ch = parseChannel(text.substr(0, eq));
    const auto tenths = parseTenths(text.substr(eq + 1));
    if (!ch || !tenths) {
        return std::nullopt;
    }
    return std::pair{*ch, *tenths};
}

// "3:rest" gives station 3 and "rest"; without a prefix, station 0 (every
// device). Nothing when the prefix is not a station.
std::optional<std::pair<int, std::string>> stationPrefix(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        return std::pair{0, text};
    }
    const auto n = parseInteger(text.substr(0, colon));
    if (!n || !device::kStations.contains(*n)) {
        return std::nullopt;
    }
    return std::pair{static_cast<int>(*n), text.substr(colon + 1)};
}

// "1,3,5-9": stations of the device's range, each once.
std::optional<std::vector<std::uint8_t>> parseStationList(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string piece = text.substr(start, comma - start);
        start = comma + 1;
        const std::size_t dash = piece.find('-', 1);
        const auto first = parseInteger(piece.substr(0, dash));
        const auto last = dash == std::string::npos ? first : parseInteger(piece.substr(dash + 1));
        if (!first || !last || !device::kStations.contains(*first) ||
            !device::kStations.contains(*last) || *first > *last) {
            return std::nullopt;
        }
        for (long st = *first; st <= *last; ++st) {
            if (std::find(out.begin(), out.end(), st) != out.end()) {
                return std::nullopt;
            }
            out.push_back(static_cast<std::uint8_t>(st));
        }
    }
    return out;
}

// A probability: a plain decimal number from 0 to 1.
std::optional<double> parseRate(const std::string& text) {
    const auto p = ReadDecimal(text, {.decimals = true});
    if (!p || !(*p >= 0.0 && *p <= 1.0)) {
        return std::nullopt;
    }
    return p;
}

// The device's ranges as the help and the messages name them, "min..max";
// offsets in degrees.
std::string channels() {
    return "1.." + std::to_string(device::kChannels);
}

std::string stations() {
    return std::to_string(device::kStations.min) + ".." + std::to_string(device::kStations.max);
}

std::string offsets() {
    return TenthsText(device::kOffsetTenths.min, '.') + ".." +
           TenthsText(device::kOffsetTenths.max, '.');
}

// The rates the device runs at: "1200 2400 ... 115200".
std::vector<std::string> rates() {
    std::vector<std::string> words;
    for (const std::int32_t rate : device::acceptedRates()) {
        words.push_back(std::to_string(rate));
    }
    return words;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// A day at most: beyond it a time-out is a mistake, not a choice.
constexpr int kMaxIdleTimeoutS = 86400;
constexpr int kMaxResponseTimeoutMs = 60000;

// The help's column for the options' texts: "  --listen ADDR:PORT" and the
// spaces after it.
constexpr std::size_t kHelpTextColumn = 25;

// Words after help text that ends at `column`, each after a space, and
// continued on a new line (which the help indents to the options' text
// column) where they would pass the help's width.
std::string wrapped(const std::vector<std::string>& words, std::size_t column) {
    constexpr std::size_t kWidth = 72;
    std::string out;
    for (const std::string& word : words) {
        if (column + 1 + word.size() > kWidth) {
            out += '\n';
            column = kHelpTextColumn;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// What follows "  --baud RATE            bit rate:" in the help.
std::string baudHelp() {
    std::vector<std::string> words = rates();
    words.insert(words.end(), {"(default", std::to_string(SimOptions{}.line.baud) + ")"});
    return wrapped(words, 34);
}

} // namespace

std::optional<std::int16_t> parseTenths(const std::string& text) {
    const auto parts = SplitNumber(text, {.plus = true, .minus = true, .decimals = true});
    // Digits before the point, and one after it when there is a point.
    if (!parts || parts->whole.empty() || (parts->separated && parts->fraction.size() != 1)) {
        return std::nullopt;
    }
    const long long tenths = TenthsOf(*parts).tenths;
    if (tenths < std::numeric_limits<std::int16_t>::min() ||
        tenths > std::numeric_limits<std::int16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(tenths);
}

namespace {

// A value its option refuses, or options that do not fit together: what the
// user is told.
struct Refusal {
    std::string message;
};

// bad: "bad value 'x' for --baud: expected ", which expected completes.
[[noreturn]] void refuse(const std::string& bad, const std::string& expected) {
    throw Refusal{bad + expected};
}

// What the checks between options need to know beyond the options' values.
struct Given {
    bool framing = false;
    bool faults = false;
    bool station = false;
    bool stationList = false;
    bool idleTimeout = false;
    bool responseTimeout = false;
};

// --station and --stations each take their last value, as every option does;
// only the two together are a contradiction.
void takeStations(SimOptions& o, Given& given, std::vector<std::uint8_t> stations, bool list) {
    if (list ? given.station : given.stationList) {
        throw Refusal{"give either --station or --stations, not both"};
    }
    (list ? given.stationList : given.station) = true;
    o.stations = std::move(stations);
}

// tq80sim's help: the usage line and what the program does first, then the
// options under their groups with their texts on one column, the notes last.
class HelpLayout : public CLI::Formatter {
public:
    HelpLayout() { column_width(kHelpTextColumn); }

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::string out = "Usage: tq80sim [options]\n" + app->get_description();
        for (const std::string& group : app->get_groups()) {
            out += "\n" + group + ":\n";
            for (const CLI::Option* opt : app->get_options(
                     [&group](const CLI::Option* o) { return o->get_group() == group; })) {
                out += make_option(opt, false);
            }
        }
        return out + "\n" + app->get_footer();
    }
};

// tq80sim's options on app, each read into o as the command line names it,
// so that the first bad value in the line is the one reported and the last
// of a repeated setting wins.
void defineOptions(CLI::App& app, SimOptions& o, Given& given) {
    app.formatter(std::make_shared<HelpLayout>());
    app.description("Serves a simulated TQ80 temperature transmitter (Modbus RTU slave) on a\n"
                    "pseudo-terminal. The first line on standard output is the pseudo-terminal's\n"
                    "path; the simulator runs until SIGINT or SIGTERM.\n");
    std::ostringstream notes;
    notes << "Replies start " << kTurnaroundMs
          << " ms after the request (turnaround) and are paced at the bit rate.\n"
             "A request is answered only when the bit rate set on the pseudo-terminal equals\n"
             "the simulator's. Behind --listen the request first crosses the gateway's line\n"
             "(its characters at the bit rate, 3.5 characters after the last frame), and the\n"
             "device answers only while its line settings are the gateway's (a written bit\n"
             "rate, parity or stop bits that a restart took into effect ends that).\n"
             "Exit status: 0 after a signal, 1 when the pseudo-terminal, link, listening\n"
             "socket or log cannot be set up, 2 for a bad option or value.\n";
    app.footer(notes.str());

    std::string group;
    // One value after each use of the option, never more: "--temp 1=20 2=30"
    // is a mistake, not two temperatures.
    const auto value = [&](const std::string& name, const std::string& text,
                           const std::string& help,
                           std::function<void(const std::string&, const std::string&)> take) {
        app.add_option(
               name,
               [name, take](const CLI::results_t& results) {
                   for (const std::string& v : results) {
                       take(v,
                            "bad value '" + ctl::shownValue(v) + "' for " + name + ": expected ");
                   }
                   return true;
               },
               help)
            ->option_text(text)
            ->type_size(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->trigger_on_parse()
            ->group(group);
    };
    const auto flag = [&](const std::string& name, const std::string& help,
                          std::function<void()> take) {
        app.add_flag_callback(name, std::move(take), help)->trigger_on_parse()->group(group);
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
              const auto address = parseListenAddress(v);
              if (!address) {
                  refuse(bad, "ADDR:PORT, e.g. 127.0.0.1:1502 or [::1]:0");
              }
              o.listen = v;
              o.listenHost = address->first;
              o.listenPort = address->second;
          });
    value("--framing", "mbap|rtu",
          "with --listen: Modbus TCP (MBAP header, no CRC) or RTU\n"
          "frames with their CRC (default mbap)",
          [&o, &given](const std::string& v, const std::string& bad) {
              if (v == "mbap") {
                  o.framing = Framing::Mbap;
              } else if (v == "rtu") {
                  o.framing = Framing::Rtu;
              } else {
                  refuse(bad, "mbap or rtu");
              }
              given.framing = true;
          });
    value("--idle-timeout", "S",
          "with --listen: close a client idle for S seconds (it\n"
          "sent nothing and waited for no reply); 0: never\n"
          "(default " +
              std::to_string(static_cast<int>(SimOptions{}.idleTimeoutS)) + ")",
          [&o, &given](const std::string& v, const std::string& bad) {
              const auto s = ReadDecimal(v, {.decimals = true});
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
              const auto n = parseInteger(v);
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
              if (v.empty()) {
                  refuse(bad, "a path");
              }
              o.link = v;
          });

    group = "The devices and their line";
    value("--station", "N",
          "station address, " + stations() + " (default " +
              std::to_string(SimOptions{}.stations.front()) + ")",
          [&o, &given](const std::string& v, const std::string& bad) {
              const auto n = parseInteger(v);
              if (!n || !device::kStations.contains(*n)) {
                  refuse(bad, "a station address " + stations());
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
                  refuse(bad, "stations " + stations() +
                                  " separated by commas, each once, e.g. 1,3,5-9");
              }
              takeStations(o, given, *list, true);
          });
    value("--baud", "RATE", "bit rate:" + baudHelp(),
          [&o](const std::string& v, const std::string& bad) {
              const auto n = parseInteger(v);
              if (!n || *n > std::numeric_limits<std::int32_t>::max() ||
                  !device::baudCodeOf(static_cast<std::int32_t>(*n))) {
                  refuse(bad, "one of " + joined(rates()));
              }
              o.line.baud = static_cast<std::int32_t>(*n);
          });
    value("--parity", "none|odd|even", "parity (default none); sets only the character time",
          [&o](const std::string& v, const std::string& bad) {
              if (v == "none") {
                  o.line.parity = 0;
              } else if (v == "odd") {
                  o.line.parity = 1;
              } else if (v == "even") {
                  o.line.parity = 2;
              } else {
                  refuse(bad, "none, odd or even");
              }
          });
    value("--stop", "1|2", "stop bits (default " + std::to_string(SimOptions{}.line.stopBits) + ")",
          [&o](const std::string& v, const std::string& bad) {
              if (v == "1") {
                  o.line.stopBits = 1;
              } else if (v == "2") {
                  o.line.stopBits = 2;
              } else {
                  refuse(bad, "1 or 2");
              }
          });

    group = "What the devices report";
    value("--temp", "CH=VALUE",
          "temperature of channel CH (" + channels() +
              ") in degrees, at most\n"
              "one decimal, e.g. --temp 1=25.3 (repeatable)",
          [&o](const std::string& v, const std::string& bad) {
              const auto sv = stationPrefix(v);
              const auto cv = sv ? parseChannelValue(sv->second) : std::nullopt;
              if (!cv) {
                  refuse(bad, "[STATION:]CH=VALUE with CH " + channels() +
                                  " and VALUE in degrees, e.g. 1=25.3");
              }
              o.temperatures.push_back({sv->first, *cv});
          });
    value("--offset", "CH=VALUE",
          "calibration offset of channel CH, " + offsets() + " (repeatable)",
          [&o](const std::string& v, const std::string& bad) {
              const auto sv = stationPrefix(v);
              const auto cv = sv ? parseChannelValue(sv->second) : std::nullopt;
              if (!cv || !device::kOffsetTenths.contains(cv->second)) {
                  refuse(bad, "[STATION:]CH=VALUE with CH " + channels() + " and VALUE " +
                                  offsets() + ", e.g. 2=-1.5");
              }
              o.offsets.push_back({sv->first, *cv});
          });
    value("--sensor-error", "CH",
          "channel CH reports a sensor error, " + std::to_string(device::kSensorErrorTenths) +
              " (repeatable)",
          [&o](const std::string& v, const std::string& bad) {
              const auto sv = stationPrefix(v);
              const auto ch = sv ? parseChannel(sv->second) : std::nullopt;
              if (!ch) {
                  refuse(bad, "[STATION:]CH with CH " + channels());
              }
              o.sensorErrors.push_back({sv->first, *ch});
          });
    value("--module-temp", "VALUE",
          "module temperature in degrees\n"
          "(each of these four for one station's device only with\n"
          "the station first: --temp 3:1=25.3, --sensor-error 3:5)",
          [&o](const std::string& v, const std::string& bad) {
              const auto sv = stationPrefix(v);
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
              const auto p = parseRate(v);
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
              o.faults = *kinds;
              given.faults = true;
          });
    value("--seed", "N",
          "seed of the faults and of the device's random\n"
          "identifier, 0..4294967295 (default: random)",
          [&o](const std::string& v, const std::string& bad) {
              const auto n = parseInteger(v);
              if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) {
                  refuse(bad, "a number 0..4294967295");
              }
              o.seed = static_cast<std::uint32_t>(*n);
          });

    group = "Records and this program";
    value("--log", "FILE", "append every frame received and sent, with a time stamp",
          [&o](const std::string& v, const std::string& bad) {
              if (v.empty()) {
                  refuse(bad, "a file name");
              }
              o.logFile = v;
          });
    // CLI11 made its help flag first; made again here, it comes last.
    app.set_help_flag("--help", "show this text")->group(group);
    flag("--version", "show the program's name and version", [&o] { o.version = true; });
}

// The arguments as CLI11 is to read them: an inline value split off its
// option, since CLI11 reads "--temp=" as --temp taking the next argument and
// "--help=true" as --help. Stops before the first argument that is no option
// of ours (CLI11 names it), and before a flag with a value, which refusal
// then holds: what comes before it may hold an earlier mistake.
std::vector<std::string> splitInlineValues(const CLI::App& app,
                                           const std::vector<std::string>& args,
                                           std::optional<Refusal>& refusal) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::size_t eq = arg.find('=');
        const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, eq) : std::string();
        const CLI::Option* option = name.empty() ? nullptr : app.get_option_no_throw(name);
        if (!option) {
            out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        const bool isFlag = option->get_items_expected_max() == 0;
        if (eq == std::string::npos) {
            out.push_back(arg);
            // The value is the next argument, whatever it looks like: a
            // negative number, or a file named like an option.
            if (!isFlag && i + 1 < args.size()) {
                out.push_back(args[++i]);
            }
        } else if (isFlag) {
            refusal = Refusal{"option '" + ctl::shownValue(arg) + "': " + name + " takes no value"};
            break;
        } else {
            out.push_back(name);
            out.push_back(arg.substr(eq + 1));
        }
    }
    return out;
}

} // namespace

std::string usageText() {
    CLI::App app;
    SimOptions o;
    Given given;
    defineOptions(app, o, given);
    return app.help();
}

std::optional<std::pair<std::string, std::uint16_t>> parseListenAddress(const std::string& text) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) {
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            return std::nullopt;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto n = parseInteger(port);
    if (host.empty() || !n || *n < 0 || *n > 65535 || port.front() == '+') {
        return std::nullopt;
    }
    return std::pair{host, static_cast<std::uint16_t>(*n)};
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    SimOptions o;
    Given given;
    auto fail = [](std::string message) { return ParsedOptions{std::nullopt, std::move(message)}; };

    CLI::App app;
    defineOptions(app, o, given);
    // Unknown arguments are kept and named below, in our words.
    app.allow_extras();
    std::optional<Refusal> refusal;
    const std::vector<std::string> tokens = splitInlineValues(app, args, refusal);
    std::optional<std::string> error;
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // Help is shown only for a command line that is otherwise good.
        o.help = true;
    } catch (const Refusal& r) {
        error = r.message;
    } catch (const CLI::ArgumentMismatch&) {
        // A value can be missing only at the end.
        error = "option " + tokens.back() + " needs a value";
    } catch (const CLI::ParseError& e) {
        error = e.what();
    }
    // Whatever went wrong after an argument that is no option came later in
    // the command line: the stranger is named first.
    if (const auto unknown = app.remaining(); !unknown.empty()) {
        return fail("unknown option '" + ctl::shownValue(unknown.front()) + "'");
    }
    if (error) {
        return fail(*error);
    }
    if (refusal) {
        return fail(refusal->message);
    }
    if (given.framing && o.listen.empty()) {
        return fail("--framing belongs to --listen");
    }
    if (given.idleTimeout && o.listen.empty()) {
        return fail("--idle-timeout belongs to --listen");
    }
    if (o.absentException && o.listen.empty()) {
        return fail("--absent-exception belongs to --listen");
    }
    if (given.responseTimeout && !o.absentException) {
        return fail("--response-timeout belongs to --absent-exception");
    }
    if (!o.listen.empty() && !o.link.empty()) {
        return fail("--link names the pseudo-terminal, and with --listen there is none");
    }
    const auto uses = [&](FaultKind k) {
        return std::find(o.faults.begin(), o.faults.end(), k) != o.faults.end();
    };
    if (!o.listen.empty() && o.framing == Framing::Mbap) {
        // Modbus TCP carries no CRC to spoil, and a gateway puts no line noise
        // into its frames.
        if (given.faults && (uses(FaultKind::BadCrc) || uses(FaultKind::Noise))) {
            return fail("bad-crc and noise have no meaning with --framing mbap, which carries "
                        "no CRC");
        }
        std::erase_if(o.faults,
                      [](FaultKind k) { return k == FaultKind::BadCrc || k == FaultKind::Noise; });
    }
    // A setting for a station that has no device would be lost in silence.
    const auto known = [&](int station) {
        return station == 0 ||
               std::find(o.stations.begin(), o.stations.end(), station) != o.stations.end();
    };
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
    if (vanishes && o.link.empty() && o.listen.empty()) {
        return fail("the vanish fault needs --link: the tool finds the new pseudo-terminal there");
    }
    return ParsedOptions{o, {}};
}

void SimOptions::configure(DeviceModel& model, std::uint8_t station) const {
    model.setStation(station);
    model.setLineSettings(line);
    const auto mine = [station](int st) { return st == 0 || st == station; };
    for (const auto& t : temperatures) {
        if (mine(t.station)) {
            model.setTemperature(t.value.first, t.value.second);
        }
    }
    for (const auto& t : offsets) {
        if (mine(t.station)) {
            model.setOffset(t.value.first, t.value.second);
        }
    }
    for (const auto& t : sensorErrors) {
        if (mine(t.station)) {
            model.setSensorError(t.value, true);
        }
    }
    for (const auto& t : moduleTemperatures) {
        if (mine(t.station)) {
            model.setModuleTemperature(t.value);
        }
    }
}

} // namespace tq80::sim
