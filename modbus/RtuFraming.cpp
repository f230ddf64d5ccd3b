/*
 * Judges where a frame ends from its first bytes, so that a receiver can call again as more
 * arrive, and gives the silence that ends a frame whose length cannot be told. A reply is always
 * measured against the request it answers.
 */
#include "modbus/RtuFraming.h"

namespace tq80::rtu {

namespace {

std::uint16_t wordAt(const ByteArray& frame, std::size_t at) {
    return static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
}

} // namespace

std::optional<std::size_t> expectedRequestLength(const ByteArray& head) {
    if (head.size() < 2) {
        return std::nullopt;
    }
    switch (head[1]) {
    case kReadHolding:
    case kWriteSingle:
        return kFixedLength;
    case kWriteMultiple:
        // The byte count is the seventh byte, head[6]; with 4 data bytes the whole request is 7 +
        // 4 + 2 = 13.
        if (head.size() < kWriteMultipleHead) {
            return std::nullopt;
        }
        return kWriteMultipleHead + head[6] + 2;
    default:
        return std::nullopt;
    }
}

ReplyLength expectedReplyLength(const ByteArray& request, const ByteArray& head) {
    using Kind = ReplyLength::Kind;
    if (head.size() < 2) {
        return {Kind::NeedMore, 0};
    }
    // The register count read below lies in bytes 4 and 5 of the request.
    if (request.size() < 6) {
        return {Kind::Unknown, 0};
    }
    const std::uint8_t asked = request[1];
    const std::uint8_t function = head[1];
    // Must come before the mismatch test, which would otherwise call every exception reply
    // Unknown.
    if (function == (asked | kExceptionBit)) {
        return {Kind::Known, kExceptionLength};
    }
    if (function != asked) {
        return {Kind::Unknown, 0};
    }
    switch (asked) {
    case kReadHolding: {
        if (head.size() < 3) {
            return {Kind::NeedMore, 0};
        }
        // A byte count that does not fit the request cannot be trusted to
        // tell where the frame ends.
        const std::size_t wanted = 2u * wordAt(request, 4);
        if (head[2] != wanted) {
            return {Kind::Unknown, 0};
        }
        // For 10 registers the byte count is 20 and the reply 25 bytes.
        return {Kind::Known, 3u + head[2] + 2u};
    }
    case kWriteSingle:
    case kWriteMultiple:
        return {Kind::Known, kFixedLength};
    default:
        return {Kind::Unknown, 0};
    }
}

int LineSettings::bitsPerChar() const {
    return 1 + 8 + (parity != 0 ? 1 : 0) + (stopBits >= 2 ? 2 : 1);
}

double LineSettings::charTimeMs() const {
    if (baud <= 0) {
        return 0.0;
    }
    return bitsPerChar() * 1000.0 / baud;
}

double LineSettings::frameSilenceMs() const {
    if (baud > 19200) {
        return 1.75;
    }
    // At 9600 bit/s with 10 bits a character this is about 3.65 ms; without a bit rate it is 0.
    return 3.5 * charTimeMs();
}

} // namespace tq80::rtu
