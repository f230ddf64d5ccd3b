#pragma once

// Modbus RTU frame codec: CRC-16/MODBUS, hex frame text and the value
// encodings that requests and replies carry. Standard C++ only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq80 {

using ByteArray = std::vector<std::uint8_t>;

// The function codes the tool and the device speak, and the bit that marks
// an exception reply.
constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kWriteMultiple = 0x10;
constexpr std::uint8_t kExceptionBit = 0x80;

// CRC-16/MODBUS over the first Nums bytes of Data (none when Nums <= 0),
// bit by bit. Nums must not exceed Data.size().
void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH);

// True when bytes Nums-2 and Nums-1 are the CRC of the bytes before them;
// false for fewer than three bytes.
bool CheckCRC(const ByteArray& Data, std::int16_t Nums);

// "01 AB 0F": two uppercase digits a byte, single spaces; "" for no bytes.
std::string GetHEXString(const ByteArray& bData);

// Reads hex frame text (digits of either case) split at Delimiter; fails as a
// whole on empty text, an empty piece, a non-hex piece or one above FF.
std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                std::string_view Delimiter);

// The signed 16-bit value of the pair, high byte a first.
void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);

// Comma-separated decimal numbers, each rounded to a whole number (halves to
// even) within 32 bits; fails as a whole on any piece that is not one.
std::optional<std::vector<std::int32_t>> initArr_Long(std::string_view sArr);

// The frame with its CRC appended, low byte first.
ByteArray AppendCRC(ByteArray frame);

// A request text framed for the wire: its bytes followed by their CRC, low
// byte first. Fails when the text is not hex frame text.
std::optional<ByteArray> FrameRequest(std::string_view requestText);

// --- Value rules -----------------------------------------------------------
// Number text: optional spaces, an optional sign, digits with at most one
// decimal separator (decimalSeparator, or '.'), optional spaces; that is
// TypedNumber of modbus/NumberText.h, which reads every number of the tool.

// Hex byte text of a number: rounded (halves to even), low eight bits of its
// two's complement, two uppercase digits. "1" -> "01", "300" -> "2C", "-1" -> "FF".
std::optional<std::string> HexByteText(std::string_view numberText, char decimalSeparator);
std::string HexByteText(std::int64_t value);

// Tenths encoding: round(x * 10) as two hex pieces, high byte first;
// "25.3" -> "00 FD". Fails outside -32768..32767 tenths.
std::optional<std::string> TenthsEncoding(std::string_view numberText, char decimalSeparator);

// Word encoding: n rounded to 32 bits, pieces (n div 256) and (n mod 256),
// low eight bits each; "300" -> "01 2C", "65536" -> "00 00".
std::optional<std::string> WordEncoding(std::string_view numberText, char decimalSeparator);

// Tenths text: v / 10 in its shortest decimal form: 250 -> "25", 253 -> "25.3",
// -5 -> "-0.5".
std::string TenthsText(std::int32_t tenths, char decimalSeparator);

// Unsigned word of a byte pair as decimal text: 01 2C -> "300".
std::string UnsignedWordText(std::uint8_t high, std::uint8_t low);

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4), whatever
// the present floating-point rounding mode.
double RoundHalfEven(double x);

// Parses number text as above into a double; nullopt when it is not a number.
std::optional<double> ParseNumber(std::string_view text, char decimalSeparator);

} // namespace tq80
