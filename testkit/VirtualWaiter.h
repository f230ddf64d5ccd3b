#pragma once

// tq80ctl's waiter on the kit's virtual clock, for tq80ctl run in-process.

#include "ctl/link/Waiter.h"
#include "testkit/VirtualTime.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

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
    void awaitInput(ctl::InputSource&, double untilMs, int bytes) override {
        const auto until = static_cast<std::uint64_t>(std::ceil(untilMs));
        if (readable) {
            // As a port's minimum count does: asleep until all the bytes
            // asked for are there, or the time is up.
            do {
                time_.advance(1);
            } while (time_.now() < until && readable() < static_cast<std::size_t>(bytes) &&
                     !interrupted());
            return;
        }
        const auto now = time_.now();
        const auto target = std::min<std::uint64_t>(until, now + 1);
        time_.advanceTo(std::max(target, now + 1));
    }

    // Set: a wait for input wakes only once this many bytes are readable,
    // not at each millisecond.
    std::function<std::size_t()> readable;
    // The user's Ctrl-C, as the program's signal flag gives it.
    std::function<bool()> interruption;

protected:
    bool stopAsked() override { return interruption && interruption(); }

private:
    VirtualTime& time_;
};

} // namespace tq80::testkit
