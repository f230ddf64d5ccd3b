#pragma once

// Time as the transaction layer sees it. The program waits on the monotonic
// clock in short sleeps; tests advance virtual time instead.

#include <functional>

namespace tq80::ctl {

class Waiter {
public:
    virtual ~Waiter() = default;
    // Monotonic milliseconds; the origin is arbitrary.
    virtual double nowMs() = 0;
    // Returns once nowMs() has reached untilMs.
    virtual void sleepUntil(double untilMs) = 0;
    // One short pause of a polling loop: returns after a little while, or at
    // untilMs if that comes first.
    virtual void pollStep(double untilMs) = 0;
};

// The monotonic clock of the system. Sleeps in steps of at most stepMs, so
// that a reply is noticed within a fraction of a character even at 115200
// bit/s; `idle` runs at every step (a window's events, when one is shown).
class SteadyWaiter final : public Waiter {
public:
    static constexpr double kDefaultStepMs = 0.2;

    explicit SteadyWaiter(double stepMs = kDefaultStepMs)
        : stepMs_(stepMs) {}

    double nowMs() override;
    void sleepUntil(double untilMs) override;
    void pollStep(double untilMs) override;

    std::function<void()> idle;

private:
    void sleepFor(double ms);

    double stepMs_;
};

} // namespace tq80::ctl
