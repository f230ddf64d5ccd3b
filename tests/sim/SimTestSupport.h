#pragma once

#include "testkit/HexFrames.h"

#include <string_view>

namespace tq80::sim::test {

// The kit's hex frames, by the short names of these tests.
inline ByteArray bytes(std::string_view hex) {
    return testkit::bytesOf(hex);
}
inline ByteArray framed(std::string_view hex) {
    return testkit::frameOf(hex);
}
using testkit::hexWord;

} // namespace tq80::sim::test
