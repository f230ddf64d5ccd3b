#include "modbus/Codec.h"

#include "modbus/ExactRounding.h"
#include "modbus/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace tq80 {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendHexByte(std::string& out, std::uint8_t b) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
}

// A caller that passes a count larger than its array must not make us read
// past the end; a count of zero or less covers nothing.
std::size_t coveredCount(const ByteArray& data, std::int16_t nums) {
    if (nums <= 0) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(nums), data.size());
}

std::string_view trimSpaces(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

std::optional<std::uint8_t> parseHexPiece(std::string_view piece) {
    const auto value = HexDigitsValue(piece, 0xFF);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

std::optional<std::int32_t> roundToInt32(double x) {
    const double r = RoundHalfEven(x);
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    if (!(r >= lo && r <= hi)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(r);
}

std::optional<std::int32_t> parseRounded(std::string_view text, char decimalSeparator) {
    const auto x = ParseNumber(text, decimalSeparator);
    if (!x) {
        return std::nullopt;
    }
    return roundToInt32(*x);
}

std::string hexPair(std::uint8_t high, std::uint8_t low) {
    std::string out;
    out.reserve(5);
    appendHexByte(out, high);
    out.push_back(' ');
    appendHexByte(out, low);
    return out;
}

} // namespace

void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH) {
    std::int32_t crc = 0xFFFF;
    const std::size_t count = coveredCount(Data, Nums);
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= Data[i];
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 1) {
                crc = (crc >> 1) ^ 0xA001;
            } else {
                crc >>= 1;
            }
        }
    }
    // Written last: the caller may point crcL and crcH into Data itself.
    crcL = static_cast<std::uint8_t>(crc % 256);
    crcH = static_cast<std::uint8_t>(crc / 256);
}

bool CheckCRC(const ByteArray& Data, std::int16_t Nums) {
    const std::size_t count = coveredCount(Data, Nums);
    if (count < 3) {
        return false;
    }
    std::uint8_t crcL = 0;
    std::uint8_t crcH = 0;
    GetCRC(Data, static_cast<std::int16_t>(count - 2), crcL, crcH);
    return crcL == Data[count - 2] && crcH == Data[count - 1];
}

std::string GetHEXString(const ByteArray& bData) {
    try {
        std::string out;
        out.reserve(bData.size() * 3);
        for (std::size_t i = 0; i < bData.size(); ++i) {
            if (i > 0) {
                out.push_back(' ');
            }
            appendHexByte(out, bData[i]);
        }
        return out;
    } catch (const std::bad_alloc&) {
        // The monitor would rather show nothing than half a frame.
        return {};
    }
}

std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                std::string_view Delimiter) {
    const std::string_view text = trimSpaces(inHexString);
    // An empty delimiter cannot split anything; taking the whole text as one
    // piece would hide the caller's mistake.
    if (text.empty() || Delimiter.empty()) {
        return std::nullopt;
    }
    ByteArray bytes;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(Delimiter, start);
        const std::string_view piece =
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        const auto b = parseHexPiece(piece);
        if (!b) {
            return std::nullopt;
        }
        bytes.push_back(*b);
        if (at == std::string_view::npos) {
            break;
        }
        start = at + Delimiter.size();
    }
    return bytes;
}

void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    std::int32_t t = a * 256 + B;
    if (t > 32767) {
        t -= 65536;
    }
    Nums = static_cast<float>(t);
}

std::optional<std::vector<std::int32_t>> initArr_Long(std::string_view sArr) {
    std::vector<std::int32_t> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = sArr.find(',', start);
        const std::string_view piece =
            sArr.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        // The comma separates the list, so only '.' can separate decimals here.
        const auto n = parseRounded(piece, '.');
        if (!n) {
            return std::nullopt;
        }
        values.push_back(*n);
        if (at == std::string_view::npos) {
            break;
        }
        start = at + 1;
    }
    return values;
}

ByteArray AppendCRC(ByteArray frame) {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    // The CRC routine counts in 16 bits; Modbus frames are at most 256 bytes.
    const std::size_t covered = std::min<std::size_t>(
        frame.size(), static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()));
    GetCRC(frame, static_cast<std::int16_t>(covered), lo, hi);
    frame.push_back(lo);
    frame.push_back(hi);
    return frame;
}

std::optional<ByteArray> FrameRequest(std::string_view requestText) {
    auto frame = GetByteArrForHexString(requestText, " ");
    if (!frame) {
        return std::nullopt;
    }
    const std::size_t n = frame->size();
    // The CRC routine counts in 16 bits; a longer text is no Modbus frame.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
        return std::nullopt;
    }
    frame->resize(n + 2);
    GetCRC(*frame, static_cast<std::int16_t>(n), (*frame)[n], (*frame)[n + 1]);
    return frame;
}

std::optional<std::string> HexByteText(std::string_view numberText, char decimalSeparator) {
    const auto n = parseRounded(numberText, decimalSeparator);
    if (!n) {
        return std::nullopt;
    }
    return HexByteText(*n);
}

std::string HexByteText(std::int64_t value) {
    std::string out;
    // Conversion to an unsigned type keeps the low bits of the two's complement.
    appendHexByte(out, static_cast<std::uint8_t>(value));
    return out;
}

std::optional<std::string> TenthsEncoding(std::string_view numberText, char decimalSeparator) {
    const auto x = ParseNumber(numberText, decimalSeparator);
    if (!x) {
        return std::nullopt;
    }
    const double v = RoundHalfEven(*x * 10.0);
    if (!(v >= -32768.0 && v <= 32767.0)) {
        return std::nullopt;
    }
    const auto word = static_cast<std::uint16_t>(static_cast<std::int32_t>(v));
    return hexPair(static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF));
}

std::optional<std::string> WordEncoding(std::string_view numberText, char decimalSeparator) {
    const auto n = parseRounded(numberText, decimalSeparator);
    if (!n) {
        return std::nullopt;
    }
    // Division truncates toward zero and the remainder takes the sign of n;
    // for 0..65535 that gives the word's two bytes, high byte first.
    return hexPair(static_cast<std::uint8_t>(*n / 256), static_cast<std::uint8_t>(*n % 256));
}

std::string TenthsText(std::int32_t tenths, char decimalSeparator) {
    // Integer arithmetic throughout: printing v / 10.0 could show 25.299999.
    const std::int64_t v = tenths;
    const std::int64_t magnitude = v < 0 ? -v : v;
    std::string out;
    if (v < 0) {
        out.push_back('-');
    }
    out += std::to_string(magnitude / 10);
    const auto fraction = static_cast<char>('0' + magnitude % 10);
    if (fraction != '0') {
        out.push_back(decimalSeparator);
        out.push_back(fraction);
    }
    return out;
}

std::string UnsignedWordText(std::uint8_t high, std::uint8_t low) {
    return std::to_string(high * 256 + low);
}

std::optional<double> ParseNumber(std::string_view text, char decimalSeparator) {
    return ReadDecimal(text, TypedNumber(decimalSeparator));
}

// Done by hand rather than with nearbyint so that a rounding mode changed
// elsewhere in the process cannot alter a frame.
double RoundHalfEven(double x) {
    const double down = floorOf(x);
    const double diff = x - down;
    if (diff < 0.5) {
        return down;
    }
    if (diff > 0.5) {
        return down + 1.0;
    }
    // A tie is below 2^53, so its lower neighbour fits a 64-bit integer; NaN
    // and the infinities (diff NaN) go up, unchanged.
    return diff == 0.5 && static_cast<long long>(down) % 2 == 0 ? down : down + 1.0;
}

} // namespace tq80
