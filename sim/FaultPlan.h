#pragma once

// Faults tq80sim can put on its replies, so that a master can be soaked
// against a line that misbehaves: each reply the device gives is, with a
// given probability, turned into one of the chosen faults on its way out.
// The device itself is unaffected: a request that was heard has taken effect.

#include "modbus/Codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::sim {

enum class FaultKind {
    BadCrc,    // one bit of one byte flipped
    Truncate,  // only the first 1..n-1 bytes
    Exception, // an exception reply (server device failure) instead
    Noise,     // 1..8 random bytes just before the reply, in the same burst
    Silence,   // no reply
    Split,     // a pause of 120..900 ms after 1..n-1 bytes
    Late,      // the reply starts 600..2000 ms late
    Vanish,    // after 0..n-1 bytes the line goes away for a while
};
inline constexpr std::size_t kFaultKinds = 8;

std::string_view faultName(FaultKind kind);
// "bad-crc,truncate,..." into kinds, in the order given, without repeats;
// nullopt for an unknown or empty name.
std::optional<std::vector<FaultKind>> parseFaultList(std::string_view list);
// Every kind that needs nothing of the line's set-up: all but Vanish.
std::vector<FaultKind> defaultFaults();

// What goes out instead of one reply.
struct FaultedReply {
    std::optional<FaultKind> fault; // none: the reply as the device gave it
    ByteArray bytes;                // empty: nothing is sent
    double delayMs = 0;             // extra wait before the first byte
    std::size_t pauseAt = 0;        // a pause of pauseMs after this many bytes
    double pauseMs = 0;
    std::optional<std::size_t> vanishAfter; // the line goes away after this many bytes
};

class FaultInjector {
public:
    static constexpr double kMinSplitMs = 120;
    static constexpr double kMaxSplitMs = 900;
    static constexpr double kMinLateMs = 600;
    static constexpr double kMaxLateMs = 2000;
    static constexpr std::uint8_t kServerFailure = 0x04;

    // rate: probability 0..1 that a reply is faulted; kinds: those to choose
    // from, evenly. A rate of 0 or no kinds leaves every reply as it is.
    FaultInjector(double rate, std::vector<FaultKind> kinds, std::uint32_t seed);

    FaultedReply apply(const ByteArray& reply);

    std::uint64_t count(FaultKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
    std::uint64_t replies() const { return replies_; }
    // "bad-crc 3, silence 1" over the kinds in use.
    std::string summary() const;

private:
    double rate_;
    std::vector<FaultKind> kinds_;
    std::mt19937 rng_;
    std::array<std::uint64_t, kFaultKinds> counts_{};
    std::uint64_t replies_ = 0;
};

} // namespace tq80::sim
