/*
 * Checks the conversions between typed text, numbers and the bytes of a Modbus RTU frame. On the
 * way out, number text is parsed, rounded and encoded as hex text, which is then split into bytes
 * and closed with a CRC; on the way back, two bytes become a number and then text. The functions
 * keep no state between calls, so nearly all tests are tables of input and expected result, with
 * std::nullopt or a missing value standing for refused input. One round trip joins the two
 * directions for the tenths values.
 */
#include "modbus/Codec.h"
#include "modbus/NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tq80 {
namespace {

ByteArray ascii(std::string_view s) {
    return ByteArray(s.begin(), s.end());
}

// --- CRC -------------------------------------------------------------------

TEST(GetCRC, KnownFramesAndCheckValue) {
    // The CRC is listed low byte first, the order it has on the wire. The text 123456789 is the
    // customary check input, and its CRC 4B37 therefore appears as 37, 4B. With no data the result
    // is the start value FFFF.
    struct Case {
        ByteArray data;
        std::uint8_t crcL, crcH;
    };
    const std::vector<Case> cases = {
        {{0x01, 0x03, 0x00, 0x28, 0x00, 0x01}, 0x04, 0x02},
        {{0x00, 0x03, 0x00, 0x28, 0x00, 0x08}, 0xC5, 0xD5},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xC5, 0xCD},
        {{0x01, 0x06, 0x00, 0x01, 0x00, 0x03}, 0x98, 0x0B},
        {ascii("123456789"), 0x37, 0x4B},
        {{}, 0xFF, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(GetHEXString(c.data));
        std::uint8_t l = 0, h = 0;
        GetCRC(c.data, static_cast<std::int16_t>(c.data.size()), l, h);
        EXPECT_EQ(l, c.crcL);
        EXPECT_EQ(h, c.crcH);
    }
}

// The count is signed and may disagree with the array. Above the size it is cut to the size, so
// 32767 gives the same CRC as 8 here; zero or less covers nothing and leaves the start value FFFF.
TEST(GetCRC, CountSelectsLeadingBytesAndIsClamped) {
    const ByteArray frame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0xAA, 0xBB};
    struct Case {
        std::int16_t nums;
        std::uint8_t crcL, crcH;
    };
    const std::vector<Case> cases = {
        {6, 0x04, 0x02},     // only the request bytes, not the trailing two
        {8, 0xBD, 0xD2},     // all of them
        {32767, 0xBD, 0xD2}, // clamped to the array
        {0, 0xFF, 0xFF},     // nothing covered: the start value
        {-5, 0xFF, 0xFF},    // a negative count covers nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nums);
        // Preset to values that no row expects, so a call that returned early without writing its
        // outputs would fail, also for the counts that cover nothing.
        std::uint8_t l = 0x11, h = 0x22;
        GetCRC(frame, c.nums, l, h);
        EXPECT_EQ(l, c.crcL);
        EXPECT_EQ(h, c.crcH);
    }
}

// The two outputs are elements of the input array itself. The count of 6 keeps them out of the
// sum, so writing the first cannot disturb the second; this lets a caller reserve two bytes and
// fill them in place.
TEST(GetCRC, WritesStraightIntoTheFramesLastTwoElements) {
    ByteArray frame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x00, 0x00};
    GetCRC(frame, 6, frame[6], frame[7]);
    EXPECT_EQ(frame, (ByteArray{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02}));
}

// The CRC is expected in the last two of the counted bytes, not of the array. With the extra AA, a
// count of 8 still finds 04 02 and passes, while 9 takes 02 AA for the CRC and fails. At least
// three bytes are needed: FF FF alone would otherwise pass as the right CRC of no data.
TEST(CheckCRC, Table) {
    const ByteArray good = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
    ByteArray trailing = good;
    trailing.push_back(0xAA);
    struct Case {
        const char* what;
        ByteArray data;
        std::int16_t nums;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"valid frame", good, 8, true},
        {"no bytes", {}, 0, false},
        {"one byte", {0xFF}, 1, false},
        {"FF FF is the CRC of nothing, still too short", {0xFF, 0xFF}, 2, false},
        {"swapped CRC bytes", {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x02, 0x04}, 8, false},
        {"corrupted data byte", {0x01, 0x03, 0x00, 0x29, 0x00, 0x01, 0x04, 0x02}, 8, false},
        {"count below the array ignores what follows", trailing, 8, true},
        {"count over the whole array with junk at the end", trailing, 9, false},
        {"count one short of the frame", good, 7, false},
        {"count beyond the array is clamped", good, 100, true},
        {"negative count", good, -1, false},
        {"smallest frame: one byte and its CRC", {0x01, 0x7E, 0x80}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckCRC(c.data, c.nums), c.ok);
    }
}

// --- Hex frame text --------------------------------------------------------

TEST(GetHEXString, Table) {
    // Two upper-case digits for each byte, with one space between bytes and none at the end. No
    // bytes give an empty text, which GetByteArrForHexString does not read back: it fails on empty
    // input.
    const std::vector<std::pair<ByteArray, std::string>> cases = {
        {{0x01, 0xAB, 0x0F}, "01 AB 0F"},
        {{0x0A}, "0A"},
        {{}, ""},
        {{0x00, 0xFF, 0x7e}, "00 FF 7E"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(GetHEXString(bytes), text);
    }
}

TEST(GetByteArrForHexString, Reads) {
    struct Case {
        std::string text, delimiter;
        ByteArray bytes;
    };
    // Spaces at the outer ends go before the split. Otherwise the first row, whose delimiter is
    // also a space, would begin and end with empty pieces and fail. A piece may have one digit,
    // and a delimiter may be longer than one character.
    const std::vector<Case> cases = {
        {"  01 03 00 28 00 01  ", " ", {0x01, 0x03, 0x00, 0x28, 0x00, 0x01}},
        {"Fb", " ", {0xFB}},
        {"fa FB 0a Ff", " ", {0xFA, 0xFB, 0x0A, 0xFF}},
        {"F", " ", {0x0F}},
        {"00FF", " ", {0xFF}}, // leading zeros do not count against the limit
        {"01, 02, 03", ", ", {0x01, 0x02, 0x03}},
        {"01XX02", "XX", {0x01, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" split at \"" + c.delimiter + "\"");
        const auto got = GetByteArrForHexString(c.text, c.delimiter);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.bytes);
    }
}

TEST(GetByteArrForHexString, FailsAsAWhole) {
    struct Case {
        std::string text, delimiter;
    };
    // One bad piece fails the whole text, so a caller never gets the bytes before it. The long
    // last row shows the other side of ignoring leading zeros: what counts is the value, and 100
    // hex is above FF however many zeros precede it.
    const std::vector<Case> cases = {
        {"", " "},
        {"    ", " "},
        {"01  03", " "}, // two delimiters in a row
        {"01 100", " "}, // piece above FF
        {"01 G1", " "},  // not hexadecimal
        {"0x01", " "},   // no prefixes
        {"01 -1", " "},  // no signs
        {"+1", " "},
        {"\t01", " "}, // only the space is trimmed
        {"01\n", " "},
        {"01,02,", ","}, // trailing delimiter gives an empty piece
        {",01", ","},
        {"01, 02,03", ", "}, // "02,03" is one piece, not hex
        {"01xx02", "XX"},    // the delimiter matches case-sensitively
        {"01 02", ""},       // an empty delimiter splits nothing
        {"000000000000000000000100", " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" split at \"" + c.delimiter + "\"");
        EXPECT_FALSE(GetByteArrForHexString(c.text, c.delimiter).has_value());
    }
}

TEST(GetByteArrForHexString, EveryByteRoundTrips) {
    ByteArray all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<std::uint8_t>(b));
    }
    const std::string text = GetHEXString(all);
    // Three characters for each byte less the missing last space: 256 * 3 - 1 = 767.
    EXPECT_EQ(text.size(), 256u * 3 - 1);
    const auto back = GetByteArrForHexString(text, " ");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

// The text goes through the same hex reading as above and the CRC follows, low byte first. For the
// single byte 01 the CRC is 807E, so the frame is 01 7E 80, the smallest that CheckCRC accepts.
// Text that cannot be read gives no frame at all, not a lone CRC.
TEST(FrameRequest, AppendsCrcLowByteFirst) {
    const std::vector<std::pair<std::string, ByteArray>> cases = {
        {"01 03 00 28 00 01", {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02}},
        {"00 03 00 28 00 08", {0x00, 0x03, 0x00, 0x28, 0x00, 0x08, 0xC5, 0xD5}},
        {"01", {0x01, 0x7E, 0x80}},
    };
    for (const auto& [text, frame] : cases) {
        SCOPED_TRACE(text);
        const auto got = FrameRequest(text);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, frame);
        EXPECT_TRUE(CheckCRC(*got, static_cast<std::int16_t>(got->size())));
    }
    for (const char* bad : {"", "01  03", "01 03 0G", "01 03 100"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(FrameRequest(bad).has_value());
    }
}

// --- Number text -----------------------------------------------------------

TEST(ParseNumber, Accepts) {
    struct Case {
        std::string text;
        char sep;
        double value;
    };
    // A point is accepted whatever the separator, but a comma only when it is the separator.
    // Digits may be missing on one side of it, though not on both. A fraction too small for a
    // double becomes 0 and is no error, and 400 leading zeros do not make 7 too large.
    const std::vector<Case> cases = {
        {"25.3", '.', 25.3},
        {"25,3", ',', 25.3},
        {"25.3", ',', 25.3},
        {" -1.5 ", '.', -1.5},
        {"+7", '.', 7.0},
        {"-0", '.', 0.0},
        {".5", '.', 0.5},
        {"5.", '.', 5.0},
        {"-,5", ',', -0.5},
        {"007", '.', 7.0},
        {"2147483648", '.', 2147483648.0},
        {"0." + std::string(400, '0') + "1", '.', 0.0}, // below the smallest double
        {" 5 ", '.', 5.0},
        {"  +,5", ',', 0.5},
        {std::string(400, '0') + "7", '.', 7.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" with '" + c.sep + "'");
        const auto got = ParseNumber(c.text, c.sep);
        ASSERT_TRUE(got.has_value());
        // This comparison treats -0 and 0 as equal, so the sign that \"-0\" may leave behind is
        // not tested.
        EXPECT_DOUBLE_EQ(*got, c.value);
    }
}

TEST(ParseNumber, Rejects) {
    struct Case {
        std::string text;
        char sep;
    };
    // Only one separator may appear, so \"1,2.3\" fails although a comma and a point would each be
    // allowed alone. Exponents, prefixes, grouping and the words inf and nan are refused, though
    // common library parsers take some of them. The digit written as an escape is a non-ASCII one.
    // A 1 with 400 zeros is beyond a double and is refused, not turned into infinity.
    const std::vector<Case> cases = {
        {"", '.'},       {"   ", '.'},
        {"-", '.'},      {".", '.'},
        {"+.", '.'},     {"1.2.3", '.'},
        {"1,2.3", ','},  {"25,3", '.'},
        {"1e3", '.'},    {"1E3", '.'},
        {"0x10", '.'},   {"1 000", '.'},
        {"1,000", '.'},  {"--1", '.'},
        {"+-1", '.'},    {"- 1", '.'},
        {"1-", '.'},     {"\t1", '.'},
        {"inf", '.'},    {"nan", '.'},
        {"12a", '.'},    {"1" + std::string(400, '0'), '.'},
        {"+-0", '.'},    {"0x+5", '.'},
        {"\u0661", '.'}, {"5 5", '.'},
        {"1,5", ';'},    {"1;5", '.'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" with '" + c.sep + "'");
        EXPECT_FALSE(ParseNumber(c.text, c.sep).has_value());
    }
}

// Each extra of a syntax is refused where it is not allowed, and the value
// is exact up to the ends of long long.
TEST(NumberText, WholeNumbersUnderEachSyntax) {
    // An option left out of the braces stays off, so this syntax takes bare ASCII digits only.
    constexpr NumberSyntax digits{};
    constexpr NumberSyntax signs{.plus = true, .minus = true};
    constexpr NumberSyntax withHex{.plus = true, .minus = true, .hex = true};
    constexpr NumberSyntax spaced{.spaces = true, .minus = true};
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    struct Case {
        std::string text;
        NumberSyntax syntax;
        std::optional<long long> value;
    };
    // The range is not symmetric: 9223372036854775808 is refused with a plus or no sign but is
    // exactly kMin with a minus, so the sign must be known before the limit is applied. In hex the
    // sign comes before the prefix: -0Xff is -255, while 0x+5 is refused.
    const std::vector<Case> cases = {
        {"0", digits, 0},
        {"042", digits, 42},
        {"-1", digits, std::nullopt},
        {"+1", digits, std::nullopt},
        {"-1", signs, -1},
        {"+1", signs, 1},
        {"-0", signs, 0},
        {"+-1", signs, std::nullopt},
        {"0x10", signs, std::nullopt},
        {"0x10", withHex, 16},
        {"-0Xff", withHex, -255},
        {"0x", withHex, std::nullopt},
        {"0x+5", withHex, std::nullopt},
        {"0x1.5", withHex, std::nullopt},
        {" -7 ", spaced, -7},
        {" -7 ", signs, std::nullopt},
        {"\t7", spaced, std::nullopt},
        {"   ", spaced, std::nullopt},
        {"1.5", signs, std::nullopt},
        {"\u0661", digits, std::nullopt},
        {"9223372036854775807", signs, kMax},
        {"9223372036854775808", signs, std::nullopt},
        {"-9223372036854775808", signs, kMin},
        {"-9223372036854775809", signs, std::nullopt},
        {"0x7FFFFFFFFFFFFFFF", withHex, kMax},
        {"0x8000000000000000", withHex, std::nullopt},
        {"-0x8000000000000000", withHex, kMin},
        {std::string(400, '0') + "9", digits, 9},
        {"1" + std::string(400, '0'), digits, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadInteger(c.text, c.syntax), c.value);
        // SplitNumber judges the form and not the size, so an oversized number still yields parts
        // although ReadInteger yields nothing. Text of the wrong form must yield no parts: \"1.5\"
        // under signs would otherwise be expected to saturate at kMax here.
        const auto parts = SplitNumber(c.text, c.syntax);
        if (parts) {
            // Too many digits are held at the end of the range, never wrapped.
            EXPECT_EQ(SaturatedInteger(*parts), c.value.value_or(parts->negative ? kMin : kMax));
        }
    }
    const std::string nines = "-" + std::string(30, '9');
    const auto big = SplitNumber(nines, signs);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(SaturatedInteger(*big), kMin);
}

TEST(NumberText, HexDigitsUpToALimit) {
    struct Case {
        std::string digits;
        unsigned long long max;
        std::optional<unsigned long long> value;
    };
    // The limit is inclusive and applies to the value, so 0000A passes under FF. The last two rows
    // use the largest limit there is: sixteen F digits just fit, and one digit more must be caught
    // as an overflow, since a wrapped value would pass any comparison with that limit.
    const std::vector<Case> cases = {
        {"fF", 0xFF, 0xFF},
        {"100", 0xFF, std::nullopt},
        {"0000A", 0xFF, 0x0A},
        {"9", 8, std::nullopt},
        {"0", 0, 0},
        {"1", 0, std::nullopt},
        {"", 0xFF, std::nullopt},
        {"0x1", 0xFF, std::nullopt},
        {"+1", 0xFF, std::nullopt},
        {"FFFFFFFFFFFFFFFF", ~0ULL, ~0ULL},
        {"10000000000000000", ~0ULL, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexDigitsValue(c.digits, c.max), c.value) << c.digits << " to " << c.max;
    }
}

TEST(NumberText, TenthsFromTheDigitsAsWritten) {
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    struct Case {
        std::string text;
        char sep;
        long long tenths;
        bool finer;
    };
    // Digits after the first decimal are cut off, not rounded: -12.85 gives -128. The finer flag
    // reports that something other than zeros was cut, so 12.70000001 sets it and 12.70000000 does
    // not. Working on the digits keeps 922337203685477580.7 exact at kMax, which a double could
    // not hold. Larger numbers stop at the end of the range on their own side.
    const std::vector<Case> cases = {
        {"12.7", '.', 127, false},
        {"12.70000001", '.', 127, true},
        {"12.70000000", '.', 127, false},
        {"-12.85", '.', -128, true},
        {"-0.05", '.', 0, true},
        {"5.", '.', 50, false},
        {",5", ',', 5, false},
        {"-1,25", ',', -12, true},
        {"007.3", '.', 73, false},
        {"922337203685477580.7", '.', kMax, false},
        {"1" + std::string(400, '0'), '.', kMax, false},
        {"-1" + std::string(400, '0') + ".5", '.', kMin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parts = SplitNumber(c.text, TypedNumber(c.sep));
        ASSERT_TRUE(parts.has_value());
        const Tenths t = TenthsOf(*parts);
        EXPECT_EQ(t.tenths, c.tenths);
        EXPECT_EQ(t.finer, c.finer);
    }
}

// --- Value encodings -------------------------------------------------------

struct EncodingCase {
    std::string text;
    char sep;
    // Empty when the text must be refused.
    std::optional<std::string> expected;
};

// Takes the encoder as a plain function pointer, so that one loop serves the encoders that turn
// number text into hex text. Each row brings its own separator.
void expectEncodings(std::optional<std::string> (*encode)(std::string_view, char),
                     const std::vector<EncodingCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" with '" + c.sep + "'");
        EXPECT_EQ(encode(c.text, c.sep), c.expected);
    }
}

// HexByteText also has a form taking an integer; this picks the one for text and gives it the
// signature expectEncodings wants.
std::optional<std::string> hexByteTextOfText(std::string_view t, char sep) {
    return HexByteText(t, sep);
}

// The number is rounded to a whole one, halves to even, then must fit 32 signed bits, and only its
// low byte is kept. So 300, which is 012C, gives 2C, and 255.5 rounds to 256 and gives 00. The
// range is checked after rounding: 2147483647.5 becomes 2147483648 and is refused.
TEST(HexByteText, OfNumberText) {
    expectEncodings(hexByteTextOfText, {
                                           {"1", '.', "01"},
                                           {"247", '.', "F7"},
                                           {"256", '.', "00"},
                                           {"300", '.', "2C"},
                                           {"-1", '.', "FF"},
                                           {" 17 ", '.', "11"},
                                           {"2.5", '.', "02"},
                                           {"3.5", '.', "04"},
                                           {"2,5", ',', "02"},
                                           {"-0.5", '.', "00"},
                                           {"-1.5", '.', "FE"},
                                           {"255.5", '.', "00"},
                                           {"2147483647", '.', "FF"},
                                           {"-2147483648", '.', "00"},
                                           {"", '.', std::nullopt},
                                           {"abc", '.', std::nullopt},
                                           {"1e2", '.', std::nullopt},
                                           {"2147483648", '.', std::nullopt},
                                           {"-2147483649", '.', std::nullopt},
                                           {"2147483647.5", '.', std::nullopt},
                                       });
}

// With an integer there is nothing to refuse: the low byte of its two's complement form is taken
// for any value. Hence -1 gives FF, and the smallest 64-bit value, whose only set bit is the top
// one, gives 00.
TEST(HexByteText, OfInteger) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "00"},
        {1, "01"},
        {247, "F7"},
        {256, "00"},
        {300, "2C"},
        {-1, "FF"},
        {-256, "00"},
        {std::numeric_limits<std::int64_t>::min(), "00"},
        {std::numeric_limits<std::int64_t>::max(), "FF"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(HexByteText(value), text) << value;
    }
}

TEST(TenthsEncoding, Table) {
    expectEncodings(TenthsEncoding, {
                                        {"25.3", '.', "00 FD"},
                                        {"25,3", ',', "00 FD"},
                                        {"-1.5", '.', "FF F1"},
                                        {"0.25", '.', "00 02"},
                                        {"0.75", '.', "00 08"},
                                        {"-0.1", '.', "FF FF"},
                                        {"-204.8", '.', "F8 00"},
                                        {"-3276.8", '.', "80 00"},
                                        {"3276.7", '.', "7F FF"},
                                        {"0", '.', "00 00"},
                                        {"3276.74", '.', "7F FF"},
                                        {"3276.8", '.', std::nullopt},
                                        {"-3276.9", '.', std::nullopt},
                                        {"99999999999999999999", '.', std::nullopt},
                                        {"", '.', std::nullopt},
                                        {"abc", '.', std::nullopt},
                                        {"1e1", '.', std::nullopt},
                                        {"25,3", '.', std::nullopt},
                                    });
}

// The high byte is the rounded number divided by 256 and the low byte the remainder, each cut to
// eight bits: 300 is 1 and 44, so 01 2C. Unlike TenthsEncoding it wraps, so 65536 gives 00 00, and
// only numbers beyond 32 signed bits are refused. Negative input is not two's complement: -1
// divides to 0 remainder -1 and gives 00 FF, the same bytes as 255.
TEST(WordEncoding, Table) {
    expectEncodings(WordEncoding, {
                                      {"300", '.', "01 2C"},
                                      {"65535", '.', "FF FF"},
                                      {"65536", '.', "00 00"},
                                      {"43000", '.', "A7 F8"},
                                      {"0", '.', "00 00"},
                                      {"0.5", '.', "00 00"},
                                      {"1.5", '.', "00 02"},
                                      {"299,5", ',', "01 2C"},
                                      // Truncating division, remainder with the sign of n.
                                      {"-1", '.', "00 FF"},
                                      {"-256", '.', "FF 00"},
                                      {"-257", '.', "FF FF"},
                                      {"2147483647", '.', "FF FF"},
                                      {"-2147483648", '.', "00 00"},
                                      {"2147483648", '.', std::nullopt},
                                      {"-2147483649", '.', std::nullopt},
                                      {"", '.', std::nullopt},
                                      {"12a", '.', std::nullopt},
                                      {"1,5", '.', std::nullopt},
                                  });
}

// --- Value decodings -------------------------------------------------------

TEST(ByteToInteger, Table) {
    struct Case {
        std::uint8_t a, b;
        float value;
    };
    // The first byte is the high one and the word is signed: FF F1 is 65521, less 65536 is -15. A
    // float holds every 16-bit integer exactly, so the results can be compared for equality.
    const std::vector<Case> cases = {
        {0xFF, 0xF1, -15.0f},   {0x80, 0x00, -32768.0f}, {0x7F, 0xFF, 32767.0f},
        {0xF8, 0x00, -2048.0f}, {0x00, 0x00, 0.0f},      {0x00, 0xFD, 253.0f},
        {0xFF, 0xFF, -1.0f},    {0x01, 0x2C, 300.0f},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, to show that the output is overwritten and not added
        // to.
        float n = 12345.0f;
        byte_to_Integer(n, c.a, c.b);
        EXPECT_EQ(n, c.value) << int(c.a) << " " << int(c.b);
    }
}

TEST(TenthsText, Table) {
    struct Case {
        std::int32_t tenths;
        char sep;
        std::string text;
    };
    // A zero tenth is dropped together with the separator, so 250 gives 25. The minus cannot come
    // from the whole part alone, because -5 / 10 is 0 and -0.5 would lose its sign. The smallest
    // 32-bit value is listed because its negation does not fit in 32 bits.
    const std::vector<Case> cases = {
        {250, '.', "25"},       {253, '.', "25.3"},
        {253, ',', "25,3"},     {-15, '.', "-1.5"},
        {-15, ',', "-1,5"},     {5, '.', "0.5"},
        {-5, '.', "-0.5"},      {0, '.', "0"},
        {10, '.', "1"},         {-10, '.', "-1"},
        {-2048, '.', "-204.8"}, {-32768, '.', "-3276.8"},
        {32767, '.', "3276.7"}, {std::numeric_limits<std::int32_t>::min(), '.', "-214748364.8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TenthsText(c.tenths, c.sep), c.text) << c.tenths;
    }
}

// The same two bytes as in byte_to_Integer but without a sign: 80 00 is 32768 here and -32768
// there. Which of the two to call depends on how the register is meant.
TEST(UnsignedWordText, Table) {
    EXPECT_EQ(UnsignedWordText(0x01, 0x2C), "300");
    EXPECT_EQ(UnsignedWordText(0xFF, 0xFF), "65535");
    EXPECT_EQ(UnsignedWordText(0x80, 0x00), "32768");
    EXPECT_EQ(UnsignedWordText(0x00, 0x00), "0");
}

// The window writes what it reads back: every tenths value must survive
// text -> encoding -> wire bytes -> decoding unchanged.
TEST(TenthsRoundTrip, EverySixteenBitValue) {
    // Both separators are tried, and the one used to write the text must also be used to read it.
    // For v = -15 the path is \"-1.5\", then \"FF F1\", then -15 again.
    for (const char sep : {'.', ','}) {
        for (std::int32_t v = -32768; v <= 32767; ++v) {
            const std::string text = TenthsText(v, sep);
            const auto encoded = TenthsEncoding(text, sep);
            ASSERT_TRUE(encoded.has_value()) << text;
            const auto bytes = GetByteArrForHexString(*encoded, " ");
            // The size is tested only once the value is known to exist, and both must hold before
            // the two elements are indexed below. The first failure ends the test, so a general
            // fault does not print tens of thousands of messages.
            ASSERT_TRUE(bytes.has_value() && bytes->size() == 2) << *encoded;
            float decoded = 0;
            byte_to_Integer(decoded, (*bytes)[0], (*bytes)[1]);
            ASSERT_EQ(decoded, static_cast<float>(v)) << text;
        }
    }
}

// --- Decimal lists ---------------------------------------------------------

TEST(InitArrLong, Reads) {
    using V = std::vector<std::int32_t>;
    // Each piece is read as a number with a decimal point, rounded with halves to even and held in
    // 32 signed bits. So 2.5 gives 2 and 3.5 gives 4. Spaces around a piece are accepted, and the
    // order of the list is kept.
    const std::vector<std::pair<std::string, V>> cases = {
        {"300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200",
         {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200}},
        {"9600", {9600}},
        {"2.5,3.5,-2.5,0.5", {2, 4, -2, 0}},
        {" 300 , 600", {300, 600}},
        {"2147483647,-2147483648", {2147483647, std::numeric_limits<std::int32_t>::min()}},
    };
    for (const auto& [text, values] : cases) {
        SCOPED_TRACE(text);
        const auto got = initArr_Long(text);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, values);
    }
}

TEST(InitArrLong, FailsAsAWhole) {
    // As with hex text, one bad piece loses the whole list, so a caller never works with a
    // shortened one. An empty piece counts as bad, also at either end, and so does a number one
    // past the 32-bit range.
    for (const char* bad : {"", "300,,600", "300,", ",300", "300;600", "300,abc", "2147483648",
                            "9600,-2147483649", "1e3", "300 600", "3.0.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(initArr_Long(bad).has_value());
    }
}

} // namespace
} // namespace tq80

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    // Only an exact half looks at its neighbours: 2.5 goes down to 2 and 37.5 up to 38, both even.
    // Anything else goes to the nearest whole number, so 9.375 gives 9 and 18.75 gives 19. The
    // number encodings above rely on this same rule.
    const std::pair<double, double> cases[] = {
        {0.5, 0.0},   {1.5, 2.0},    {2.5, 2.0},   {-0.5, 0.0}, {-1.5, -2.0},
        {37.5, 38.0}, {18.75, 19.0}, {9.375, 9.0}, {0.49, 0.0}, {1706.67, 1707.0},
    };
    for (auto [x, rounded] : cases) {
        EXPECT_EQ(tq80::RoundHalfEven(x), rounded) << x;
    }
}

TEST(AppendCRC, AppendsTheCrcLowByteFirst) {
    EXPECT_EQ(tq80::AppendCRC({0x01, 0x03, 0x00, 0x28, 0x00, 0x01}),
              (tq80::ByteArray{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02}));
    // Empty input is not refused and gives just the start value FFFF. CheckCRC rejects that result
    // as too short, so it is not a usable frame.
    EXPECT_EQ(tq80::AppendCRC({}), (tq80::ByteArray{0xFF, 0xFF}));
}
