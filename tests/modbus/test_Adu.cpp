// The ADU in either framing: a request on the wire, the reply's length from
// its head, the transaction that pairs them, and the reply in its RTU form.

#include "modbus/Adu.h"
#include "modbus/MasterFrames.h"
#include "testkit/HexFrames.h"

#include <gtest/gtest.h>

#include <string>

namespace tq80::adu {
namespace {

using testkit::bytesOf;
using K = rtu::ReplyLength::Kind;

const ByteArray kRead8 = master::readRequest(1, 0x28, 8); // 01 03 00 28 00 08 + CRC

TEST(Adu, ARequestGoesOnTheWireInItsFraming) {
    EXPECT_EQ(frameRequest(Framing::Rtu, 9, kRead8), kRead8);
    EXPECT_EQ(frameRequest(Framing::Mbap, 0x1234, kRead8),
              bytesOf("12 34 00 00 00 06 01 03 00 28 00 08"));
    // Too short to hold a station and a function code, or longer than the
    // length field can count.
    EXPECT_EQ(frameRequest(Framing::Mbap, 1, bytesOf("01 03 00")), std::nullopt);
    EXPECT_EQ(frameRequest(Framing::Mbap, 1, ByteArray(257, 0)), std::nullopt);
    EXPECT_EQ(maxFrame(Framing::Rtu), 256u);
    EXPECT_EQ(maxFrame(Framing::Mbap), 260u);
}

TEST(Adu, TheReplysLengthComesFromItsHead) {
    struct Case {
        Framing framing;
        std::string head;
        K kind;
        std::size_t length;
        std::size_t rtuLength; // of a frame that long, when Known
    };
    for (const Case& c : {
             Case{Framing::Rtu, "01 03", K::NeedMore, 0, 0},
             Case{Framing::Rtu, "01 03 10", K::Known, 21, 21},
             Case{Framing::Rtu, "01 83", K::Known, 5, 5},
             Case{Framing::Mbap, "00 01 00 00 00", K::NeedMore, 0, 0},
             // The header's length counts unit and PDU: 6 + 19 on the wire,
             // 19 + 2 of CRC in RTU form.
             Case{Framing::Mbap, "00 01 00 00 00 13 01", K::Known, 25, 21},
             // Not Modbus (protocol 1), or a length no frame has.
             Case{Framing::Mbap, "00 01 00 01 00 13 01", K::Unknown, 0, 0},
             Case{Framing::Mbap, "00 01 00 00 00 01 01", K::Unknown, 0, 0},
             Case{Framing::Mbap, "00 01 00 00 00 FF 01", K::Unknown, 0, 0},
         }) {
        SCOPED_TRACE(c.head);
        const rtu::ReplyLength l = replyLength(c.framing, kRead8, bytesOf(c.head));
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.length, c.length);
        if (l.kind == K::Known) {
            EXPECT_EQ(rtuLength(c.framing, l.length), c.rtuLength);
        }
    }
}

TEST(Adu, AReplyComesBackInItsRtuFormWithItsTransaction) {
    const ByteArray rtuReply = testkit::frameOf("01 06 00 1F 00 05");
    const ByteArray mbapReply = bytesOf("00 07 00 00 00 06 01 06 00 1F 00 05");
    EXPECT_EQ(unframeReply(Framing::Mbap, mbapReply), rtuReply);
    EXPECT_EQ(transactionOf(Framing::Mbap, mbapReply), 7);
    EXPECT_EQ(unframeReply(Framing::Rtu, rtuReply), rtuReply);
    EXPECT_EQ(transactionOf(Framing::Rtu, rtuReply), std::nullopt);
    // A length field that disagrees with the frame: nothing to believe.
    EXPECT_EQ(unframeReply(Framing::Mbap, bytesOf("00 07 00 00 00 07 01 06 00 1F 00 05")),
              ByteArray{});
}

} // namespace
} // namespace tq80::adu
