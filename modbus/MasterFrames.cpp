/*
 * Builds master requests in RTU form, judges a reply against the request that asked for it, and
 * takes the registers out of a read reply. A reply should pass checkReply before replyRegisters,
 * which looks at neither CRC, station nor function code. No state is kept, so the caller holds on
 * to the request until its reply is checked.
 */
#include "modbus/MasterFrames.h"

namespace tq80::master {

namespace {

// High byte first, so 300 goes out as 01 2C; only the CRC is sent low byte first.
void appendWord(ByteArray& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Does no bounds check: the caller must know that at + 1 lies within the frame.
std::uint16_t wordAt(const ByteArray& frame, std::size_t at) {
    return static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
}

std::string hexByte(std::uint8_t b) {
    return GetHEXString({b});
}

ReplyCheck malformed(std::string problem) {
    return {ReplyCheck::Kind::Malformed, 0, std::move(problem)};
}

} // namespace

ByteArray readRequest(std::uint8_t station, std::uint16_t address, std::uint16_t count) {
    ByteArray f{station, kReadHolding};
    appendWord(f, address);
    appendWord(f, count);
    return AppendCRC(std::move(f));
}

ByteArray writeSingleRequest(std::uint8_t station, std::uint16_t address, std::uint16_t value) {
    ByteArray f{station, kWriteSingle};
    appendWord(f, address);
    appendWord(f, value);
    return AppendCRC(std::move(f));
}

ByteArray writeMultipleRequest(std::uint8_t station, std::uint16_t address,
                               const std::vector<std::uint16_t>& values) {
    ByteArray f{station, kWriteMultiple};
    appendWord(f, address);
    appendWord(f, static_cast<std::uint16_t>(values.size()));
    // Twice the number of values must fit this one byte, so 127 values are the most it can tell; 3
    // values give 6.
    f.push_back(static_cast<std::uint8_t>(2 * values.size()));
    for (std::uint16_t v : values) {
        appendWord(f, v);
    }
    return AppendCRC(std::move(f));
}

// The request must be a whole frame as built above, since its bytes 0 to 5 are read without a
// length check. The CRC is tested before the content, so that a damaged byte is not reported as a
// wrong station or function.
ReplyCheck checkReply(const ByteArray& request, const ByteArray& reply) {
    // Four bytes are station, function and CRC; this minimum makes reply[2] readable below, even
    // where it is a CRC byte.
    if (reply.size() < 4 || reply.size() > rtu::kMaxFrame) {
        return malformed("a frame of " + std::to_string(reply.size()) + " bytes");
    }
    if (!CheckCRC(reply, static_cast<std::int16_t>(reply.size()))) {
        return malformed("bad CRC");
    }
    const std::uint8_t station = request[0];
    // A request to station 0 takes a reply from any station.
    if (station != 0 && reply[0] != station) {
        return malformed("reply from station " + std::to_string(reply[0]) +
                         " to a request for station " + std::to_string(station));
    }
    const std::uint8_t asked = request[1];
    const std::uint8_t function = reply[1];
    // A request with function 03 is refused with 83.
    if (function == (asked | kExceptionBit)) {
        if (reply.size() != rtu::kExceptionLength) {
            return malformed("an exception reply of " + std::to_string(reply.size()) + " bytes");
        }
        return {ReplyCheck::Kind::Exception, reply[2], {}};
    }
    if (function != asked) {
        return malformed("function code " + hexByte(function) + " in reply to " + hexByte(asked));
    }
    switch (asked) {
    case kReadHolding: {
        // Two registers asked for make 4 data bytes and a reply of 9: station, function, byte
        // count, data, CRC.
        const std::size_t wanted = 2u * wordAt(request, 4);
        if (reply[2] != wanted || reply.size() != 5 + wanted) {
            return malformed("byte count " + std::to_string(reply[2]) + " where " +
                             std::to_string(wanted) + " were asked for");
        }
        return {ReplyCheck::Kind::Good, 0, {}};
    }
    case kWriteSingle:
    // In both writes bytes 2 to 5 hold what the echo repeats, so one comparison serves. The length
    // is tested first because wordAt reads up to byte 5.
    case kWriteMultiple:
        // The echo repeats the address and the value (or the count).
        if (reply.size() != 8 || wordAt(reply, 2) != wordAt(request, 2) ||
            wordAt(reply, 4) != wordAt(request, 4)) {
            return malformed("the echo does not repeat the request");
        }
        return {ReplyCheck::Kind::Good, 0, {}};
    default:
        return malformed("function code " + hexByte(asked) + " is not one this master sends");
    }
}

std::string exceptionName(std::uint8_t code) {
    switch (code) {
    case 0x01:
        return "illegal function";
    case 0x02:
        return "illegal data address";
    case 0x03:
        return "illegal data value";
    case 0x04:
        return "server device failure";
    case 0x05:
        return "acknowledge";
    case 0x06:
        return "server device busy";
    case 0x08:
        return "memory parity error";
    case 0x0A:
        return "gateway path unavailable";
    case 0x0B:
        return "gateway target device failed to respond";
    default:
        return "unknown exception";
    }
}

std::vector<std::uint16_t> replyRegisters(const ByteArray& reply) {
    std::vector<std::uint16_t> out;
    if (reply.size() < 5) {
        return out;
    }
    const std::size_t count = reply[2] / 2u;
    // The second condition stops before the CRC when the byte count claims more than came: a
    // 9-byte reply claiming 8 data bytes gives two registers.
    for (std::size_t i = 0; i < count && 3 + 2 * i + 1 < reply.size() - 2; ++i) {
        out.push_back(wordAt(reply, 3 + 2 * i));
    }
    return out;
}

} // namespace tq80::master
