#pragma once

// The master's side of the codec: Modbus RTU requests as the master builds
// them, what it demands of a reply before it believes it, and the names of
// the exceptions a device answers with. Standard C++ only.
//
// Requests are whole RTU frames, CRC appended. checkReply judges a frame that
// arrived whole and says what is wrong with it in words; it never throws and
// reads no byte beyond the frame.

#include "modbus/Codec.h"
#include "modbus/RtuFraming.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq80::master {

// Requests, CRC appended.
ByteArray readRequest(std::uint8_t station, std::uint16_t address, std::uint16_t count);
ByteArray writeSingleRequest(std::uint8_t station, std::uint16_t address, std::uint16_t value);
ByteArray writeMultipleRequest(std::uint8_t station, std::uint16_t address,
                               const std::vector<std::uint16_t>& values);

// What a reply that arrived whole turned out to be.
struct ReplyCheck {
    enum class Kind { Good, Exception, Malformed };
    Kind kind = Kind::Malformed;
    std::uint8_t exceptionCode = 0;
    std::string problem; // for Malformed: what is wrong, in words
};
// Checked in this order: CRC, station (a broadcast request takes any station),
// function code, then the byte count of a read or the echo of a write.
ReplyCheck checkReply(const ByteArray& request, const ByteArray& reply);

// "illegal data address" for 02; "unknown exception" for codes with no name.
std::string exceptionName(std::uint8_t code);

// The registers of a good read reply, in order.
std::vector<std::uint16_t> replyRegisters(const ByteArray& reply);

} // namespace tq80::master
