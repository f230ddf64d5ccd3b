#pragma once

// The two readers behind readLine, apart so that a test can hold them to the
// same result.
//
// tq80ctl starts once for every reading a script asks for, and building
// CLI11's tree of options costs more than the rest of reading the line. So a
// plain line (command words, known options each with a value of its own that
// cannot be taken for an option, known flags) is read by plainLine, which
// builds nothing. Anything unusual is CLI11's to read, with its refusals:
// help, version, "--", a short option joined to its value (-b9600), an
// unknown option, a value that is missing, empty or begins with '-', a flag
// given a value.

#include "ctl/cli/OptionTable.h"

#include <optional>
#include <string>
#include <vector>

namespace tq80::ctl {

// The line as CLI11 would give it, or nothing when it is not plain.
std::optional<GivenLine> plainLine(const std::vector<std::string>& args);
// The line as CLI11 reads it; a UsageError when it is refused.
GivenLine cli11Line(const std::vector<std::string>& args);

} // namespace tq80::ctl
