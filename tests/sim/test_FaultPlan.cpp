/*
 * Tests the part of the simulator that spoils replies on purpose. A list of fault names is parsed
 * into kinds, and an injector built from a rate, such a list and a seed is given one good reply at
 * a time. What it returns describes the bytes to send, any delay or pause, and which fault was
 * chosen. The tests check each kind alone at rate 1, then the mixture at a lower rate, along with
 * the injector's own counters.
 */
#include "sim/FaultPlan.h"

#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace tq80::sim {
namespace {

using test::bytes;

// Channel 1 at 25.3: seven bytes with a good CRC.
const ByteArray kReply = bytes("01 03 02 00 FD 79 C5");

bool crcOk(const ByteArray& b) {
    return CheckCRC(b, static_cast<std::int16_t>(b.size()));
}

// A list keeps the order of first mention and drops repeats, so "late,silence,late" gives two
// kinds.
TEST(FaultPlan, ListsOfNames) {
    EXPECT_EQ(parseFaultList("bad-crc"), (std::vector<FaultKind>{FaultKind::BadCrc}));
    EXPECT_EQ(parseFaultList("late,silence,late"),
              (std::vector<FaultKind>{FaultKind::Late, FaultKind::Silence}));
    EXPECT_EQ(parseFaultList("bad-crc,truncate,exception,noise,silence,split,late,vanish")->size(),
              kFaultKinds);
    // Names are matched exactly: an empty entry, a capital letter or a space after the comma
    // spoils the whole list.
    for (const char* bad : {"", "bogus", "bad-crc,", ",late", "Late", "bad-crc, late"}) {
        EXPECT_FALSE(parseFaultList(bad).has_value()) << bad;
    }
    // Vanish is the one kind that must be asked for by name.
    EXPECT_EQ(defaultFaults().size(), kFaultKinds - 1);
    for (FaultKind k : defaultFaults()) {
        EXPECT_NE(k, FaultKind::Vanish);
        EXPECT_EQ(parseFaultList(faultName(k)), (std::vector<FaultKind>{k}));
    }
}

TEST(FaultPlan, NoRateNoFault) {
    FaultInjector none(0.0, defaultFaults(), 1);
    for (int i = 0; i < 1000; ++i) {
        const FaultedReply out = none.apply(kReply);
        ASSERT_FALSE(out.fault.has_value());
        ASSERT_EQ(out.bytes, kReply);
        ASSERT_EQ(out.delayMs, 0.0);
        ASSERT_EQ(out.pauseMs, 0.0);
        ASSERT_FALSE(out.vanishAfter.has_value());
    }
    // The counter takes in replies that pass unharmed.
    EXPECT_EQ(none.replies(), 1000u);
}

// What each fault does to the reply, over many draws.
TEST(FaultPlan, EachFaultDoesWhatItsNameSays) {
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        const auto kind = static_cast<FaultKind>(k);
        SCOPED_TRACE(std::string(faultName(kind)));
        // Rate 1 with a single kind forces that fault onto each reply.
        FaultInjector faults(1.0, {kind}, 7);
        for (int i = 0; i < 200; ++i) {
            const FaultedReply out = faults.apply(kReply);
            ASSERT_EQ(out.fault, kind);
            const ByteArray& b = out.bytes;
            switch (kind) {
            case FaultKind::BadCrc: {
                ASSERT_EQ(b.size(), kReply.size());
                int bits = 0;
                for (std::size_t j = 0; j < b.size(); ++j) {
                    // XOR leaves the differing bits set, and their sum must be 1. The flipped bit
                    // may sit anywhere in the frame, since a CRC-16 notices any single-bit error.
                    bits += __builtin_popcount(b[j] ^ kReply[j]);
                }
                EXPECT_EQ(bits, 1);
                EXPECT_FALSE(crcOk(b));
                break;
            }
            case FaultKind::Truncate:
                // One to six of the seven bytes remain, always from the start.
                ASSERT_GE(b.size(), 1u);
                ASSERT_LT(b.size(), kReply.size());
                EXPECT_TRUE(std::equal(b.begin(), b.end(), kReply.begin()));
                break;
            case FaultKind::Exception:
                // Function 03 with its top bit set is 83, followed by exception code 04 and a
                // fresh CRC.
                EXPECT_EQ(b, test::framed("01 83 04"));
                break;
            case FaultKind::Noise:
                // One to eight bytes of noise come in front; the 7 below is the length of the
                // intact reply at the end.
                ASSERT_GT(b.size(), kReply.size());
                ASSERT_LE(b.size(), kReply.size() + 8);
                EXPECT_TRUE(std::equal(kReply.begin(), kReply.end(), b.end() - 7));
                break;
            case FaultKind::Silence:
                EXPECT_TRUE(b.empty());
                break;
            case FaultKind::Split:
                EXPECT_EQ(b, kReply);
                // A pause from position 1 to 6 leaves at least one byte on either side, so the
                // reply really comes in two parts.
                EXPECT_GE(out.pauseAt, 1u);
                EXPECT_LT(out.pauseAt, kReply.size());
                EXPECT_GE(out.pauseMs, FaultInjector::kMinSplitMs);
                EXPECT_LE(out.pauseMs, FaultInjector::kMaxSplitMs);
                break;
            case FaultKind::Late:
                EXPECT_EQ(b, kReply);
                EXPECT_GE(out.delayMs, FaultInjector::kMinLateMs);
                EXPECT_LE(out.delayMs, FaultInjector::kMaxLateMs);
                break;
            case FaultKind::Vanish:
                EXPECT_EQ(b, kReply);
                ASSERT_TRUE(out.vanishAfter.has_value());
                // The bytes stay whole, but the position lies before the end of the reply; 0 is
                // allowed.
                EXPECT_LT(*out.vanishAfter, kReply.size());
                break;
            }
        }
        EXPECT_EQ(faults.count(kind), 200u);
    }
}

// Two injectors with the same seed must agree on each reply, both in the fault and in the
// resulting bytes.
TEST(FaultPlan, RateAndChoiceAreEvenAndTheSeedRepeatsThem) {
    FaultInjector a(0.3, defaultFaults(), 42);
    FaultInjector b(0.3, defaultFaults(), 42);
    std::map<FaultKind, int> seen;
    int faulted = 0;
    for (int i = 0; i < 14000; ++i) {
        const FaultedReply x = a.apply(kReply);
        const FaultedReply y = b.apply(kReply);
        ASSERT_EQ(x.fault, y.fault);
        ASSERT_EQ(x.bytes, y.bytes);
        if (x.fault) {
            ++faulted;
            ++seen[*x.fault];
        }
    }
    // 14000 replies at rate 0.3 make 4200 faults on average with a standard deviation of about 54,
    // so 300 leaves more than five of them.
    EXPECT_NEAR(faulted, 4200, 300);
    for (FaultKind k : defaultFaults()) {
        // Seven default kinds share the 4200, 600 each, with a deviation of about 24.
        EXPECT_NEAR(seen[k], 600, 120) << faultName(k);
        EXPECT_EQ(a.count(k), static_cast<std::uint64_t>(seen[k]));
    }
    EXPECT_NE(a.summary().find("bad-crc " + std::to_string(seen[FaultKind::BadCrc])),
              std::string::npos)
        << a.summary();
}

} // namespace
} // namespace tq80::sim
