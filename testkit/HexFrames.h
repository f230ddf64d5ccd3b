#pragma once

// Frames written as hex text in tests ("01 03 00 28 00 01"), as the monitor
// shows them. A typo in a test's hex fails that test, not silently its
// frame.

#include "modbus/Codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tq80::testkit {

// The bytes as written; "" is no bytes.
inline ByteArray bytesOf(std::string_view hex) {
    if (hex.empty()) {
        return {};
    }
    auto bytes = GetByteArrForHexString(hex, " ");
    EXPECT_TRUE(bytes.has_value()) << "bad hex in a test: " << hex;
    return bytes.value_or(ByteArray{});
}

// The bytes with their CRC appended.
inline ByteArray frameOf(std::string_view hex) {
    auto frame = FrameRequest(hex);
    EXPECT_TRUE(frame.has_value()) << "bad hex in a test: " << hex;
    return frame.value_or(ByteArray{});
}

inline ByteArray withCrc(ByteArray b) {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    GetCRC(b, static_cast<std::int16_t>(b.size()), lo, hi);
    b.push_back(lo);
    b.push_back(hi);
    return b;
}

// A register's value as hex text, high byte first: "00 FD".
inline std::string hexWord(std::uint16_t v) {
    return GetHEXString({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)});
}

} // namespace tq80::testkit
