/*
 * Swaps the six header bytes in front of the unit for the two CRC bytes behind the PDU, and back;
 * the unit and PDU bytes pass through unchanged.
 */
#include "modbus/Mbap.h"

namespace tq80::mbap {

namespace {

std::uint16_t wordAt(const ByteArray& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void appendWord(ByteArray& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

} // namespace

std::optional<Header> parseHeader(const ByteArray& bytes) {
    if (bytes.size() < kHeaderLength) {
        return std::nullopt;
    }
    return Header{wordAt(bytes, 0), wordAt(bytes, 2), wordAt(bytes, 4), bytes[6]};
}

std::optional<ByteArray> fromRtu(std::uint16_t transaction, const ByteArray& rtu) {
    // Tested in this order because size() - 2 would wrap around for fewer than two bytes.
    if (rtu.size() < 4 || rtu.size() - 2 > kMaxLengthField) {
        return std::nullopt;
    }
    const std::size_t unitAndPdu = rtu.size() - 2;
    ByteArray out;
    out.reserve(6 + unitAndPdu);
    appendWord(out, transaction);
    appendWord(out, 0);
    // An 8-byte read request holds 6 bytes of unit and PDU: the length word is 6 and the frame 12
    // bytes.
    appendWord(out, static_cast<std::uint16_t>(unitAndPdu));
    out.insert(out.end(), rtu.begin(), rtu.begin() + static_cast<std::ptrdiff_t>(unitAndPdu));
    return out;
}

std::optional<ByteArray> toRtu(const ByteArray& frame) {
    const auto header = parseHeader(frame);
    if (!header || header->length < kMinLengthField || frame.size() != header->frameLength()) {
        return std::nullopt;
    }
    // Cut after six bytes, not seven: the unit stays as the station.
    return AppendCRC(ByteArray(frame.begin() + 6, frame.end()));
}

} // namespace tq80::mbap
