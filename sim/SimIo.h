#pragma once

// What tq80sim's servers share of the system: a descriptor that closes
// itself, the conversions between the steady clock and the waits of poll, and
// the noise of a device at another bit rate. The frame log is in FrameLog.h.

#include "modbus/Codec.h"
#include "sim/FrameLog.h"

#include <chrono>
#include <ctime>
#include <random>
#include <unistd.h>

namespace tq80::sim {

class Fd {
public:
    explicit Fd(int fd = -1)
        : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept
        : fd_(other.fd_) {
        other.fd_ = -1;
    }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

using SimClock = std::chrono::steady_clock;

inline SimClock::duration fromMs(double ms) {
    return std::chrono::duration_cast<SimClock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

// A wait until a time already past is no wait, not a negative one.
inline timespec toTimespec(SimClock::duration d) {
    if (d < SimClock::duration::zero()) {
        d = SimClock::duration::zero();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// What a device at another bit rate sends back: 3 to 6 random bytes, never
// a frame with a good CRC.
inline ByteArray lineNoise(std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> length(3, 6);
    std::uniform_int_distribution<int> byte(0, 255);
    ByteArray noise;
    do {
        noise.resize(length(rng));
        for (auto& b : noise) {
            b = static_cast<std::uint8_t>(byte(rng));
        }
    } while (CheckCRC(noise, static_cast<std::int16_t>(noise.size())));
    return noise;
}

} // namespace tq80::sim
