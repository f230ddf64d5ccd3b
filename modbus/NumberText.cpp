/*
 * Reads numbers in two steps: SplitNumber checks the text against its syntax and cuts it into
 * views, and the value functions then compute from those parts without checking the characters
 * again. The views point into the caller's text, which must outlive them. Integers, tenths and
 * bare hex digits share one accumulator that stops at a limit, while decimals go through
 * from_chars.
 */
#include "modbus/NumberText.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace tq80 {

namespace {

constexpr unsigned long long kMaxMagnitude = std::numeric_limits<long long>::max();

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

int digitValue(char c) {
    if (isDecimalDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool hexDigitsOnly(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return digitValue(c) >= 0; });
}

// The magnitude of a run of digits, or nothing once it passes `limit`;
// checked per digit, so that no run of digits can overflow.
std::optional<unsigned long long> magnitudeOf(std::string_view digits, unsigned base,
                                              unsigned long long limit) {
    // Every character must already be known as a digit of the base, since digitValue's -1 would
    // turn into a huge unsigned number. An empty run gives 0, which is how ".5" gets its whole
    // part.
    unsigned long long m = 0;
    for (const char c : digits) {
        const auto d = static_cast<unsigned>(digitValue(c));
        // The first test keeps limit - d from wrapping below zero; the second asks whether m *
        // base + d would pass the limit before computing it. With limit 255 and base 16, "FF"
        // passes because 15 is not above (255 - 15) / 16 = 15, while "100" stops at its last
        // digit, 16 being above 255 / 16 = 15.
        if (d > limit || m > (limit - d) / base) {
            return std::nullopt;
        }
        m = m * base + d;
    }
    return m;
}

// The largest magnitude a long long of that sign holds.
unsigned long long limitFor(bool negative) {
    return negative ? kMaxMagnitude + 1 : kMaxMagnitude;
}

long long signedValue(unsigned long long magnitude, bool negative) {
    if (!negative) {
        return static_cast<long long>(magnitude);
    }
    // -(2^63) has no positive counterpart: negate one less and step down.
    return magnitude == 0 ? 0 : -static_cast<long long>(magnitude - 1) - 1;
}

} // namespace

std::optional<NumberParts> SplitNumber(std::string_view text, const NumberSyntax& syntax) {
    std::string_view s = text;
    if (syntax.spaces) {
        const auto first = s.find_first_not_of(' ');
        if (first == std::string_view::npos) {
            return std::nullopt;
        }
        // A character other than a space was found above, so find_last_not_of cannot fail here.
        s = s.substr(first, s.find_last_not_of(' ') - first + 1);
    }
    NumberParts parts;
    // One sign at most is taken off. A second one, or one the syntax does not allow, is left in s
    // and refused as a non-digit below.
    if (!s.empty() && ((s.front() == '+' && syntax.plus) || (s.front() == '-' && syntax.minus))) {
        parts.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (syntax.hex && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        parts.hex = true;
        // A bare "0x" is refused here too, since no digits are left after the prefix.
        if (!hexDigitsOnly(s)) {
            return std::nullopt;
        }
        parts.whole = s;
        return parts;
    }
    std::size_t digits = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (isDecimalDigit(c)) {
            // A second separator fails the last condition and falls to the refusal, so "1.2.3" is
            // no number. The fraction is cut before its characters are seen; the rest of the loop
            // checks them.
            ++digits;
        } else if (syntax.decimals && (c == '.' || c == syntax.separator) && !parts.separated) {
            parts.separated = true;
            parts.whole = s.substr(0, i);
            parts.fraction = s.substr(i + 1);
        } else {
            return std::nullopt;
        }
    }
    // Refuses empty text, a lone sign and a lone separator.
    if (digits == 0) {
        return std::nullopt;
    }
    if (!parts.separated) {
        parts.whole = s;
    }
    return parts;
}

std::optional<long long> IntegerValue(const NumberParts& parts) {
    // The sign picks the limit: 9223372036854775808 fits only with a minus in front.
    const auto m = magnitudeOf(parts.whole, parts.hex ? 16 : 10, limitFor(parts.negative));
    if (!m) {
        return std::nullopt;
    }
    return signedValue(*m, parts.negative);
}

long long SaturatedInteger(const NumberParts& parts) {
    return IntegerValue(parts).value_or(parts.negative ? std::numeric_limits<long long>::min()
                                                       : std::numeric_limits<long long>::max());
}

std::optional<double> DecimalValue(const NumberParts& parts) {
    if (parts.hex) {
        return std::nullopt;
    }
    // from_chars never consults the locale, so the text is rebuilt in the one
    // form it reads, with '.' for whatever separator was written.
    std::string normalized;
    // The 3 spare characters are the minus, the "0" put in for an empty whole part, and the point.
    normalized.reserve(parts.whole.size() + parts.fraction.size() + 3);
    if (parts.negative) {
        normalized.push_back('-');
    }
    normalized += parts.whole.empty() ? std::string_view("0") : parts.whole;
    if (!parts.fraction.empty()) {
        normalized.push_back('.');
        normalized += parts.fraction;
    }
    double value = 0.0;
    const char* first = normalized.data();
    const char* last = first + normalized.size();
    // The fixed format takes no exponent. ",5" with a comma as separator arrives here as "0.5",
    // and "5." as "5".
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Too small to hold is still a number: it is as good as zero. Too
        // large is beyond every range a caller could accept.
        if (parts.whole.find_first_not_of('0') == std::string_view::npos) {
            return parts.negative ? -0.0 : 0.0;
        }
        return std::nullopt;
    }
    if (ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

Tenths TenthsOf(const NumberParts& parts) {
    Tenths out;
    const std::string_view fraction = parts.fraction;
    // Looks past the first decimal only: 12.70000001 gives 127 tenths and finer, 12.700 gives 127
    // and not finer.
    out.finer =
        fraction.size() > 1 && fraction.substr(1).find_first_not_of('0') != std::string_view::npos;
    const unsigned long long limit = limitFor(parts.negative);
    const unsigned firstDecimal = fraction.empty() ? 0u : static_cast<unsigned>(fraction[0] - '0');
    // The limit is lowered beforehand so that *whole * 10 + firstDecimal cannot pass it. For
    // positive numbers 922337203685477580.7 is the last that fits exactly; with .8 the whole part
    // is over its limit and the result is held at the maximum.
    const auto whole = magnitudeOf(parts.whole, 10, (limit - firstDecimal) / 10);
    const unsigned long long magnitude = whole ? *whole * 10 + firstDecimal : limit;
    out.tenths = signedValue(magnitude, parts.negative);
    return out;
}

std::optional<unsigned long long> HexDigitsValue(std::string_view digits, unsigned long long max) {
    if (!hexDigitsOnly(digits)) {
        return std::nullopt;
    }
    return magnitudeOf(digits, 16, max);
}

std::optional<long long> ReadInteger(std::string_view text, const NumberSyntax& syntax) {
    const auto parts = SplitNumber(text, syntax);
    return parts ? IntegerValue(*parts) : std::nullopt;
}

std::optional<double> ReadDecimal(std::string_view text, const NumberSyntax& syntax) {
    const auto parts = SplitNumber(text, syntax);
    return parts ? DecimalValue(*parts) : std::nullopt;
}

} // namespace tq80
