#pragma once

#include <cstdint>

namespace tq80 {

// The platform's 32-bit millisecond tick count. It wraps around after
// 2^32 ms (about 49.7 days); callers subtract modulo 2^32.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t tickCount() = 0;
};

} // namespace tq80
