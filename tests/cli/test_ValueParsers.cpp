/*
 * Table tests for the parsers that turn option text into values and for the helpers that put
 * choices and rates into words. Good and bad texts stand side by side in each table, and bad text
 * is answered with an empty optional. HostPort gets a printer so that a failed row shows its
 * fields.
 */
#include "cli/ValueParsers.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::cli {

// googletest finds this through HostPort's namespace, so it has to stay outside the unnamed
// namespace below; there the lookup would miss it and fall back to the default printing.
void PrintTo(const HostPort& a, std::ostream* os) {
    *os << "{\"" << a.host << "\", " << a.port << "}";
}

namespace {

TEST(ValueParsers, HostPort) {
    // 65535 and 65536 stand on either side of the largest port. 70000 would pass as 4464 if it
    // were cut to 16 bits before the range check.
    const std::vector<std::pair<std::string, std::optional<HostPort>>> rows = {
        {"127.0.0.1:1502", HostPort{"127.0.0.1", 1502}},
        {"[::1]:0", HostPort{"::1", 0}},
        {"localhost:502", HostPort{"localhost", 502}},
        {"h:65535", HostPort{"h", 65535}},
        // Leading zeros are digits still; a port may not even carry a '+'.
        {"h:0502", HostPort{"h", 502}},
        {"h:+502", std::nullopt},
        {"h:+5", std::nullopt},
        {"h:-1", std::nullopt},
        {"h:70000", std::nullopt},
        {"h:65536", std::nullopt},
        {"h:", std::nullopt},
        {"h: 5", std::nullopt},
        {"", std::nullopt},
        {":502", std::nullopt},
        {"host", std::nullopt},
        // An IPv6 address without brackets leaves the port in doubt.
        {"::1:502", std::nullopt},
        {"[::1]", std::nullopt},
        {"[]:502", std::nullopt},
        {"[::1]502", std::nullopt},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseHostPort(text), expected);
    }
}

TEST(ValueParsers, WholeNumbers) {
    // The last row is one above the largest long long: it is refused, where parseInteger of the
    // ctl tests gives the nearest limit instead.
    const std::vector<std::pair<std::string, std::optional<long long>>> rows = {
        {"5", 5},
        {"+5", 5},
        {"-5", -5},
        {"007", 7},
        {"-0", 0},
        {"+-0", std::nullopt},
        {"0x5", std::nullopt},
        {" 5", std::nullopt},
        {"5.0", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseWholeNumber(text), expected);
    }
}

TEST(ValueParsers, Choices) {
    // One, two and three entries cover each form of the wording: no joiner, "or" alone, and commas
    // before the last "or".
    constexpr std::array<std::string_view, 1> one = {"on"};
    constexpr std::array<std::string_view, 2> two = {"mbap", "rtu"};
    constexpr std::array<std::string_view, 3> three = {"none", "odd", "even"};
    EXPECT_EQ(choicesSyntax(one), "on");
    EXPECT_EQ(choicesInWords(one), "on");
    EXPECT_EQ(choicesSyntax(two), "mbap|rtu");
    EXPECT_EQ(choicesInWords(two), "mbap or rtu");
    EXPECT_EQ(choicesSyntax(three), "none|odd|even");
    EXPECT_EQ(choicesInWords(three), "none, odd or even");

    // The answer is the index into the array, so reordering the choices changes what each word
    // means to the caller.
    EXPECT_EQ(choiceOf("none", three), 0u);
    EXPECT_EQ(choiceOf("even", three), 2u);
    // Exactly as written: no case folding, no prefix, no spaces.
    for (const std::string_view text : {"EVEN", "ev", "even ", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(choiceOf(text, three), std::nullopt);
    }
    // Ignoring case: any mix of capitals, still the whole word.
    EXPECT_EQ(choiceOf("EVEN", three, LetterCase::Ignored), 2u);
    EXPECT_EQ(choiceOf("oDd", three, LetterCase::Ignored), 1u);
    for (const std::string_view text : {"ev", "EVENS", "even ", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(choiceOf(text, three, LetterCase::Ignored), std::nullopt);
    }
}

TEST(ValueParsers, RateWords) {
    const std::vector<std::int32_t> rates = {1200, 9600, 115200};
    const std::vector<std::string> words = rateWords(rates);
    EXPECT_EQ(words, (std::vector<std::string>{"1200", "9600", "115200"}));
    EXPECT_EQ(joinedWords(words), "1200 9600 115200");
    EXPECT_EQ(joinedWords(words, ", "), "1200, 9600, 115200");
    // No words give no text, not a stray separator.
    EXPECT_EQ(joinedWords(std::vector<std::string>{}), "");
}

} // namespace
} // namespace tq80::cli
