#pragma once

// Numbers written as text, read one way everywhere: the window's fields, the
// command lines, the settings. Each reader states which extras its texts may
// carry; the digits, the one sign and the one separator are read alike.
// Standard C++ only, and no locale: the separator comes in as an argument.

#include <optional>
#include <string>
#include <string_view>

namespace tq80 {

// What a number's text may hold besides decimal digits; nothing unless said.
// Digits are the ASCII ones only: "١" or "一" are no digits.
struct NumberSyntax {
    bool spaces = false;   // spaces (' ', no other blank) before and after
    bool plus = false;     // a leading '+'
    bool minus = false;    // a leading '-'
    bool hex = false;      // after the sign, "0x" or "0X" and hexadecimal digits
    bool decimals = false; // one separator between or beside the digits
    char separator = '.';  // accepted as the separator besides '.'
};

// A number as the user types it into the window, and as the codec reads it:
// spaces around, either sign, decimals after '.' or after the user's own
// separator. "5." and ".5" are numbers, "1e3" is not.
constexpr NumberSyntax TypedNumber(char separator) {
    return {.spaces = true, .plus = true, .minus = true, .decimals = true, .separator = separator};
}

// The pieces of a number's text, pointing into it. At least one digit: in
// whole, or in fraction when a separator was written.
struct NumberParts {
    bool negative = false;
    bool hex = false;
    std::string_view whole;    // digits before the separator, leading zeros kept
    bool separated = false;    // a separator was written
    std::string_view fraction; // digits after it
};

// Splits text under the syntax; nullopt when it is not such a number.
std::optional<NumberParts> SplitNumber(std::string_view text, const NumberSyntax& syntax);
// The parts would point into a string gone by the end of the statement.
std::optional<NumberParts> SplitNumber(std::string&& text, const NumberSyntax& syntax) = delete;

// The whole part's value; nullopt when long long cannot hold it. The
// fraction is the caller's to refuse.
std::optional<long long> IntegerValue(const NumberParts& parts);

// The whole part's value held at the ends of long long, so that a run of too
// many digits is out of every range rather than wrapped or refused as text.
long long SaturatedInteger(const NumberParts& parts);

// The nearest double of a decimal number (not hex); nullopt when it is too
// large for a double. Too small to hold is zero, with its sign.
std::optional<double> DecimalValue(const NumberParts& parts);

// Tenths read from the digits as written, never through a double, so that
// 12.70000001 lies above 12.7: the value cut toward zero to whole tenths
// (held at the ends of long long), and whether a nonzero digit follows the
// tenths.
struct Tenths {
    long long tenths = 0;
    bool finer = false;
};
Tenths TenthsOf(const NumberParts& parts);

// The value of bare hexadecimal digits (either case, no prefix, no sign), as
// hex frame text writes a byte; nullopt when there are none, when one is no
// hex digit, or when the value passes max. Leading zeros never count
// against max.
std::optional<unsigned long long> HexDigitsValue(std::string_view digits, unsigned long long max);

// SplitNumber then IntegerValue: nullopt when not a number or beyond long long.
std::optional<long long> ReadInteger(std::string_view text, const NumberSyntax& syntax);

// SplitNumber then DecimalValue.
std::optional<double> ReadDecimal(std::string_view text, const NumberSyntax& syntax);

} // namespace tq80
