#pragma once

// Modbus RTU framing: how long a frame must be, judged from its first bytes,
// and the wire time of a character and of the silence that ends a frame.
// Standard C++ only.

#include "modbus/Codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tq80::rtu {

// Station, function, CRC: nothing shorter is a frame.
constexpr std::size_t kMinFrame = 4;
// Nothing on an RTU line is longer: 1 station + 1 function + 252 data + 2 CRC.
constexpr std::size_t kMaxFrame = 256;
// Station, function | 0x80, exception code, CRC.
constexpr std::size_t kExceptionLength = 5;
// A read request, a write-single request and its echo, a write-multiple echo:
// station, function, two words, CRC.
constexpr std::size_t kFixedLength = 8;
// Station, function, start, count, byte count: the head of a 0x10 request.
constexpr std::size_t kWriteMultipleHead = 7;

// Whole length of a request that begins with these bytes, when its head tells
// it; nullopt while more bytes are needed or when the function code gives no
// length (the silence ends such a frame).
std::optional<std::size_t> expectedRequestLength(const ByteArray& head);

// How long the reply to `request` is, judged from its first bytes.
struct ReplyLength {
    enum class Kind {
        NeedMore, // the head is not complete yet
        Known,    // `length` bytes in all
        Unknown,  // a head that fits no reply to this request: ends by silence
    };
    Kind kind = Kind::NeedMore;
    std::size_t length = 0;
    bool operator==(const ReplyLength&) const = default;
};
ReplyLength expectedReplyLength(const ByteArray& request, const ByteArray& head);

// A line's character format and bit rate, and the timing that follows.
struct LineSettings {
    std::int32_t baud = 9600;
    int parity = 0;   // 0 none, 1 odd, 2 even
    int stopBits = 1; // 1 or 2; more counts as 2

    // 1 start + 8 data + parity (0 or 1) + stop bits.
    int bitsPerChar() const;
    // 0 for a line without a bit rate.
    double charTimeMs() const;
    // The silence that ends a frame: 3.5 characters, fixed at 1.75 ms above
    // 19200 bit/s where 3.5 characters would be too short to time reliably.
    double frameSilenceMs() const;

    bool operator==(const LineSettings&) const = default;
};

} // namespace tq80::rtu
