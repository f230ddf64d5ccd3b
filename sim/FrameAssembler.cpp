#include "sim/FrameAssembler.h"

#include "modbus/RtuFraming.h"

#include <algorithm>

namespace tq80::sim {

namespace {

// Bytes taken from one push before the buffer is scanned, so that the buffer
// stays within kMaxPending plus this however much is pushed at once.
constexpr std::size_t kPushStep = 64;

bool goodCrc(const ByteArray& bytes, std::size_t length) {
    return length >= rtu::kMinFrame && length <= bytes.size() &&
           CheckCRC(bytes, static_cast<std::int16_t>(length));
}

} // namespace

std::vector<FrameAssembler::Piece> FrameAssembler::push(const ByteArray& bytes) {
    std::vector<Piece> out;
    for (std::size_t at = 0; at < bytes.size(); at += kPushStep) {
        const auto end = std::min(bytes.size(), at + kPushStep);
        buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
        scan(false, out);
    }
    return out;
}

std::vector<FrameAssembler::Piece> FrameAssembler::silence() {
    std::vector<Piece> out;
    scan(true, out);
    return out;
}

ByteArray FrameAssembler::discard() {
    ByteArray gone;
    gone.swap(buffer_);
    return gone;
}

void FrameAssembler::drop(std::size_t count, std::vector<Piece>& out) {
    if (out.empty() || out.back().kind != Piece::Kind::Dropped) {
        out.push_back({Piece::Kind::Dropped, {}});
    }
    auto& dropped = out.back().bytes;
    dropped.insert(dropped.end(), buffer_.begin(),
                   buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
}

void FrameAssembler::take(std::size_t count, std::vector<Piece>& out) {
    out.push_back(
        {Piece::Kind::Frame,
         ByteArray(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count))});
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
}

void FrameAssembler::scan(bool atSilence, std::vector<Piece>& out) {
    while (!buffer_.empty()) {
        if (const auto length = rtu::expectedRequestLength(buffer_)) {
            if (buffer_.size() >= *length) {
                if (goodCrc(buffer_, *length)) {
                    take(*length, out);
                } else {
                    drop(1, out);
                }
                continue;
            }
            if (!atSilence) {
                return; // the rest is still on its way
            }
            // The silence cut this frame short: look for a frame further on.
            drop(1, out);
            continue;
        }
        if (atSilence) {
            // A function code that gives no length: the silence ends it.
            if (goodCrc(buffer_, buffer_.size())) {
                take(buffer_.size(), out);
                return;
            }
            drop(1, out);
            continue;
        }
        if (buffer_.size() <= kMaxPending) {
            return;
        }
        drop(1, out);
    }
}

} // namespace tq80::sim
