#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tq80 {

// Bytes taken from a device and not yet handed out, in the order they came.
class ReceivedBytes {
public:
    std::size_t size() const { return bytes_.size() - taken_; }
    bool empty() const { return size() == 0; }
    void append(const std::uint8_t* data, std::size_t n) {
        // What was handed out goes first, so that the store holds only what
        // still waits.
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;
        bytes_.insert(bytes_.end(), data, data + n);
    }
    // Moves as many as there are, up to len, to buf; gives how many.
    std::size_t take(std::uint8_t* buf, std::size_t len) {
        const std::size_t n = std::min(size(), len);
        if (n > 0) {
            std::memcpy(buf, bytes_.data() + taken_, n);
            taken_ += n;
        }
        return n;
    }
    void clear() {
        bytes_.clear();
        taken_ = 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t taken_ = 0;
};

} // namespace tq80
