// Every codec routine that reads text, on arbitrary text, checked against
// reference implementations written another way: a table-driven CRC, strtod
// in the C locale for numbers, nearbyint for the rounding, strtoul for hex,
// strtoll for whole numbers.
//
// Input: [separator choice] [separator] [CRC count, 2 bytes] [delimiter
// length] [delimiter] [int32 for the decodings] text...

#include "fuzz/Harness.h"
#include "fuzz/Input.h"
#include "modbus/Codec.h"
#include "modbus/NumberText.h"

#include <array>
#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::fuzz {

namespace {

// Quotes arbitrary bytes for a failure message: printable ASCII stays, the rest, quotes and
// backslashes included, becomes \x and two digits, so a line feed shows as \x0A.
std::string show(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
            out.push_back(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0x0F]);
        }
    }
    return out + "\"";
}

// --- CRC-16/MODBUS by table --------------------------------------------------

const std::array<std::uint16_t, 256>& crcTable() {
    // Built once, on first use. Each entry is its index after eight shifts through the reflected
    // polynomial 0xA001; entry 1 ends as 0xC0C1.
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
            }
            t[i] = static_cast<std::uint16_t>(c);
        }
        return t;
    }();
    return table;
}

// The caller must keep count within data.size(). A count of 0 returns the start value 0xFFFF.
std::uint16_t tableCrc(const ByteArray& data, std::size_t count) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ crcTable()[(crc ^ data[i]) & 0xFF]);
    }
    return crc;
}

// --- hex frame text ----------------------------------------------------------

std::optional<ByteArray> referenceHex(std::string_view text, std::string_view delimiter) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && text[first] == ' ') {
        ++first;
    }
    while (last > first && text[last - 1] == ' ') {
        --last;
    }
    // An empty delimiter would match at every position without moving i on, and the split below
    // would never end.
    if (first == last || delimiter.empty()) {
        return std::nullopt;
    }
    const std::string body(text.substr(first, last - first));
    // Starts with one open piece, so text without a delimiter is a single byte. A leading,
    // trailing or doubled delimiter leaves an empty piece, which is refused below.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < body.size();) {
        if (body.compare(i, delimiter.size(), delimiter) == 0) {
            pieces.emplace_back();
            i += delimiter.size();
        } else {
            pieces.back().push_back(body[i]);
            ++i;
        }
    }
    ByteArray bytes;
    for (const std::string& piece : pieces) {
        if (piece.empty()) {
            return std::nullopt;
        }
        // Checked before strtoul, which would itself accept leading white space, a sign or a 0x
        // prefix.
        for (const char c : piece) {
            const bool hex =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex) {
                return std::nullopt;
            }
        }
        errno = 0;
        const unsigned long v = std::strtoul(piece.c_str(), nullptr, 16);
        // The limit is on the value, not the length: "0001" is 1, while "100" is 256 and refused.
        if (errno == ERANGE || v > 0xFF) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

bool isHexFrameText(const std::string& s, std::size_t count) {
    // Two digits a byte and one space between bytes: 2 bytes take 5 characters, with the space at
    // index 2. Zero is handled apart because 3 * 0 - 1 would wrap around.
    if (s.size() != (count == 0 ? 0 : 3 * count - 1)) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool ok = i % 3 == 2 ? c == ' ' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Both readers must agree on accepting the text and then on its bytes; the bytes must also survive
// being written as hex text and read again.
void checkHex(std::string_view text, std::string_view delimiter) {
    const auto got = GetByteArrForHexString(text, delimiter);
    const auto want = referenceHex(text, delimiter);
    FUZZ_CHECK(got.has_value() == want.has_value(), "GetByteArrForHexString(" + show(text) + ", " +
                                                        show(delimiter) + ") " +
                                                        (got ? "accepted" : "refused") + " it");
    if (!got) {
        return;
    }
    FUZZ_CHECK(*got == *want, "GetByteArrForHexString(" + show(text) + ") read other bytes");
    const std::string hex = GetHEXString(*got);
    FUZZ_CHECK(isHexFrameText(hex, got->size()), "GetHEXString gave " + show(hex));
    // Read back with a space whatever delimiter the text had, since that is what GetHEXString puts
    // between bytes.
    FUZZ_CHECK(GetByteArrForHexString(hex, " ") == got, "hex text does not read back: " + hex);
}

// Checks a framed request piece by piece: request bytes unchanged, CRC behind them with the low
// byte first, CheckCRC content, and no longer content once one bit is flipped.
void checkFraming(std::string_view text, std::uint16_t pick) {
    const auto frame = FrameRequest(text);
    const auto bytes = referenceHex(text, " ");
    const bool fits = bytes && bytes->size() <= 32767;
    FUZZ_CHECK(frame.has_value() == fits, "FrameRequest(" + show(text) + ")");
    if (!frame) {
        return;
    }
    const std::size_t n = bytes->size();
    FUZZ_CHECK(frame->size() == n + 2 && std::equal(bytes->begin(), bytes->end(), frame->begin()),
               "FrameRequest changed the request bytes");
    const std::uint16_t crc = tableCrc(*frame, n);
    FUZZ_CHECK((*frame)[n] == (crc & 0xFF) && (*frame)[n + 1] == (crc >> 8),
               "FrameRequest appended a wrong CRC");
    const auto size = static_cast<std::int16_t>(frame->size());
    FUZZ_CHECK(CheckCRC(*frame, size), "a framed request fails its own CRC check");
    // CRC-16 catches every single-bit error.
    ByteArray flipped = *frame;
    // The remainder picks the byte and the top three bits of pick the bit: 0xA003 on a 10-byte
    // frame flips bit 5 of byte 3. The frame is never empty here, as an accepted request has at
    // least one byte.
    flipped[pick % flipped.size()] ^= static_cast<std::uint8_t>(1u << (pick >> 13));
    FUZZ_CHECK(!CheckCRC(flipped, size), "a one-bit error passed the CRC check");
}

void checkCrc(const ByteArray& raw, std::int16_t nums) {
    // A count of zero or less covers nothing, and one beyond the data covers all of it.
    const std::size_t covered =
        nums <= 0 ? 0 : std::min(static_cast<std::size_t>(nums), raw.size());
    // Preset so that an output GetCRC fails to write shows up as a mismatch, unless the CRC
    // happens to hold that very byte.
    std::uint8_t low = 0x5A;
    std::uint8_t high = 0xA5;
    GetCRC(raw, nums, low, high);
    const std::uint16_t crc = tableCrc(raw, covered);
    FUZZ_CHECK(low == (crc & 0xFF) && high == (crc >> 8), "GetCRC differs from the table CRC");
    bool want = false;
    // The CRC is looked for at the end of the covered bytes, not of raw: with a count of 8 on 20
    // bytes, bytes 0 to 5 are summed and compared with bytes 6 and 7.
    if (covered >= 3) {
        const std::uint16_t c = tableCrc(raw, covered - 2);
        want = raw[covered - 2] == (c & 0xFF) && raw[covered - 1] == (c >> 8);
    }
    FUZZ_CHECK(CheckCRC(raw, nums) == want, "CheckCRC with count " + std::to_string(nums));

    if (raw.size() <= 32767) {
        const ByteArray framed = AppendCRC(raw);
        const std::uint16_t all = tableCrc(raw, raw.size());
        FUZZ_CHECK(framed.size() == raw.size() + 2 &&
                       std::equal(raw.begin(), raw.end(), framed.begin()) &&
                       framed[raw.size()] == (all & 0xFF) && framed[raw.size() + 1] == (all >> 8),
                   "AppendCRC");
        // Fewer than three bytes are never a frame, even FF FF, the CRC of nothing.
        FUZZ_CHECK(CheckCRC(framed, static_cast<std::int16_t>(framed.size())) == !raw.empty(),
                   "a frame with its CRC appended fails the check");
    }
}

// --- numbers -----------------------------------------------------------------

locale_t cLocale() {
    // Created once and kept for the life of the process. strtod_l with it reads '.' as the decimal
    // point whatever locale the process has set.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// value counts only when ok is set. underflow marks a result too small for a normal double, where
// checkNumbers also accepts zero from ParseNumber.
struct ReferenceNumber {
    bool ok = false;
    double value = 0.0;
    bool underflow = false;
};

// Spaces around, a sign, digits with at most one separator ('.' or the
// locale's), at least one digit; read by strtod.
ReferenceNumber referenceNumber(std::string_view text, char separator) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && text[first] == ' ') {
        ++first;
    }
    while (last > first && text[last - 1] == ' ') {
        --last;
    }
    std::string s(text.substr(first, last - first));
    std::string normalized;
    std::size_t i = 0;
    // The sign must touch what follows: in "- 5" the space reaches the loop below and refuses the
    // text.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        normalized.push_back(s[i]);
        ++i;
    }
    bool separatorSeen = false;
    bool digit = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            normalized.push_back(c);
            digit = true;
        } else if ((c == separator || c == '.') && !separatorSeen) {
            // Either spelling becomes the '.' that the C locale reads, and both share one
            // allowance: with ',' as separator "1,5" is 1.5, but "1.2,3" is refused.
            separatorSeen = true;
            normalized.push_back('.');
        } else {
            return {};
        }
    }
    // Refuses an empty text, a lone sign and a lone separator; "5." and ".5" pass.
    if (!digit) {
        return {};
    }
    errno = 0;
    const double v = strtod_l(normalized.c_str(), nullptr, cLocale());
    // A number too large for a double counts as no number at all.
    if (std::isinf(v)) {
        return {};
    }
    // Tiny results are recognised by their size as well, so the flag does not depend on errno
    // alone.
    return {true, v, errno == ERANGE || (v != 0.0 && std::fabs(v) < DBL_MIN)};
}

std::optional<std::int32_t> referenceRound(double x) {
    const double r = std::nearbyint(x);
    // The range is tested after rounding, and in negated form so that NaN is refused too. Halves
    // go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(r);
}

std::string hexByte(std::uint8_t b) {
    return GetHEXString(ByteArray{b});
}

// Compares ParseNumber with the strtod reading first. The three encodings are then judged from the
// parsed value *x, so they are checked for rounding, range and byte order only.
void checkNumbers(std::string_view text, char separator) {
    const auto x = ParseNumber(text, separator);
    const ReferenceNumber want = referenceNumber(text, separator);
    FUZZ_CHECK(x.has_value() == want.ok, "ParseNumber(" + show(text) + ", " +
                                             show(std::string_view(&separator, 1)) + ") " +
                                             (x ? "accepted" : "refused") + " it");
    const auto hexText = HexByteText(text, separator);
    const auto tenths = TenthsEncoding(text, separator);
    const auto word = WordEncoding(text, separator);
    if (!x) {
        // The encodings must refuse whatever ParseNumber refuses; without a value there is nothing
        // more to compare.
        FUZZ_CHECK(!hexText && !tenths && !word, "an encoding accepted a non-number");
        return;
    }
    FUZZ_CHECK(*x == want.value || (want.underflow && *x == 0.0),
               "ParseNumber(" + show(text) + ") gave " + std::to_string(*x));

    const auto n = referenceRound(*x);
    FUZZ_CHECK(hexText.has_value() == n.has_value(), "HexByteText(" + show(text) + ")");
    if (n) {
        // Only the low eight bits are kept: 300 gives 2C and -1 gives FF.
        FUZZ_CHECK(*hexText == hexByte(static_cast<std::uint8_t>(*n)),
                   "HexByteText(" + show(text) + ") gave " + *hexText);
        // Division truncates toward zero, so this is not two's complement for negative numbers: -1
        // has quotient 0 and remainder -1, hence 00 FF.
        FUZZ_CHECK(*word == hexByte(static_cast<std::uint8_t>(*n / 256)) + " " +
                                hexByte(static_cast<std::uint8_t>(*n % 256)),
                   "WordEncoding(" + show(text) + ") gave " + *word);
    }
    FUZZ_CHECK(word.has_value() == n.has_value(), "WordEncoding(" + show(text) + ")");

    const double v = std::nearbyint(*x * 10.0);
    // Tested on the rounded tenths: 3276.74 becomes 32767 and fits, 3276.75 becomes 32768 and does
    // not.
    const bool fits = v >= -32768.0 && v <= 32767.0;
    FUZZ_CHECK(tenths.has_value() == fits, "TenthsEncoding(" + show(text) + ")");
    if (fits) {
        // Goes through int32 because converting a negative double straight to an unsigned type is
        // undefined. Here negatives are two's complement: -0.1 is -1 tenth, FF FF.
        const auto w = static_cast<std::uint16_t>(static_cast<std::int32_t>(v));
        FUZZ_CHECK(*tenths == hexByte(static_cast<std::uint8_t>(w >> 8)) + " " +
                                  hexByte(static_cast<std::uint8_t>(w & 0xFF)),
                   "TenthsEncoding(" + show(text) + ") gave " + *tenths);
        // What the window shows of a value reads back as the same value,
        // unless the separator is a digit and so cannot separate.
        if (separator < '0' || separator > '9') {
            const std::string shown = TenthsText(static_cast<std::int32_t>(v), separator);
            FUZZ_CHECK(TenthsEncoding(shown, separator) == tenths,
                       "tenths text " + show(shown) + " does not read back");
        }
    }
}

// The syntax's extras checked by hand, the value by strtoll, which holds a
// value too large at the ends of long long and says so in errno.
void checkIntegers(std::string_view text, std::uint8_t choice) {
    // Uses bits 2 to 5 of choice; bits 0 and 1 pick the separator in CodecText. A choice of 0x24
    // allows spaces and hex, but no sign.
    const NumberSyntax syntax{.spaces = (choice & 4) != 0,
                              .plus = (choice & 8) != 0,
                              .minus = (choice & 16) != 0,
                              .hex = (choice & 32) != 0};
    std::string_view s = text;
    if (syntax.spaces) {
        while (!s.empty() && s.front() == ' ') {
            s.remove_prefix(1);
        }
        while (!s.empty() && s.back() == ' ') {
            s.remove_suffix(1);
        }
    }
    std::string normalized;
    // At most one sign is taken, and it comes before any hex prefix: "-0x1F" is normalized to
    // "-1F" and read in base 16 as -31.
    if (!s.empty() && ((s.front() == '+' && syntax.plus) || (s.front() == '-' && syntax.minus))) {
        normalized.push_back(s.front());
        s.remove_prefix(1);
    }
    int base = 10;
    if (syntax.hex && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    const char* digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    // A sign or a prefix with nothing behind it, such as "+" or "0x", leaves s empty and is
    // refused.
    const bool ok = !s.empty() && s.find_first_not_of(digits) == std::string_view::npos;
    const auto parts = SplitNumber(text, syntax);
    FUZZ_CHECK(parts.has_value() == ok, "SplitNumber(" + show(text) + ") " +
                                            (parts ? "accepted" : "refused") + " a whole number");
    if (!ok || !parts) {
        return;
    }
    normalized += s;
    errno = 0;
    const long long want = std::strtoll(normalized.c_str(), nullptr, base);
    const bool range = errno == ERANGE;
    FUZZ_CHECK(SaturatedInteger(*parts) == want, "SaturatedInteger(" + show(text) + ") gave " +
                                                     std::to_string(SaturatedInteger(*parts)));
    // 9223372036854775807 must have a value and 9223372036854775808 must not, although both
    // saturate to the same number.
    FUZZ_CHECK(IntegerValue(*parts).has_value() == !range, "IntegerValue(" + show(text) + ")");
}

// One bad piece refuses the whole list, so an empty text or a trailing comma, which leaves an
// empty last piece, gives no list.
void checkList(std::string_view text) {
    const auto got = initArr_Long(text);
    std::optional<std::vector<std::int32_t>> want = std::vector<std::int32_t>{};
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For the last piece comma is npos, and the huge length that results makes substr run to
        // the end of the text.
        const std::string_view piece = text.substr(start, comma - start);
        const auto x = ParseNumber(piece, '.');
        // Leans on ParseNumber, which checkNumbers compares with strtod; what is tested here is
        // the splitting and the rounding, "2.5" giving 2.
        const auto n = x ? referenceRound(*x) : std::nullopt;
        if (!n) {
            want.reset();
            break;
        }
        want->push_back(*n);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    FUZZ_CHECK(got == want, "initArr_Long(" + show(text) + ")");
}

void checkDecodings(std::uint32_t raw) {
    const auto high = static_cast<std::uint8_t>(raw >> 8);
    const auto low = static_cast<std::uint8_t>(raw);
    // A fraction that no 16-bit integer equals, so an output left unwritten is noticed.
    float value = 0.5f;
    byte_to_Integer(value, high, low);
    // The same two bytes are read as signed here and as unsigned below: FF FE is -2, then 65534.
    FUZZ_CHECK(value == static_cast<float>(static_cast<std::int16_t>(raw & 0xFFFF)),
               "byte_to_Integer " + std::to_string(raw & 0xFFFF));
    FUZZ_CHECK(UnsignedWordText(high, low) == std::to_string(raw & 0xFFFF), "UnsignedWordText");

    // All 32 bits are taken as tenths, so the text is tried far beyond the range of one register.
    const auto tenths = static_cast<std::int32_t>(raw);
    const std::string text = TenthsText(tenths, '.');
    // Shortest form: a minus sign, a whole part without leading zeros, and a
    // tenth only when it is not zero.
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const std::size_t point = text.find('.');
    // Without a point the length runs past the end and the whole rest is taken. For -5 tenths the
    // text is "-0.5" and this is "0"; for -10 it is "-1" and this is "1".
    const std::string_view whole = std::string_view(text).substr(i, point - i);
    bool formed = !whole.empty() && (whole == "0" || whole.front() != '0') &&
                  whole.find_first_not_of("0123456789") == std::string_view::npos;
    if (point != std::string::npos) {
        formed =
            formed && point + 2 == text.size() && text[point + 1] >= '1' && text[point + 1] <= '9';
    }
    // Zero must carry no sign, so "-0" fails here.
    formed = formed && (tenths < 0) == text.starts_with('-');
    FUZZ_CHECK(formed, "TenthsText(" + std::to_string(tenths) + ") gave " + text);
    const double back = strtod_l(text.c_str(), nullptr, cLocale());
    // Rounded because most tenths have no exact double.
    FUZZ_CHECK(std::nearbyint(back * 10.0) == static_cast<double>(tenths),
               "TenthsText(" + std::to_string(tenths) + ") reads back as another value");
}

} // namespace

// Cuts the fixed fields off the front in the documented order and gives the rest to the checks as
// text. Changing the order or size of a field changes what stored inputs mean.
void CodecText(const std::uint8_t* data, std::size_t size) {
    // nearbyint is the reference for halves to even only in this mode.
    std::fesetround(FE_TONEAREST);
    Input in(data, size);
    const std::uint8_t choice = in.byte();
    const char given = static_cast<char>(in.byte());
    // The low two bits choose '.', ',' or, for 2 and 3, the given byte as it is, which may even be
    // a digit or a space.
    const char separator = (choice & 3) == 0 ? '.' : (choice & 3) == 1 ? ',' : given;
    const std::uint16_t count = in.u16();
    // Zero to three bytes; with zero the empty delimiter, which must be refused, is tried too.
    const std::string_view delimiter = in.take(in.byte() % 4);
    const std::uint32_t raw = in.u32();
    const std::string_view text = in.rest();

    checkHex(text, " ");
    checkHex(text, delimiter);
    checkFraming(text, count);
    // Counts from 0x8000 up turn negative here, 0xFFFF into -1, which covers no bytes.
    // checkFraming uses the same number to choose the bit it flips.
    checkCrc(ByteArray(text.begin(), text.end()), static_cast<std::int16_t>(count));
    checkNumbers(text, separator);
    checkIntegers(text, choice);
    checkList(text);
    checkDecodings(raw);
}

} // namespace tq80::fuzz
