#pragma once

// Cuts the byte stream a slave receives into request frames: by the length
// the header announces, or by the silence between frames when the header
// gives none. Bytes that cannot start a good frame are dropped one at a time
// until one can, which is how the device finds its way back after garbage.

#include "modbus/Codec.h"

#include <cstddef>
#include <vector>

namespace tq80::sim {

class FrameAssembler {
public:
    // More than any request can hold (7 + 255 + 2 bytes for 0x10): a buffer
    // this full without a frame is garbage, whatever comes next.
    static constexpr std::size_t kMaxPending = 512;

    struct Piece {
        enum class Kind { Frame, Dropped };
        Kind kind;
        ByteArray bytes;
        bool operator==(const Piece&) const = default;
    };

    // Takes received bytes and gives what they complete, in stream order:
    // frames whose length the header tells and whose CRC is good, and runs of
    // bytes dropped on the way.
    std::vector<Piece> push(const ByteArray& bytes);

    // The line has been quiet for the frame silence: a frame whose header
    // gives no length ends here if its CRC is good; everything else still
    // waiting is garbage. Leaves the assembler empty.
    std::vector<Piece> silence();

    // Forgets what is waiting (the bytes came at a rate the device cannot read).
    ByteArray discard();

    std::size_t pending() const { return buffer_.size(); }

private:
    void scan(bool atSilence, std::vector<Piece>& out);
    void drop(std::size_t count, std::vector<Piece>& out);
    void take(std::size_t count, std::vector<Piece>& out);

    ByteArray buffer_;
};

} // namespace tq80::sim
