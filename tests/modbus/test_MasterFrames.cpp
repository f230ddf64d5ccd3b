// The master's requests, the length a reply to them must have, and what it
// demands of a reply.

#include "modbus/MasterFrames.h"
#include "testkit/HexFrames.h"

#include <gtest/gtest.h>

namespace tq80::master {
namespace {

using rtu::expectedReplyLength;
using rtu::ReplyLength;

// Each head is the part of a reply received so far. The request fixes which function codes and
// byte counts can follow, so the same head may have a length under one request and none under
// another, as "01 06" does for the write and the read.
TEST(MasterFrames, TheReplyLengthFollowsFromFunctionCodeAndByteCount) {
    using K = ReplyLength::Kind;
    // Eight registers make 16 data bytes, 0x10 in the reply's head. With address, function code,
    // byte count and two CRC bytes that is 3 + 16 + 2 = 21.
    const ByteArray read8 = readRequest(1, 0x28, 8);
    const ByteArray write1 = writeSingleRequest(1, 0x1F4, 5);
    // The answer to this write is 8 bytes however many registers were written, since it carries
    // only the start and the count and no values.
    const ByteArray writeAll = writeMultipleRequest(1, 0x1F4, std::vector<std::uint16_t>(8, 0));
    struct Case {
        // A reference, so the requests have to be named locals that outlive the table.
        const ByteArray& request;
        std::string head;
        K kind;
        std::size_t length;
    };
    // A function code with its top bit set, 0x83 for 0x03, announces an exception reply of 5
    // bytes: address, function code, exception code and two CRC bytes.
    const std::vector<Case> cases = {
        {read8, "", K::NeedMore, 0},
        {read8, "01", K::NeedMore, 0},
        {read8, "01 03", K::NeedMore, 0},
        {read8, "01 03 10", K::Known, 21},
        {read8, "01 83", K::Known, 5},
        {read8, "01 03 04", K::Unknown, 0}, // a byte count that fits no answer
        {read8, "01 06", K::Unknown, 0},
        {write1, "01 06", K::Known, 8},
        {write1, "01 86", K::Known, 5},
        {writeAll, "01 10", K::Known, 8},
        {writeAll, "01 90", K::Known, 5},
        {writeAll, "01 03", K::Unknown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GetHEXString(c.request) + " / " + c.head);
        const ReplyLength l = expectedReplyLength(c.request, testkit::bytesOf(c.head));
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.length, c.length);
    }
}

TEST(MasterFrames, AWriteEchoMustRepeatTheRequest) {
    const ByteArray request = writeSingleRequest(1, 0x1F4, 5);
    EXPECT_EQ(checkReply(request, request).kind, ReplyCheck::Kind::Good);
    // Same station, register and length as the request; only the value differs, 6 against 5, so
    // nothing but comparing the contents can refuse it.
    const ByteArray other = writeSingleRequest(1, 0x1F4, 6);
    const ReplyCheck c = checkReply(request, other);
    EXPECT_EQ(c.kind, ReplyCheck::Kind::Malformed);
    EXPECT_EQ(c.problem, "the echo does not repeat the request");
    // To a broadcast any station may answer.
    EXPECT_EQ(checkReply(writeSingleRequest(0, 0x1F4, 5), request).kind, ReplyCheck::Kind::Good);
}

TEST(MasterFrames, ExceptionCodesHaveTheirNames) {
    EXPECT_EQ(exceptionName(0x01), "illegal function");
    EXPECT_EQ(exceptionName(0x03), "illegal data value");
    EXPECT_EQ(exceptionName(0x06), "server device busy");
    EXPECT_EQ(exceptionName(0x0B), "gateway target device failed to respond");
    EXPECT_EQ(exceptionName(0x42), "unknown exception");
}

} // namespace
} // namespace tq80::master
