// How long a frame must be, judged from its first bytes, and the wire time
// of a character and of the silence between frames.

#include "modbus/RtuFraming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tq80::rtu {
namespace {

// Empty text is answered apart, so that the rows with an empty head give an empty array without
// going through the parser.
ByteArray hex(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    return GetByteArrForHexString(text, " ").value();
}

TEST(RtuFraming, TheRequestLengthFollowsFromFunctionCodeAndByteCount) {
    // The fixed requests are 8 bytes: address, function code, four bytes of fields and two CRC
    // bytes. A 0x10 request has its byte count in the seventh byte, so six bytes give no answer
    // yet. With it the length is 7 + count + 2: 25 for 0x10, 264 for 0xFF, 9 for 0. The count is
    // taken as it stands, even where it disagrees with the number of registers, as in the row with
    // one register and 0xFF.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> heads = {
        {"", std::nullopt},
        {"01", std::nullopt},
        {"01 03", 8},
        {"00 06 01", 8},
        {"01 10 01 F4 00 08", std::nullopt},
        {"01 10 01 F4 00 08 10", 25},
        {"01 10 00 00 00 01 FF", 264},
        {"01 10 00 00 00 00 00", 9},
        {"01 04", std::nullopt},
        {"01 83", std::nullopt},
    };
    for (const auto& [head, length] : heads) {
        EXPECT_EQ(expectedRequestLength(hex(head)), length) << head;
    }
}

TEST(RtuFraming, TheReplyLengthFollowsFromTheRequestAndTheReplysHead) {
    using K = ReplyLength::Kind;
    const ByteArray read8 = AppendCRC(hex("01 03 00 28 00 08"));
    const ByteArray write1 = AppendCRC(hex("01 06 01 F4 00 05"));
    // Eight registers from 0x01F4, with a byte count of 0x10; the loop then adds the 16 data
    // bytes, each with the leading space that separates it from the one before.
    std::string allOffsets = "01 10 01 F4 00 08 10";
    for (int i = 0; i < 16; ++i) {
        allOffsets += " 00";
    }
    const ByteArray writeAll = AppendCRC(hex(allOffsets));
    struct Case {
        const ByteArray& request;
        std::string head;
        ReplyLength length;
    };
    // Four bytes and no CRC. With the address alone the answer is still NeedMore; once the reply's
    // function code and byte count are there, it becomes Unknown.
    const ByteArray tooShort = hex("01 03 00 28");
    const std::vector<Case> cases = {
        {read8, "", {K::NeedMore, 0}},
        {read8, "01", {K::NeedMore, 0}},
        {read8, "01 03", {K::NeedMore, 0}},
        {read8, "01 03 10", {K::Known, 21}},
        {read8, "01 03 10 00 FD", {K::Known, 21}},
        {read8, "01 83", {K::Known, 5}},
        // A byte count that fits no answer to this request.
        {read8, "01 03 04", {K::Unknown, 0}},
        {read8, "01 06", {K::Unknown, 0}},
        {write1, "01 06", {K::Known, 8}},
        {write1, "01 86", {K::Known, 5}},
        {writeAll, "01 10", {K::Known, 8}},
        {writeAll, "01 90", {K::Known, 5}},
        {writeAll, "01 03", {K::Unknown, 0}},
        // A request that is no request cannot tell.
        {tooShort, "01", {K::NeedMore, 0}},
        {tooShort, "01 03 02", {K::Unknown, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GetHEXString(c.request) + " / " + c.head);
        // Kind and length are compared as one value, so a row that is not Known must also report a
        // length of 0.
        EXPECT_EQ(expectedReplyLength(c.request, hex(c.head)), c.length);
    }
}

TEST(RtuFraming, CharacterTimeAndFrameSilence) {
    struct Row {
        LineSettings s;
        // A start bit, eight data bits and the stop bits, plus one bit when the middle setting is
        // not 0. Its value does not count further: {9600, 2, 2} gives 1 + 8 + 1 + 2 = 12.
        int bits;
        double charMs;
        double silenceMs;
    };
    // Up to 19200 the silence is 3.5 characters: at 9600 with 10 bits a character takes about 1.04
    // ms and the silence about 3.65 ms. At 38400 the same rule would give about 0.91 ms, but 1.75
    // is expected.
    const std::vector<Row> rows = {
        {{9600, 0, 1}, 10, 10000.0 / 9600, 35000.0 / 9600},
        {{9600, 1, 1}, 11, 11000.0 / 9600, 38500.0 / 9600},
        {{9600, 2, 2}, 12, 12000.0 / 9600, 42000.0 / 9600},
        {{1200, 0, 2}, 11, 11000.0 / 1200, 38500.0 / 1200},
        {{19200, 0, 1}, 10, 10000.0 / 19200, 35000.0 / 19200},
        // Above 19200 bit/s the silence is fixed.
        {{38400, 0, 1}, 10, 10000.0 / 38400, 1.75},
        {{115200, 2, 1}, 11, 11000.0 / 115200, 1.75},
        // No bit rate, no time: nothing divides by zero.
        {{0, 0, 1}, 10, 0.0, 0.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.s.baud);
        EXPECT_EQ(r.s.bitsPerChar(), r.bits);
        // Compared with a tolerance of a few units in the last place, because multiplying and
        // dividing in another order may round differently.
        EXPECT_DOUBLE_EQ(r.s.charTimeMs(), r.charMs);
        EXPECT_DOUBLE_EQ(r.s.frameSilenceMs(), r.silenceMs);
    }
}

} // namespace
} // namespace tq80::rtu
