#pragma once

// tq80ctl's waiter on the kit's virtual clock, for tq80ctl run in-process.

#include "ctl/Waiter.h"
#include "testkit/VirtualTime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tq80::testkit {

// Time passes only when the code under test waits.
class VirtualWaiter final : public ctl::Waiter {
public:
    explicit VirtualWaiter(VirtualTime& time)
        : time_(time) {}
    double nowMs() override { return static_cast<double>(time_.now()); }
    void sleepUntil(double untilMs) override {
        if (untilMs > nowMs()) {
            time_.advanceTo(static_cast<std::uint64_t>(std::ceil(untilMs)));
        }
    }
    void awaitInput(ctl::InputSource&, double untilMs, int) override {
        const auto now = time_.now();
        auto target =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(untilMs)), now + 1);
        time_.advanceTo(std::max(target, now + 1));
    }

private:
    VirtualTime& time_;
};

} // namespace tq80::testkit
