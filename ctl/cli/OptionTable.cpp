/*
 * Turns the words of a command line into text: option values and flags under their long names, and
 * the command's own words. The help is written from the same table of options. readLine tries
 * plainLine first, which walks the words once and gives up on anything unusual; cli11Line then
 * starts afresh, puts the words in the form and order CLI11 needs, registers only the rows the
 * line may name and turns refusals into UsageErrors. Both readers have to agree on any line they
 * both take. Values stay unchecked text here; the range texts are for the messages of the code
 * that checks them.
 */
#include "ctl/cli/OptionTable.h"

#include "cli/ShownValue.h"
#include "ctl/CommandTable.h"
#include "ctl/cli/LineReaders.h"

#include "ctl/cli/Cli11.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

namespace tq80::ctl {

namespace {

using Failure = UsageError;

constexpr std::string_view kLineGroup = "Line options";
constexpr std::string_view kGatewayGroup = "Gateway options (instead of a serial port)";
constexpr std::string_view kOutputGroup = "Output options";
constexpr std::string_view kAboutGroup = "About tq80ctl";

// Cuts off any fraction, so 500.0 reads "500"; std::to_string on the double itself would write
// "500.000000".
std::string whole(double v) {
    return std::to_string(static_cast<long long>(v));
}

// A list's entries joined by '|' as the help writes a choice, made by the
// compiler so that the table stays constant data.
template <const auto& List> constexpr auto choicesOf() {
    // Room for the entries and one '|' between neighbours: "a" and "bc" need 1 + 3 = 4 characters,
    // "a|bc". The list needs at least one entry, since size() - 1 would wrap around for an empty
    // one.
    constexpr std::size_t size = [] {
        std::size_t n = List.size() - 1;
        for (const std::string_view entry : List) {
            n += entry.size();
        }
        return n;
    }();
    std::array<char, size> text{};
    std::size_t at = 0;
    for (const std::string_view entry : List) {
        // A separator goes before each entry but the first, told by at still being 0. The first
        // entry must therefore not be empty, or the text would come out one '|' short of its size.
        if (at != 0) {
            text[at++] = '|';
        }
        for (const char c : entry) {
            text[at++] = c;
        }
    }
    return text;
}

// The array holds no terminating zero, so the --parity row reads it by pointer and size. Its
// static storage keeps that row's string_view valid.
constexpr auto kParityChoices = choicesOf<lists::kParity>();

// How the builds name their ports.
#if defined(_WIN32)
constexpr std::string_view kDeviceValue = "NAME";
std::string portDescription() {
    return "serial port N: COMN (COM1 to COM" + std::to_string(kLastPort) + "; see 'ports')";
}
std::string deviceDescription() {
    return "the serial port of that name instead (COM5, \\\\.\\COM5)";
}
#else
// Both branches define the same three names, so the table needs no condition of its own; a change
// to a name or signature in one has to be made in the other.
constexpr std::string_view kDeviceValue = "PATH";
std::string portDescription() {
    return "serial port N as the window numbers it (TQ80_PORTS, else the\n"
           "system's serial devices in natural order; see 'ports')";
}
std::string deviceDescription() {
    return "the serial device at PATH instead";
}
#endif

// Rows stand in the order of the help. An empty value makes a row a flag, which decides how both
// readers treat the word after it. Each row needs a long name, written last, because longName()
// cuts after the last "--": "-b,--baud" gives "baud", the key in GivenLine. The descriptions are
// lambdas without captures, which become plain function pointers and keep the table constant; they
// take defaults from freshly made LineSettings, Options and Gateway, so the help follows those
// structs.
constexpr OptionRow kRows[] = {
    {"--port", "N", kLineGroup, portDescription},
    {"--device", kDeviceValue, kLineGroup, deviceDescription},
    {"-b,--baud", "RATE", kLineGroup,
     [] { return "bit rate of the line (default " + std::to_string(LineSettings{}.baud) + ")"; }},
    {"-P,--parity", std::string_view(kParityChoices.data(), kParityChoices.size()), kLineGroup,
     [] {
         return "parity of the line (default " +
                std::string(lists::kParity.at(LineSettings{}.parity)) + ")";
     }},
    {"-s,--stop", "1|2", kLineGroup,
     [] { return "stop bits (default " + std::to_string(LineSettings{}.stopBits) + ")"; }},
    {"-a,--station", "LIST", kLineGroup,
     [] {
         return "station address, " + rangeText(device::kStations) + ", or " +
                std::to_string(device::kBroadcastStation) +
                " to broadcast (the TQ80 answers\n"
                "a broadcast too: use it with one device on the line) (default " +
                std::to_string(Options{}.station()) +
                ");\nread and watch take a list, 1,3,5-9 (or 5:9), asked in turn";
     }},
    {"--timeout", "MS", kLineGroup,
     [] {
         return "how long the line may stay quiet before a reply, and within it\n(default " +
                whole(Options{}.timeoutMs) +
                "); over --tcp counted from the moment the request\nwas sent";
     }},
    {"--retries", "N", kLineGroup,
     [] {
         return "further attempts after a time-out or a malformed reply (default " +
                std::to_string(Options{}.retries) + ")";
     }},
    {"--tcp", "HOST:PORT", kGatewayGroup,
     [] {
         return "an RS-485 gateway at HOST (a name, an IPv4 address or an IPv6\n"
                "address in brackets) and PORT (default " +
                std::to_string(Gateway{}.port) +
                ") instead of a serial\nport; its own settings give the line's bit rate, "
                "parity and\nstop bits";
     }},
    {"--framing", "mbap|rtu", kGatewayGroup,
     [] {
         return "over --tcp: Modbus TCP (MBAP header, no CRC) or RTU frames\nwith their CRC, "
                "as on the line (default " +
                std::string(Gateway{}.framing == Framing::Mbap ? "mbap" : "rtu") + ")";
     }},
    {"--connect-timeout", "MS", kGatewayGroup,
     [] {
         return "over --tcp: how long connecting, and sending a request, may\ntake (default " +
                whole(Gateway{}.connectTimeoutMs) + ")";
     }},
    {"--json", "", kOutputGroup,
     [] { return std::string("one JSON object per reading on standard output"); }},
    {"--verbose", "", kOutputGroup,
     [] {
         return std::string("every frame sent and received, with a time stamp, on standard error");
     }},
    {"--local-time", "", kOutputGroup,
     [] {
         return std::string("time stamps in local time with the offset from UTC\n"
                            "(2024-05-01T12:00:00.000+02:00) instead of UTC");
     }},
    // The commands' own, in the help on their command's line.
    {"--ports", "LIST", ""},
    {"--rates", "LIST", ""},
    {"--all-line-settings", "", ""},
    {"--from", "N", ""},
    {"--to", "M", ""},
    {"--interval", "MS", ""},
    {"--count", "N", ""},
    {"--csv", "FILE", ""},
    {"--overwrite", "", ""},
    {"--plot", "", ""},
    {"--force", "", ""},
    {"--restart-code", "N", ""},
    {"--dry-run", "", ""},
    {"--restart", "", ""},
};

} // namespace

// Made on the first call and kept, so later calls build nothing and the reference stays valid for
// the callers. With kWaitsMs it reads "1 to 600000 (milliseconds)".
const std::string& waitsAllowed() {
    static const std::string text = rangeText(kWaitsMs) + " (milliseconds)";
    return text;
}

const std::string& channelsAllowed() {
    static const std::string text = rangeText({1, device::kChannels});
    return text;
}

// These bounds are in tenths, so they go through oneDecimal; rangeText would print the raw
// integers.
const std::string& offsetsAllowed() {
    static const std::string text =
        oneDecimal(device::kOffsetTenths.min) + " to " + oneDecimal(device::kOffsetTenths.max);
    return text;
}

const std::string& portsAllowed() {
    static const std::string text = rangeText({1, kLastPort});
    return text;
}

// Worded for a single address, where 0 is allowed. stationList has its own text for lists, which
// refuse 0.
const std::string& stationsAllowed() {
    static const std::string text = std::to_string(device::kBroadcastStation) + " (broadcast) to " +
                                    std::to_string(device::kStations.max) +
                                    ", or a list of stations " + rangeText(device::kStations) +
                                    " such as 1,3,5-9";
    return text;
}

std::span<const OptionRow> optionRows() {
    return kRows;
}

// Compares whole names only, so an abbreviation, "--baud=9600" or "-b9600" finds nothing; callers
// cut off "=value" first. -h, --help and --version are not in the table either, which is what
// sends them from plainLine to CLI11. The pointer is into the static table and needs no owner.
const OptionRow* rowOf(std::string_view word) {
    for (const OptionRow& row : kRows) {
        for (std::string_view names = row.names; !names.empty();) {
            // For "-a,--station" the comma is at 2, so "-a" is compared and three characters are
            // dropped. "--station" then has no comma: min turns npos into the length, and the
            // second min keeps remove_prefix within the text, which ends the loop.
            const std::size_t comma = std::min(names.find(','), names.size());
            if (names.substr(0, comma) == word) {
                return &row;
            }
            names.remove_prefix(std::min(comma + 1, names.size()));
        }
    }
    return nullptr;
}

namespace {

// The commands' lines, each row's where the help places it, and the exit
// codes after them.
std::string commandsText() {
    // Pointers are sorted rather than rows, so the command table keeps its own order. The stable
    // sort leaves commands with the same helpPlace in table order.
    std::vector<const CommandRow*> rows;
    for (const CommandRow& row : commandTable()) {
        rows.push_back(&row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const CommandRow* a, const CommandRow* b) {
        return a->helpPlace < b->helpPlace;
    });
    std::string text = "Commands:\n";
    for (const CommandRow* row : rows) {
        text += row->help();
    }
    return text + R"(
Exit status: 0 done, 1 the device answered with an exception or a malformed reply, or
a value read back differs from the one written, 2 usage error or a refused document,
3 no reply within the time-out, 4 the port cannot be opened or failed (over --tcp: the
gateway cannot be reached, or the connection failed), 5 the output (standard output or
the CSV file) could not be written.)";
}

// CLI11's layout of the options under their groups, with the usage line
// first, both names of an option apart by ", ", and the commands after.
class OptionHelpLayout final : public CLI::Formatter {
public:
    OptionHelpLayout() { column_width(23); }

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::string out = "Usage: tq80ctl [OPTIONS] COMMAND\n" + app->get_description() + "\n";
        for (const std::string& group : app->get_groups()) {
            const auto options = app->get_options(
                [&group](const CLI::Option* o) { return o->get_group() == group; });
            // Options with an empty group are skipped here, since their command's line in the
            // footer describes them.
            if (!group.empty() && !options.empty()) {
                out += make_group(group, false, options);
            }
        }
        return out + "\n" + app->get_footer() + "\n";
    }

    std::string make_option_name(const CLI::Option* o, bool) const override {
        std::string names;
        // CLI11 keeps the names without their dashes, so they are put back: b and baud become "-b,
        // --baud".
        for (const std::string& n : o->get_snames()) {
            names += (names.empty() ? "-" : ", -") + n;
        }
        for (const std::string& n : o->get_lnames()) {
            names += (names.empty() ? "--" : ", --") + n;
        }
        return names;
    }
};

// Whether a word of the line can name one of the row's options. CLI11 takes an
// option by its whole name only (--baud, --baud=RATE, -b, -b9600), so a row
// whose names no word contains plays no part in reading the line; building
// CLI11's whole tree costs more than the rest of a reading.
bool mayBeNamed(const OptionRow& row, const std::vector<std::string>& line) {
    // A plain substring search, which may err only towards registering too much: a file name
    // containing "--to" adds an unneeded row and changes nothing else. A row wrongly left out
    // would make its option look unknown, so the test must not be made stricter than CLI11's own
    // matching.
    for (std::string_view names = row.names; !names.empty();) {
        const std::size_t comma = std::min(names.find(','), names.size());
        const std::string_view name = names.substr(0, comma);
        for (const std::string& word : line) {
            if (word.find(name) != std::string::npos) {
                return true;
            }
        }
        names.remove_prefix(std::min(comma + 1, names.size()));
    }
    return false;
}

// The commands' part of the help is made only for the help; without a line,
// every option is there.
std::unique_ptr<CLI::App> commandLineApp(GivenLine& given, bool forHelp = false,
                                         const std::vector<std::string>* line = nullptr) {
    auto app = std::make_unique<CLI::App>(
        "A Modbus RTU master for the TQ80 eight-channel temperature transmitter.\n"
        "Options go anywhere on the line, as --name VALUE or --name=VALUE; numbers in\n"
        "decimal or in hex as 0x1F.",
        "tq80ctl");
    app->formatter(std::make_shared<OptionHelpLayout>());
    // Words are the command's; what looks like an option but is none is
    // told apart from them afterwards.
    app->allow_extras();
    for (const OptionRow& row : optionRows()) {
        if (line != nullptr && !mayBeNamed(row, *line)) {
            continue;
        }
        const std::string name = row.longName();
        const std::string names(row.names);
        // Only the help shows what an option is for.
        const std::string description =
            forHelp && row.description != nullptr ? row.description() : std::string();
        // The callbacks run during parse and write through the reference to given, which must
        // therefore outlive the parsing; name is copied because it ends with each turn of the
        // loop. TakeLast makes a repeated option count with its last value, as the plain
        // assignment in plainLine does.
        CLI::Option* o =
            row.value.empty()
                ? app->add_flag_callback(
                      names, [&given, name] { given.flags.insert(name); }, description)
                : app->add_option_function<std::string>(
                         names, [&given, name](const std::string& v) { given.values[name] = v; },
                         description)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // Without disable_flag_override CLI11 would accept "--json=false"; with it the word is
        // refused, and mismatchText words the refusal.
        o->group(std::string(row.group))
            ->option_text(std::string(row.value))
            ->disable_flag_override();
    }
    app->set_help_flag("-h,--help", "this text (also the command help)")
        ->group(std::string(kAboutGroup))
        ->disable_flag_override();
    app->set_version_flag("--version", "tq80ctl " TQ80_VERSION, "the program's name and version")
        ->group(std::string(kAboutGroup))
        ->disable_flag_override();
    if (forHelp) {
        app->footer(commandsText());
    }
    return app;
}

// The words CLI11 left, which are the command's, but for what looks like an
// option and is none; after "--" every word is the command's.
std::vector<std::string> commandWords(const std::vector<std::string>& remaining) {
    // Besides collecting the words, this throws at the first one that looks like an option, which
    // is why the handlers in cli11Line call it and drop its result.
    std::vector<std::string> words;
    bool onlyWords = false;
    for (const std::string& a : remaining) {
        if (!onlyWords && a == "--") {
            onlyWords = true;
            continue;
        }
        // "-1.5" is a value, "-x" an option.
        if (!onlyWords && a.rfind("--", 0) == 0) {
            // Only the name is shown, so "--bogus=5" is reported as --bogus.
            throw Failure{"unknown option " + cli::shownValue(a.substr(0, a.find('=')))};
        }
        // Only a letter after the dash makes an option: "-x5" is reported as -x, while "-1.5" and
        // a lone "-" stay words of the command.
        if (!onlyWords && a.size() >= 2 && a[0] == '-' &&
            std::isalpha(static_cast<unsigned char>(a[1])) != 0) {
            throw Failure{"unknown option " + a.substr(0, 2)};
        }
        words.push_back(a);
    }
    return words;
}

// What CLI11 refused, in our words.
std::string mismatchText(const std::vector<std::string>& args, const CLI::ArgumentMismatch& e) {
    const std::string what = e.what();
    // This relies on CLI11's wording. "json was given a disallowed flag override" becomes "--json
    // takes no value"; should the library phrase it differently, its own text is passed on at the
    // end.
    const std::string overridden = " was given a disallowed flag override";
    if (what.size() > overridden.size() && what.ends_with(overridden)) {
        return "--" + what.substr(0, what.size() - overridden.size()) + " takes no value";
    }
    // CLI11 takes whatever follows an option as its value: only the last
    // word can lack one.
    const OptionRow* row = args.empty() ? nullptr : rowOf(args.back());
    // For a line ending in -b the message is "-b (--baud) needs a value", for one ending in --baud
    // simply "--baud needs a value".
    if (row && !row->value.empty() && what.find(" required ") != std::string::npos) {
        const std::string& last = args.back();
        return last.rfind("--", 0) == 0 ? last + " needs a value"
                                        : last + " (--" + row->longName() + ") needs a value";
    }
    return what;
}

// "--device=" gives an empty value, which CLI11 would take from the next
// word instead; so it becomes "--device" and an empty word. In the order
// CLI11 takes them, last word first.
std::vector<std::string> forCli11(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    // Set after an option that takes a value, so that the next word is passed on unexamined: in
    // "--csv -hx" the second word belongs to --csv and is not refused as a help flag.
    bool isValue = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (isValue) {
            isValue = false;
        } else if (a == "--") {
            // From "--" on, the words are copied as they stand, so none of them is split or
            // refused here.
            out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        } else if (const OptionRow* row = rowOf(a)) {
            isValue = !row->value.empty();
        } else if (a.size() > 2 && a.rfind("-h", 0) == 0) {
            // CLI11 would read "-hx" as -h -x, and "-h5" as -h.
            throw Failure{"-h takes no value"};
        } else if (a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=') {
            // row is the variable from the condition above, null in this branch. "--device=" finds
            // its row and is split in two; "--csv=a=" looks up "--csv=a", finds none and goes on
            // unchanged, as does a flag such as "--json=".
            row = rowOf(std::string_view(a).substr(0, a.size() - 1));
            if (row && !row->value.empty()) {
                out.push_back(a.substr(0, a.size() - 1));
                out.emplace_back();
                continue;
            }
        }
        out.push_back(a);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace

std::optional<GivenLine> plainLine(const std::vector<std::string>& args) {
    // Filled as the words are read and simply dropped on giving up, so cli11Line never sees half a
    // result.
    GivenLine given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!word.starts_with('-')) {
            given.words.push_back(word);
            continue;
        }
        // Only a long option is split at '='. "-b=9600" is looked up whole, found in no row and
        // left to CLI11, as are "--" and "-5".
        const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string::npos;
        const OptionRow* row = rowOf(std::string_view(word).substr(0, equals));
        if (row == nullptr) {
            return std::nullopt;
        }
        if (row->value.empty()) {
            if (equals != std::string::npos) {
                return std::nullopt;
            }
            given.flags.insert(row->longName());
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            // After '=' the value may begin with '-', as in "--timeout=-5", because it cannot be
            // mistaken for an option.
            value = word.substr(equals + 1);
        } else if (i + 1 < args.size() && !args[i + 1].starts_with('-')) {
            // Taking the next word moves i past it, so it is not read again as a word of the
            // command. At the end of the line, or before a word with a leading '-', value stays
            // empty and the line is given up.
            value = args[++i];
        }
        if (value.empty()) {
            return std::nullopt;
        }
        given.values[row->longName()] = std::move(value);
    }
    return given;
}

GivenLine cli11Line(const std::vector<std::string>& args) {
    GivenLine given;
    std::vector<std::string> reversed = forCli11(args);
    const auto app = commandLineApp(given, false, &reversed);
    try {
        // parse takes its words from the back of this vector and uses them up, hence the reversed
        // order and the app being built from it beforehand.
        app->parse(reversed);
    } catch (const CLI::CallForVersion&) {
        // The handlers for help, version and mismatches must stand before the one for ParseError,
        // the base class of all of them, which would otherwise catch them first.
        given.asksVersion = true;
    } catch (const CLI::CallForHelp&) {
        given.asksHelp = true;
    } catch (const CLI::ArgumentMismatch& e) {
        // A word before the one refused may be the first fault.
        commandWords(app->remaining());
        throw Failure{mismatchText(args, e)};
    } catch (const CLI::ParseError& e) {
        commandWords(app->remaining());
        throw Failure{e.what()};
    }
    // Also reached after a request for help or the version, so the words left over are checked for
    // unknown options then too.
    given.words = commandWords(app->remaining());
    return given;
}

GivenLine readLine(const std::vector<std::string>& args) {
    // The move spares a copy, which returning the optional's content would otherwise make.
    if (std::optional<GivenLine> plain = plainLine(args)) {
        return std::move(*plain);
    }
    return cli11Line(args);
}

std::string usageText() {
    // The callbacks need a GivenLine to refer to, though nothing is parsed. With no line given,
    // every row is registered.
    GivenLine unused;
    return commandLineApp(unused, true)->help();
}

} // namespace tq80::ctl
