#pragma once

// tq80ctl's commands, one row each: the verb the line names it by, the
// options it owns, and the function that runs it. The owners check of the
// command line and run()'s dispatch read it; adding a command is one row
// here and one file in commands/.

#include "ctl/cli/Invocation.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::ctl {

struct CommandContext;

struct CommandRow {
    std::string_view verb;
    Action action;
    // The long names of the options only this command takes (others may
    // own them too).
    std::set<std::string, std::less<>> options;
    int (*run)(CommandContext& ctx);
};

const std::vector<CommandRow>& commandTable();
// The row of a verb, or nullptr.
const CommandRow* commandRow(std::string_view verb);
// The row that runs an action, or nullptr (help and version have none).
const CommandRow* commandRow(Action action);

} // namespace tq80::ctl
