#pragma once

// How tq80ctl's command line is read: its options in one table, from which
// the line is read (a plain one directly, any other by CLI11; see
// LineReaders.h) and the help lists them, and the ranges as the messages and
// the help write them.

#include "ctl/cli/Invocation.h"
#include "ctl/cli/Usage.h"
#include "ctl/output/Tenths.h"
#include "device/Registers.h"
#include "platform/SerialLibrary.h"

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tq80::ctl {

// Port numbers run from 1 to the last COM port Windows numbers, on every
// system alike, so that a script's numbers mean the same everywhere.
constexpr int kLastPort = SerialLibrary::kComPorts;

inline std::string rangeText(device::Range r) {
    return std::to_string(r.min) + " to " + std::to_string(r.max);
}

template <typename List> std::string joined(const List& list, std::string_view separator) {
    std::string s;
    for (const auto& entry : list) {
        if (!s.empty()) {
            s += separator;
        }
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(entry)>>) {
            s += std::to_string(entry);
        } else {
            s += std::string(entry);
        }
    }
    return s;
}

// The longest any wait on the line or the gateway may be: ten minutes.
constexpr device::Range kWaitsMs{1, 600'000};
// The ranges as a refusal writes them, each made when it is first needed.
const std::string& waitsAllowed();
const std::string& channelsAllowed();
const std::string& offsetsAllowed();
const std::string& portsAllowed();
const std::string& stationsAllowed();

// What the command line gave, as text: every value is checked afterwards,
// in one order, so that the fault reported is the same whatever the order on
// the line.
struct GivenLine {
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> flags;
    std::vector<std::string> words;
    // The line asks for the help (-h, --help) or the version, whatever else it says.
    bool asksHelp = false;
    bool asksVersion = false;

    bool has(std::string_view name) const {
        return values.find(name) != values.end() || flags.find(name) != flags.end();
    }
};

// One option, in the order the help lists it. The table is constant data, so
// that reading a line builds nothing; only the help makes the descriptions.
struct OptionRow {
    std::string_view names; // as CLI11 takes them: "-a,--station"
    std::string_view value; // what the help writes for its value; empty for a flag
    // The help lists an option under its group; an empty group leaves it to
    // the line of the command it belongs to.
    std::string_view group;
    // What the help says of it; nullptr: nothing (the command's line does).
    std::string (*description)() = nullptr;

    std::string longName() const { return std::string(names.substr(names.rfind("--") + 2)); }
};

std::span<const OptionRow> optionRows();
// The option a word of the command line names, "-a" or "--station".
const OptionRow* rowOf(std::string_view word);

// The options and the command's words of a line, as text. A word that looks
// like an option and is none, or an option without its value, is a
// UsageError.
GivenLine readLine(const std::vector<std::string>& args);

} // namespace tq80::ctl
