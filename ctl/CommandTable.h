#pragma once

// tq80ctl's commands, one row each, as git keeps its builtins: the verb the
// line names it by, the words it takes after the verb, the options it owns
// and reads, the function that runs it, and its lines of the help. The
// command line's reading, its owners check, the help and run()'s dispatch
// all read the rows; adding a command is one row here and one file in
// commands/.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::ctl {

struct CommandContext;
struct GivenLine;
struct Invocation;

struct CommandRow {
    std::string_view verb;
    // Reads the words of the line (the verb first) into the invocation, or
    // throws the UsageError that says which word it does not take. nullptr:
    // the command takes the line as it stands, options and words unchecked
    // (help).
    void (*words)(const GivenLine& given, Invocation& inv);
    // The long names of the options only this command takes (others may
    // own them too).
    std::span<const std::string_view> options = {};
    // Reads the options it owns, once the line's own options are read;
    // nullptr: it owns none to read.
    void (*readOptions)(const GivenLine& given, Invocation& inv);
    int (*run)(CommandContext& ctx);
    // Its lines of the help, each ending in a newline.
    std::string (*help)();
    // Where the help lists it; the refusal of an unknown command lists the
    // verbs in the table's order.
    int helpPlace;
    // --station may name several stations, asked in turn.
    bool takesStationList = false;
    // Why it cannot go over --tcp; nullptr: it can.
    const char* notOverGateway = nullptr;
    // Whether this line of it talks to a device, and so needs --port,
    // --device or --tcp; nullptr: always.
    bool (*needsPort)(const Invocation& inv) = nullptr;
};

std::span<const CommandRow> commandTable();
// The row of a verb, or nullptr.
const CommandRow* commandRow(std::string_view verb);
// What --version runs; no word of the line names it.
const CommandRow& versionRow();

} // namespace tq80::ctl
