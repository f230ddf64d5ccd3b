#pragma once

// The application data unit around a PDU, in either framing a master meets:
// RTU (station, PDU, CRC) on a serial line or tunnelled through a gateway,
// and Modbus TCP (an MBAP header with its transaction id, no CRC). Every
// function takes and gives requests and replies in their RTU form, so that
// one request builder and one reply check serve both framings; only the
// bytes on the wire differ. Pure functions, standard C++ only.
//
// Results: a frame that cannot be framed or unframed comes back as nullopt
// (or, for unframeRtu, an empty frame); nothing here throws or reads beyond
// the bytes given.

#include "modbus/Codec.h"
#include "modbus/RtuFraming.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tq80::adu {

enum class Framing { Rtu, Mbap };

// Whether frames carry a transaction id that pairs a reply with its request.
constexpr bool hasTransactionId(Framing framing) {
    return framing == Framing::Mbap;
}

// The longest frame of the framing on the wire.
std::size_t maxFrame(Framing framing);

// An RTU request (CRC included) as it goes on the wire; nullopt when the
// framing cannot carry it (too short or too long for an MBAP header).
std::optional<ByteArray> frameRequest(Framing framing, std::uint16_t transaction,
                                      const ByteArray& rtu);

// How long the reply to `request` is on the wire, judged from its first bytes
// (head). Over MBAP the header tells it; a header no Modbus frame has is
// Unknown, and the reply then ends by silence.
rtu::ReplyLength replyLength(Framing framing, const ByteArray& request, const ByteArray& head);

// The RTU length of a frame of wireLength bytes: MBAP has 6 bytes of header
// before the unit, RTU 2 of CRC after.
std::size_t rtuLength(Framing framing, std::size_t wireLength);

// The transaction id of a whole reply; nullopt in a framing that has none.
std::optional<std::uint16_t> transactionOf(Framing framing, const ByteArray& frame);

// A whole reply in its RTU form (a CRC computed for MBAP); empty when its
// MBAP header disagrees with its length.
ByteArray unframeReply(Framing framing, const ByteArray& frame);

} // namespace tq80::adu
