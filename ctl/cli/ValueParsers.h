#pragma once

// The values of tq80ctl's command line, one parser each: every one either
// gives the value or throws the UsageError that says what is wrong with it,
// quoting the value as a refusal quotes it.

#include "cli/ShownValue.h"
#include "cli/ValueParsers.h"
#include "ctl/cli/OptionTable.h"
#include "ctl/cli/Usage.h"
#include "ctl/commands/DeviceCommand.h"
#include "ctl/link/Link.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::ctl::values {

std::string lower(std::string s);
// One sign at most, then digits only: "+-0" and "0x+5" are not numbers.
std::optional<long long> integer(std::string_view text);
// A whole number from min to max; allowed says the range in the refusal
// (empty: "min to max").
long long integerIn(const std::string& what, std::string_view text, long long min, long long max,
                    const std::string& allowed = {});

std::string joinRates(const std::vector<std::int32_t>& rates);

std::int32_t lineRate(const std::string& what, std::string_view text);

int channelOf(const std::string& text);
std::uint16_t offsetTenths(const std::string& text);

std::uint16_t stopCode(const std::string& text);

std::vector<int> portList(const std::string& text);

std::vector<std::int32_t> rateList(const std::string& text);
Gateway gatewayAddress(const std::string& text);

void expectCount(const std::vector<std::string>& words, std::size_t min, std::size_t max,
                 const std::string& form);
// A command that takes no word but its verb.
void onlyTheVerb(const GivenLine& given, Invocation& inv);

std::vector<int> stationList(const std::string& text);

template <std::size_t N>
std::uint16_t listCode(const std::string& what, const std::string& text,
                       const std::array<std::string_view, N>& list) {
    if (const auto i = cli::choiceOf(text, list, cli::LetterCase::Ignored)) {
        return static_cast<std::uint16_t>(*i);
    }
    const std::vector<std::string> allowed(list.begin(), list.end());
    throw UsageError{what + " '" + cli::shownValue(text) + "' is not allowed: allowed " +
                     cli::joinedWords(allowed, ", ")};
}

} // namespace tq80::ctl::values
