#include "ctl/cli/OptionTable.h"

#include "cli/ShownValue.h"
#include "ctl/CommandTable.h"

#include "ctl/cli/Cli11.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace tq80::ctl {

namespace {

using Failure = UsageError;

const char* const kLineGroup = "Line options";
const char* const kGatewayGroup = "Gateway options (instead of a serial port)";
const char* const kOutputGroup = "Output options";
const char* const kAboutGroup = "About tq80ctl";

std::string whole(double v) {
    return std::to_string(static_cast<long long>(v));
}

} // namespace

const std::vector<OptionRow>& optionRows() {
    static const std::vector<OptionRow> rows = [] {
        const LineSettings line;
        const Gateway gateway;
        const Options defaults;
        // How the builds name their ports.
#if defined(_WIN32)
        const OptionRow portRow{"--port", "N", kLineGroup,
                                "serial port N: COMN (COM1 to COM" + std::to_string(kLastPort) +
                                    "; see 'ports')"};
        const OptionRow deviceRow{"--device", "NAME", kLineGroup,
                                  "the serial port of that name instead (COM5, \\\\.\\COM5)"};
#else
        const OptionRow portRow{"--port", "N", kLineGroup,
                                "serial port N as the window numbers it (TQ80_PORTS, else the\n"
                                "system's serial devices in natural order; see 'ports')"};
        const OptionRow deviceRow{"--device", "PATH", kLineGroup,
                                  "the serial device at PATH instead"};
#endif
        return std::vector<OptionRow>{
            portRow,
            deviceRow,
            {"-b,--baud", "RATE", kLineGroup,
             "bit rate of the line (default " + std::to_string(line.baud) + ")"},
            {"-P,--parity", joined(lists::kParity, "|"), kLineGroup,
             "parity of the line (default " + std::string(lists::kParity.at(line.parity)) + ")"},
            {"-s,--stop", "1|2", kLineGroup,
             "stop bits (default " + std::to_string(line.stopBits) + ")"},
            {"-a,--station", "LIST", kLineGroup,
             "station address, " + rangeText(device::kStations) + ", or " +
                 std::to_string(device::kBroadcastStation) +
                 " to broadcast (the TQ80 answers\n"
                 "a broadcast too: use it with one device on the line) (default " +
                 std::to_string(defaults.station()) +
                 ");\nread and watch take a list, 1,3,5-9 (or 5:9), asked in turn"},
            {"--timeout", "MS", kLineGroup,
             "how long the line may stay quiet before a reply, and within it\n(default " +
                 whole(defaults.timeoutMs) +
                 "); over --tcp counted from the moment the request\nwas sent"},
            {"--retries", "N", kLineGroup,
             "further attempts after a time-out or a malformed reply (default " +
                 std::to_string(defaults.retries) + ")"},
            {"--tcp", "HOST:PORT", kGatewayGroup,
             "an RS-485 gateway at HOST (a name, an IPv4 address or an IPv6\n"
             "address in brackets) and PORT (default " +
                 std::to_string(gateway.port) +
                 ") instead of a serial\nport; its own settings give the line's bit rate, "
                 "parity and\nstop bits"},
            {"--framing", "mbap|rtu", kGatewayGroup,
             "over --tcp: Modbus TCP (MBAP header, no CRC) or RTU frames\nwith their CRC, as "
             "on the line (default " +
                 std::string(gateway.framing == Framing::Mbap ? "mbap" : "rtu") + ")"},
            {"--connect-timeout", "MS", kGatewayGroup,
             "over --tcp: how long connecting, and sending a request, may\ntake (default " +
                 whole(gateway.connectTimeoutMs) + ")"},
            {"--json", "", kOutputGroup, "one JSON object per reading on standard output"},
            {"--verbose", "", kOutputGroup,
             "every frame sent and received, with a time stamp, on standard error"},
            {"--local-time", "", kOutputGroup,
             "time stamps in local time with the offset from UTC\n"
             "(2024-05-01T12:00:00.000+02:00) instead of UTC"},
            // The commands' own, in the help on their command's line.
            {"--ports", "LIST", "", ""},
            {"--rates", "LIST", "", ""},
            {"--all-line-settings", "", "", ""},
            {"--from", "N", "", ""},
            {"--to", "M", "", ""},
            {"--interval", "MS", "", ""},
            {"--count", "N", "", ""},
            {"--csv", "FILE", "", ""},
            {"--overwrite", "", "", ""},
            {"--plot", "", "", ""},
            {"--force", "", "", ""},
            {"--restart-code", "N", "", ""},
            {"--dry-run", "", "", ""},
            {"--restart", "", "", ""},
        };
    }();
    return rows;
}

const OptionRow* rowOf(std::string_view word) {
    for (const OptionRow& row : optionRows()) {
        for (std::string_view names = row.names; !names.empty();) {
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
            if (!group.empty() && !options.empty()) {
                out += make_group(group, false, options);
            }
        }
        return out + "\n" + app->get_footer() + "\n";
    }

    std::string make_option_name(const CLI::Option* o, bool) const override {
        std::string names;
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
        CLI::Option* o =
            row.value.empty()
                ? app->add_flag_callback(
                      row.names, [&given, name] { given.flags.insert(name); }, row.description)
                : app->add_option_function<std::string>(
                         row.names,
                         [&given, name](const std::string& v) { given.values[name] = v; },
                         row.description)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        o->group(row.group)->option_text(row.value)->disable_flag_override();
    }
    app->set_help_flag("-h,--help", "this text (also the command help)")
        ->group(kAboutGroup)
        ->disable_flag_override();
    app->set_version_flag("--version", "tq80ctl " TQ80_VERSION, "the program's name and version")
        ->group(kAboutGroup)
        ->disable_flag_override();
    if (forHelp) {
        app->footer(commandsText());
    }
    return app;
}

// The words CLI11 left, which are the command's, but for what looks like an
// option and is none; after "--" every word is the command's.
std::vector<std::string> commandWords(const std::vector<std::string>& remaining) {
    std::vector<std::string> words;
    bool onlyWords = false;
    for (const std::string& a : remaining) {
        if (!onlyWords && a == "--") {
            onlyWords = true;
            continue;
        }
        // "-1.5" is a value, "-x" an option.
        if (!onlyWords && a.rfind("--", 0) == 0) {
            throw Failure{"unknown option " + cli::shownValue(a.substr(0, a.find('=')))};
        }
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
    const std::string overridden = " was given a disallowed flag override";
    if (what.size() > overridden.size() && what.ends_with(overridden)) {
        return "--" + what.substr(0, what.size() - overridden.size()) + " takes no value";
    }
    // CLI11 takes whatever follows an option as its value: only the last
    // word can lack one.
    const OptionRow* row = args.empty() ? nullptr : rowOf(args.back());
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
    bool isValue = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (isValue) {
            isValue = false;
        } else if (a == "--") {
            out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        } else if (const OptionRow* row = rowOf(a)) {
            isValue = !row->value.empty();
        } else if (a.size() > 2 && a.rfind("-h", 0) == 0) {
            // CLI11 would read "-hx" as -h -x, and "-h5" as -h.
            throw Failure{"-h takes no value"};
        } else if (a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=') {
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

GivenLine readLine(const std::vector<std::string>& args) {
    GivenLine given;
    std::vector<std::string> reversed = forCli11(args);
    const auto app = commandLineApp(given, false, &reversed);
    try {
        app->parse(reversed);
    } catch (const CLI::CallForVersion&) {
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
    given.words = commandWords(app->remaining());
    return given;
}

std::string usageText() {
    GivenLine unused;
    return commandLineApp(unused, true)->help();
}

} // namespace tq80::ctl
