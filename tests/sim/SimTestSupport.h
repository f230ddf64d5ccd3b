#pragma once

#include "modbus/Codec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tq80::sim::test {

// Hex frame text to bytes, as written.
inline ByteArray bytes(std::string_view hex) {
    if (hex.empty()) {
        return {};
    }
    const auto b = GetByteArrForHexString(hex, " ");
    EXPECT_TRUE(b.has_value()) << "bad hex in a test: " << hex;
    return b.value_or(ByteArray{});
}

// Hex frame text with its CRC appended.
inline ByteArray framed(std::string_view hex) {
    const auto f = FrameRequest(hex);
    EXPECT_TRUE(f.has_value()) << "bad hex in a test: " << hex;
    return f.value_or(ByteArray{});
}

inline std::string hexWord(std::uint16_t v) {
    return GetHEXString({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)});
}

} // namespace tq80::sim::test
