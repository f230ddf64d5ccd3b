/*
 * Spoils a chosen share of replies on purpose. The kinds come from parseFaultList or
 * defaultFaults; apply decides for each reply whether to fault it, picks a kind, and either alters
 * the bytes or sets the timing fields for the caller to act on. Every draw comes from the one
 * seeded generator, so adding or reordering draws changes all later faults.
 */
#include "sim/FaultPlan.h"

#include <algorithm>

namespace tq80::sim {

namespace {

// Must stand in the order of FaultKind: faultName indexes it by kind, and parseFaultList turns a
// position back into a kind.
constexpr std::array<std::string_view, kFaultKinds> kNames = {
    "bad-crc", "truncate", "exception", "noise", "silence", "split", "late", "vanish"};

constexpr std::size_t kMaxNoise = 8;

} // namespace

std::string_view faultName(FaultKind kind) {
    return kNames[static_cast<std::size_t>(kind)];
}

std::optional<std::vector<FaultKind>> parseFaultList(std::string_view list) {
    std::vector<FaultKind> kinds;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // Without a further comma the length is huge and substr stops at the end of the list. An
        // empty name matches nothing, so "" and "noise," are refused.
        const std::string_view name = list.substr(start, comma - start);
        const auto it = std::find(kNames.begin(), kNames.end(), name);
        if (it == kNames.end()) {
            return std::nullopt;
        }
        const auto kind = static_cast<FaultKind>(it - kNames.begin());
        // Repeats are dropped, so "late,late,noise" leaves both kinds equally likely in apply.
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            kinds.push_back(kind);
        }
        if (comma == std::string_view::npos) {
            return kinds;
        }
        start = comma + 1;
    }
}

std::vector<FaultKind> defaultFaults() {
    return {FaultKind::BadCrc,  FaultKind::Truncate, FaultKind::Exception, FaultKind::Noise,
            FaultKind::Silence, FaultKind::Split,    FaultKind::Late};
}

FaultInjector::FaultInjector(double rate, std::vector<FaultKind> kinds, std::uint32_t seed)
    : rate_(rate)
    , kinds_(std::move(kinds))
    , rng_(seed) {}

FaultedReply FaultInjector::apply(const ByteArray& reply) {
    ++replies_;
    FaultedReply out;
    out.bytes = reply;
    // The draw lies in [0, 1), so rate 0 never faults and rate 1 always does.
    if (kinds_.empty() || reply.empty() ||
        !(std::uniform_real_distribution<double>(0, 1)(rng_) < rate_)) {
        return out;
    }
    const FaultKind kind =
        kinds_[std::uniform_int_distribution<std::size_t>(0, kinds_.size() - 1)(rng_)];
    const std::size_t n = reply.size();
    // A place strictly inside the reply: 1..n-1 bytes before it.
    auto inside = [&] {
        return n < 2 ? std::size_t{1} : std::uniform_int_distribution<std::size_t>(1, n - 1)(rng_);
    };
    out.fault = kind;
    switch (kind) {
    case FaultKind::BadCrc: {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
        // Flipping exactly one bit always changes the byte, and a CRC detects any single-bit
        // error.
        out.bytes[at] ^=
            static_cast<std::uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(rng_));
        break;
    }
    case FaultKind::Truncate:
        // Eight bytes are cut to 1..7. A one-byte reply is cut to nothing and then counts as
        // silence.
        out.bytes.resize(std::min(inside(), n - 1));
        if (out.bytes.empty()) {
            out.fault = FaultKind::Silence;
        }
        break;
    case FaultKind::Exception: {
        const std::uint8_t station = reply[0];
        const std::uint8_t function = n > 1 ? reply[1] : 0;
        out.bytes = AppendCRC(
            {station, static_cast<std::uint8_t>(function | kExceptionBit), kServerFailure});
        break;
    }
    case FaultKind::Noise: {
        ByteArray noise(std::uniform_int_distribution<std::size_t>(1, kMaxNoise)(rng_));
        for (auto& b : noise) {
            // Drawn as int because the standard distribution does not support 8-bit types.
            b = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng_));
        }
        out.bytes.insert(out.bytes.begin(), noise.begin(), noise.end());
        break;
    }
    case FaultKind::Silence:
        out.bytes.clear();
        break;
    case FaultKind::Split:
        out.pauseAt = inside();
        out.pauseMs = std::uniform_real_distribution<double>(kMinSplitMs, kMaxSplitMs)(rng_);
        break;
    case FaultKind::Late:
        out.delayMs = std::uniform_real_distribution<double>(kMinLateMs, kMaxLateMs)(rng_);
        break;
    case FaultKind::Vanish:
        out.vanishAfter = std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
        break;
    }
    // Uses out.fault, not kind, since a truncation may have become silence.
    ++counts_[static_cast<std::size_t>(*out.fault)];
    return out;
}

std::string FaultInjector::summary() const {
    std::string s;
    for (const FaultKind kind : kinds_) {
        if (!s.empty()) {
            s += ", ";
        }
        s += std::string(faultName(kind)) + " " + std::to_string(count(kind));
    }
    return s;
}

} // namespace tq80::sim
