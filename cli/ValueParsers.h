#pragma once

// Values of a command line's options as text: addresses, whole numbers, bit
// rates and choices from a list. Each parser gives the value, or nothing
// when the text is not one; what to tell the user is the caller's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::cli {

// Decimal digits after one sign at most: "+-0", "0x5", " 5" and "5.0" are no
// whole numbers. long long: a seed runs to 2^32 - 1, beyond a 32-bit long
// (Windows). Nothing beyond long long.
std::optional<long long> parseWholeNumber(std::string_view text);

struct HostPort {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const HostPort&) const = default;
};

// "127.0.0.1:1502", "[::1]:0", "localhost:502": a host, and a port 0..65535
// in decimal digits with no sign. An IPv6 address goes in brackets, since
// its own colons would leave the port in doubt.
std::optional<HostPort> parseHostPort(std::string_view text);
// The other way: "127.0.0.1:502", "[::1]:502".
std::string hostPortText(std::string_view host, std::uint16_t port);

// Bit rates as a help or a refusal lists them: "1200", "2400", ...
std::vector<std::string> rateWords(std::span<const std::int32_t> rates);

// The words apart by separator: "1200 2400 4800".
std::string joinedWords(std::span<const std::string> words, std::string_view separator = " ");

// Whether a choice matches only as written, or whatever the case of its
// ASCII letters.
enum class LetterCase { Exact, Ignored };

// The position of text among the choices, matched whole (and by default
// exactly, case too).
std::optional<std::size_t> choiceOf(std::string_view text,
                                    std::span<const std::string_view> choices,
                                    LetterCase letterCase = LetterCase::Exact);
// The choices as an option's value is written in the help: "none|odd|even".
std::string choicesSyntax(std::span<const std::string_view> choices);
// The choices as a refusal names them: "rtu or mbap", "none, odd or even".
std::string choicesInWords(std::span<const std::string_view> choices);

} // namespace tq80::cli
