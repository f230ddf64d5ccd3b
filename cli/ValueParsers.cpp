/*
 * Turns option texts into values, and values back into the words that help and refusals show. The
 * parsers report a text they cannot take by an empty optional, and parseHostPort leaves the digits
 * of its port to parseWholeNumber. The functions keep no state between calls, so they can be
 * called in any order.
 */
#include "cli/ValueParsers.h"

#include "modbus/NumberText.h"

#include <algorithm>
#include <cctype>

namespace tq80::cli {

std::optional<long long> parseWholeNumber(std::string_view text) {
    return ReadInteger(text, {.plus = true, .minus = true});
}

std::string hostPortText(std::string_view host, std::uint16_t port) {
    // A colon in the host marks an IPv6 address, which gets the brackets that parseHostPort needs
    // to read it back.
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

std::optional<HostPort> parseHostPort(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For "[::1]:502" close is 4, so the host is the 3 characters from 1, "::1", and the port
        // starts at 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // A second colon without brackets is refused: in "::1:502" the port could not be told from
        // the address.
        if (colon == std::string_view::npos || text.find(':') != colon) {
            return std::nullopt;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto n = parseWholeNumber(port);
    // The order matters: port.front() is undefined on an empty view, so it comes after the check
    // that a number was read. The range check also makes the cast to 16 bits lossless.
    if (host.empty() || !n || *n < 0 || *n > 65535 || port.front() == '+') {
        return std::nullopt;
    }
    return HostPort{std::string(host), static_cast<std::uint16_t>(*n)};
}

std::vector<std::string> rateWords(std::span<const std::int32_t> rates) {
    std::vector<std::string> words;
    for (const std::int32_t rate : rates) {
        words.push_back(std::to_string(rate));
    }
    return words;
}

std::string joinedWords(std::span<const std::string> words, std::string_view separator) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) {
            out += separator;
        }
        out += word;
    }
    return out;
}

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    // Given both ends, std::equal also compares the lengths, so a prefix is no match. The
    // characters go in as unsigned char because std::tolower is undefined for negative values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

} // namespace

std::optional<std::size_t>
choiceOf(std::string_view text, std::span<const std::string_view> choices, LetterCase letterCase) {
    // The first match wins if a choice is listed twice.
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (letterCase == LetterCase::Exact ? text == choices[i]
                                            : sameIgnoringCase(text, choices[i])) {
            return i;
        }
    }
    return std::nullopt;
}

std::string choicesSyntax(std::span<const std::string_view> choices) {
    std::string out;
    for (const std::string_view choice : choices) {
        out += (out.empty() ? "" : "|") + std::string(choice);
    }
    return out;
}

std::string choicesInWords(std::span<const std::string_view> choices) {
    std::string out;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) {
            // Only the last choice gets " or ": with three, i = 1 adds ", " and i = 2 adds " or ",
            // giving "none, odd or even". A single choice stands alone.
            out += i + 1 == choices.size() ? " or " : ", ";
        }
        out += choices[i];
    }
    return out;
}

} // namespace tq80::cli
