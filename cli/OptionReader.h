#pragma once

// A command line of options read with CLI11, the way our programs read one:
// every option as --name VALUE or --name=VALUE, one value to each use of it,
// values taken in the order the line gives them (so that the first bad value
// is the one reported and the last of a repeated setting wins), flags that
// take no value, and every refusal in our words.

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tq80::cli {

// A value its option refuses, or options that do not fit together: what the
// user is told. Thrown by the takers of values, caught by readOptions.
struct OptionRefusal {
    std::string message;
};

// bad: "bad value 'x' for --baud: expected ", which expected completes.
[[noreturn]] void refuse(const std::string& bad, const std::string& expected);

// Takes one value of an option; bad is the start of its refusal.
using ValueTaker = std::function<void(const std::string& value, const std::string& bad)>;

// An option that takes one value after each use, never more: "--temp 1=20
// 2=30" is a mistake, not two temperatures. valueText names the value in the
// help ("ADDR:PORT").
CLI::Option* addValueOption(CLI::App& app, const std::string& name, const std::string& valueText,
                            const std::string& help, const std::string& group, ValueTaker take);
// An option that takes no value.
CLI::Option* addFlag(CLI::App& app, const std::string& name, const std::string& help,
                     const std::string& group, std::function<void()> take);

// The arguments as CLI11 is to read them: an inline value split off its
// option, since CLI11 reads "--temp=" as --temp taking the next argument and
// "--help=true" as --help. Stops before the first argument that is no option
// of app (CLI11 names it), and before a flag with a value, which refusal then
// holds: what comes before it may hold an earlier mistake.
struct SplitArguments {
    std::vector<std::string> tokens;
    std::optional<OptionRefusal> refusal;
};
SplitArguments splitInlineValues(const CLI::App& app, const std::vector<std::string>& args);

// What came of reading a command line: the refusal to tell the user, or
// whether help was asked for (only a line that is otherwise good asks).
struct ReadOutcome {
    std::optional<std::string> refusal;
    bool help = false;
};

// Reads args with app, whose option takers have run by the end. Of several
// mistakes the user is told of the first in the line: an argument that is
// no option before anything that went wrong after it, a bad value before a
// flag given a value.
ReadOutcome readOptions(CLI::App& app, const std::vector<std::string>& args);

} // namespace tq80::cli
