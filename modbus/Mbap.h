#pragma once

// Modbus TCP framing: the MBAP header (transaction, protocol, length, unit)
// in front of the PDU, and no CRC, since TCP checks its own bytes. A frame
// is turned into its RTU form and back, so that one request builder and one
// reply check serve a serial line and a gateway alike. Standard C++ only.

#include "modbus/Codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tq80::mbap {

// Transaction (2), protocol (2), length (2), unit (1); all high byte first.
constexpr std::size_t kHeaderLength = 7;
// The length field counts the unit and the PDU: 1 + 1 function + up to 252 data.
constexpr std::uint16_t kMinLengthField = 2;
constexpr std::uint16_t kMaxLengthField = 254;
constexpr std::size_t kMaxFrame = 6 + kMaxLengthField;

struct Header {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0; // 0 is Modbus
    std::uint16_t length = 0;   // bytes that follow the length field
    std::uint8_t unit = 0;

    // A Modbus header whose length a frame can have.
    bool plausible() const {
        return protocol == 0 && length >= kMinLengthField && length <= kMaxLengthField;
    }
    // The whole frame, header included.
    std::size_t frameLength() const { return 6u + length; }
};

// The header at the start of bytes; nullopt while fewer than seven have come.
std::optional<Header> parseHeader(const ByteArray& bytes);

// An RTU frame (station, PDU, CRC) as a Modbus TCP frame: the station becomes
// the unit, the CRC is dropped. nullopt for fewer than four bytes.
std::optional<ByteArray> fromRtu(std::uint16_t transaction, const ByteArray& rtu);

// A whole Modbus TCP frame as the RTU frame it stands for: unit, PDU and a
// CRC computed here. nullopt when the header's length disagrees with the
// frame's or the frame has no PDU.
std::optional<ByteArray> toRtu(const ByteArray& frame);

} // namespace tq80::mbap
