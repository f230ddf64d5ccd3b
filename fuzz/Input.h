#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tq80::fuzz {

// Reads a fuzz input front to back; past its end every read gives zeros, so
// that any input, however short, is a complete script.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - pos_; }

    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    std::uint16_t u16() {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }
    std::uint32_t u32() {
        const std::uint32_t high = u16();
        return high << 16 | u16();
    }
    // Up to n bytes, fewer at the end of the input.
    std::string_view take(std::size_t n) {
        const std::size_t k = n < left() ? n : left();
        const std::string_view s(reinterpret_cast<const char*>(data_) + pos_, k);
        pos_ += k;
        return s;
    }
    std::string_view rest() { return take(left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace tq80::fuzz
