/*
 * Checks how a stream of bytes is cut into Modbus frames. Bytes go in through push() in arbitrary
 * portions, and silence() marks the gap on the line that ends a message; both return pieces, each
 * either a frame or dropped bytes. What cannot be decided yet stays pending until more bytes or a
 * silence arrive. The main rule is that no byte is lost or reordered, and it is tested with a
 * table, endless garbage and random streams.
 */
#include "sim/FrameAssembler.h"

#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tq80::sim {
namespace {

using test::bytes;
using Kind = FrameAssembler::Piece::Kind;

const std::string kRead = "01 03 00 28 00 01 04 02";
const std::string kReadAll = "00 03 00 28 00 08 C5 D5";
const std::string kWriteOffset = "01 06 01 F4 FF F1 49 B0";
// Function 10 carries its own length: the byte count 10 announces 16 data bytes, so the frame has
// 7 + 16 + 2 = 25 bytes.
const std::string kWriteAll =
    "01 10 01 F4 00 08 10 00 0A FF F6 00 00 00 7F FF 80 00 05 FF FB 00 02 76 68";

// One call on the assembler and the pieces it must return, in order. An empty list means that the
// bytes go on waiting.
struct Step {
    std::string push;              // bytes to push; "" means a silence
    std::vector<std::string> want; // "F <hex>" for a frame, "D <hex>" for dropped bytes
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

// Joins the pieces into one line for the message of a failed comparison.
std::string show(const std::vector<FrameAssembler::Piece>& pieces) {
    std::string s;
    for (const auto& p : pieces) {
        s += (p.kind == Kind::Frame ? "F " : "D ") + GetHEXString(p.bytes) + "; ";
    }
    return s;
}

TEST(FrameAssembler, CutsTheStreamIntoFrames) {
    // A complete request with a good CRC comes out without waiting for the silence. If the CRC
    // fails at the expected length, the first byte is dropped and the search goes on: after "D 01"
    // the rest begins 03 00, whose function has no known length, so it waits. The silence then
    // settles what is left, finding a frame even behind garbage. The header with byte count FF
    // announces 7 + 255 + 2 = 264 bytes, so the good frame behind it is found only at the silence.
    const std::vector<Case> cases = {
        {"whole frame at once", {{kRead, {"F " + kRead}}, {"", {}}}},
        {"frame in two reads", {{"01 03 00", {}}, {"28 00 01 04 02", {"F " + kRead}}}},
        {"frame byte by byte",
         {{"01", {}},
          {"03", {}},
          {"00", {}},
          {"28", {}},
          {"00", {}},
          {"01", {}},
          {"04", {}},
          {"02", {"F " + kRead}}}},
        {"two frames in one read", {{kRead + " " + kReadAll, {"F " + kRead, "F " + kReadAll}}}},
        {"write multiple split before its byte count",
         {{kWriteAll.substr(0, 17), {}}, {kWriteAll.substr(18), {"F " + kWriteAll}}}},
        {"write then read", {{kWriteOffset + " " + kRead, {"F " + kWriteOffset, "F " + kRead}}}},
        {"garbage before a frame waits for the silence",
         {{"FF FF " + kRead, {}}, {"", {"D FF FF", "F " + kRead}}}},
        {"bad CRC is dropped",
         {{"01 03 00 28 00 01 04 03", {"D 01"}}, {"", {"D 03 00 28 00 01 04 03"}}}},
        {"a partial frame ends at the silence",
         {{"01 03 00 28", {}}, {"", {"D 01 03 00 28"}}, {kRead, {"F " + kRead}}}},
        {"a frame found behind a cut-off one",
         {{"01 03 00 " + kRead, {"D 01"}}, {"", {"D 03 00", "F " + kRead}}}},
        {"a header announcing more than follows",
         {{"01 10 00 00 00 01 FF " + kRead, {}}, {"", {"D 01 10 00 00 00 01 FF", "F " + kRead}}}},
        {"a function without a length ends at the silence",
         {{"01 04 00 28 00 01 B1 C2", {}}, {"", {"F 01 04 00 28 00 01 B1 C2"}}}},
        {"garbage without a frame", {{"12 34 56", {}}, {"", {"D 12 34 56"}}}},
        {"a lone station byte", {{"01", {}}, {"", {"D 01"}}}},
        {"silence with nothing waiting", {{"", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One assembler per case, kept through its steps, as the pending bytes are what the later
        // steps depend on.
        FrameAssembler a;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.push.empty() ? "silence" : "push " + step.push);
            const auto got = step.push.empty() ? a.silence() : a.push(bytes(step.push));
            std::vector<std::string> shown;
            for (const auto& p : got) {
                shown.push_back((p.kind == Kind::Frame ? "F " : "D ") + GetHEXString(p.bytes));
            }
            EXPECT_EQ(shown, step.want) << show(got);
        }
    }
}

TEST(FrameAssembler, ContinuousGarbageStaysBounded) {
    FrameAssembler a;
    std::size_t dropped = 0;
    for (int i = 0; i < 50; ++i) {
        // FF has no known length as a function, so these bytes would wait for a silence that never
        // comes; the limit must push them out.
        for (const auto& p : a.push(ByteArray(100, 0xFF))) {
            EXPECT_EQ(p.kind, Kind::Dropped);
            dropped += p.bytes.size();
        }
        EXPECT_LE(a.pending(), FrameAssembler::kMaxPending);
    }
    // 50 portions of 100 bytes: what was dropped and what still waits must add up to all of them.
    EXPECT_EQ(dropped + a.pending(), 5000u);
    a.silence();
    EXPECT_EQ(a.pending(), 0u);
    // After the silence the assembler must be as good as new.
    const auto after = a.push(bytes(kRead));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, Kind::Frame);
}

TEST(FrameAssembler, DiscardForgetsWhatWaits) {
    FrameAssembler a;
    a.push(bytes("01 03 00"));
    // Discarded bytes are handed back to the caller and must not come out again at the next
    // silence.
    EXPECT_EQ(GetHEXString(a.discard()), "01 03 00");
    EXPECT_EQ(a.pending(), 0u);
    EXPECT_TRUE(a.silence().empty());
}

// Every byte comes out exactly once, in order, whatever the stream holds;
// frames mixed into garbage are found again.
TEST(FrameAssembler, RandomStreamsLoseNoByteAndFindFrames) {
    std::mt19937 rng(99);
    const ByteArray frame = bytes(kRead);
    for (int run = 0; run < 300; ++run) {
        FrameAssembler a;
        ByteArray in;
        ByteArray out;
        int framesIn = 0;
        int framesFound = 0;
        for (int burst = 0; burst < 10; ++burst) {
            ByteArray b(rng() % 30);
            for (auto& x : b) {
                // About a quarter of the garbage is 01, which gives many false beginnings of a
                // frame for station 1.
                x = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x01 : rng());
            }
            if (rng() % 2 == 0) {
                // The frame always ends its burst, so only the garbage before it can get in its
                // way.
                b.insert(b.end(), frame.begin(), frame.end());
                ++framesIn;
            }
            in.insert(in.end(), b.begin(), b.end());
            std::vector<FrameAssembler::Piece> pieces;
            for (std::size_t at = 0; at < b.size();) {
                // Portions of 1 to 9 bytes, cut short at the end of the burst, place the borders
                // at random inside frames.
                const std::size_t n = std::min<std::size_t>(1 + rng() % 9, b.size() - at);
                for (auto& p : a.push(ByteArray(b.begin() + at, b.begin() + at + n))) {
                    pieces.push_back(std::move(p));
                }
                at += n;
            }
            // A silence after each burst empties the assembler, so garbage cannot reach into the
            // next burst.
            for (auto& p : a.silence()) {
                pieces.push_back(std::move(p));
            }
            for (const auto& p : pieces) {
                out.insert(out.end(), p.bytes.begin(), p.bytes.end());
                if (p.kind == Kind::Frame) {
                    EXPECT_TRUE(CheckCRC(p.bytes, static_cast<std::int16_t>(p.bytes.size())));
                    // Random bytes may form another frame with a good CRC. It is a valid piece but
                    // does not count as one of those put in.
                    framesFound += p.bytes == frame ? 1 : 0;
                }
            }
        }
        // Comparing the joined pieces with the input catches lost, doubled and reordered bytes at
        // once.
        ASSERT_EQ(out, in);
        // Garbage may swallow a frame that it overlaps, but not most of them.
        EXPECT_GE(framesFound * 10, framesIn * 7) << run;
    }
}

} // namespace
} // namespace tq80::sim
