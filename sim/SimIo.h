#pragma once

// What tq80sim's servers share of the system: a descriptor that closes
// itself, and the frame log.

#include "modbus/Codec.h"

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <unistd.h>

namespace tq80::sim {

class FrameLog {
public:
    bool open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "a");
        return file_ != nullptr;
    }
    ~FrameLog() {
        if (file_) {
            std::fclose(file_);
        }
    }
    FrameLog() = default;
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    void entry(const std::string& what, const ByteArray& bytes) {
        if (!file_) {
            return;
        }
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::fprintf(file_, "%s.%03ld %s %s\n", stamp, now.tv_nsec / 1'000'000, what.c_str(),
                     GetHEXString(bytes).c_str());
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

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
