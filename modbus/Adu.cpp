/*
 * Moves frames between the RTU form that callers work with and the bytes on the wire. A request
 * goes out through frameRequest, replyLength judges from the first bytes how much to read, and
 * unframeReply brings the whole reply back to RTU. In RTU framing the frames pass through
 * unchanged. Nothing is remembered between calls.
 */
#include "modbus/Adu.h"

#include "modbus/Mbap.h"

namespace tq80::adu {

std::size_t maxFrame(Framing framing) {
    return framing == Framing::Mbap ? mbap::kMaxFrame : rtu::kMaxFrame;
}

std::optional<ByteArray> frameRequest(Framing framing, std::uint16_t transaction,
                                      const ByteArray& rtu) {
    if (framing == Framing::Mbap) {
        return mbap::fromRtu(transaction, rtu);
    }
    return rtu;
}

rtu::ReplyLength replyLength(Framing framing, const ByteArray& request, const ByteArray& head) {
    using rtu::ReplyLength;
    if (framing == Framing::Rtu) {
        return rtu::expectedReplyLength(request, head);
    }
    const auto header = mbap::parseHeader(head);
    if (!header) {
        return ReplyLength{ReplyLength::Kind::NeedMore, 0};
    }
    return header->plausible() ? ReplyLength{ReplyLength::Kind::Known, header->frameLength()}
                               : ReplyLength{ReplyLength::Kind::Unknown, 0};
}

std::size_t rtuLength(Framing framing, std::size_t wireLength) {
    if (framing == Framing::Mbap) {
        // An 11-byte MBAP frame becomes 7 bytes; four or fewer give 0, as the unsigned subtraction
        // would otherwise wrap.
        return wireLength > 4 ? wireLength - 4 : 0;
    }
    return wireLength;
}

std::optional<std::uint16_t> transactionOf(Framing framing, const ByteArray& frame) {
    if (framing != Framing::Mbap) {
        return std::nullopt;
    }
    const auto header = mbap::parseHeader(frame);
    if (!header) {
        return std::nullopt;
    }
    return header->transaction;
}

ByteArray unframeReply(Framing framing, const ByteArray& frame) {
    if (framing == Framing::Mbap) {
        // checkReply turns an empty frame down as malformed.
        return mbap::toRtu(frame).value_or(ByteArray{});
    }
    return frame;
}

} // namespace tq80::adu
