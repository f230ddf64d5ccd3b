#pragma once

// tq80ctl's command line: options anywhere, "--name value" or "--name=value",
// every value checked before anything is sent.

#include "ctl/cli/Invocation.h"
#include "ctl/cli/Usage.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::ctl {

// The invocation, or the usage error that says what is wrong.
using ParsedCommandLine = Parsed<Invocation>;

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText();

// Every rate a serial port here can be set to, in the rate table's order.
std::vector<std::int32_t> portRates();

// A whole number as the command line takes it: decimal, or hexadecimal after
// 0x; one sign at most. Numbers too long for any range come back as the
// largest (or smallest) value, so that they are out of range, not garbage.
std::optional<long long> parseInteger(std::string_view text);

} // namespace tq80::ctl
