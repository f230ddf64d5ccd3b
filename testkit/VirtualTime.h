#pragma once

#include "platform/Clock.h"
#include "platform/Timer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tq80::testkit {

class VirtualTimer;

// Virtual milliseconds for tests: nothing happens between calls to advance(),
// and advance() runs every timer tick and scheduled action that falls due, in
// time order (ties in the order they were scheduled).
class VirtualTime final : public Clock {
public:
    // The tick count starts at startTick, so tests can place the wrap of the
    // 32-bit count where they need it.
    explicit VirtualTime(std::uint32_t startTick = 0)
        : startTick_(startTick) {}
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
    ~VirtualTime() override;

    std::uint32_t tickCount() override { return startTick_ + static_cast<std::uint32_t>(now_); }
    // Milliseconds since the start, without wrap.
    std::uint64_t now() const { return now_; }

    void advance(std::uint64_t ms) { advanceTo(now_ + ms); }
    void advanceTo(std::uint64_t when);
    // Advances until pred() holds or the limit passes; gives whether it held.
    bool advanceUntil(const std::function<bool()>& pred, std::uint64_t limitMs);

    void at(std::uint64_t when, std::function<void()> action);
    std::unique_ptr<VirtualTimer> createTimer();

private:
    friend class VirtualTimer;
    struct Due {
        std::uint64_t when;
        std::uint64_t seq;
    };
    struct Action {
        Due due;
        std::function<void()> run;
    };

    std::uint64_t nextSeq() { return ++seq_; }
    void forget(VirtualTimer* timer);
    bool runNextDue(std::uint64_t limit);

    std::uint32_t startTick_;
    std::uint64_t now_ = 0;
    std::uint64_t seq_ = 0;
    std::vector<VirtualTimer*> timers_;
    std::vector<Action> actions_;
};

class VirtualTimer final : public Timer {
public:
    explicit VirtualTimer(VirtualTime& time);
    ~VirtualTimer() override;

    void start() override;
    void stop() override { active_ = false; }
    void setInterval(int ms) override;
    int interval() const override { return interval_; }
    bool isActive() const override { return active_; }

    // Ticks delivered so far.
    int ticks() const { return ticks_; }

private:
    friend class VirtualTime;
    void schedule();
    bool firesBy(std::uint64_t limit) const;

    VirtualTime* time_;
    int interval_ = 0;
    bool active_ = false;
    VirtualTime::Due due_{0, 0};
    int ticks_ = 0;
};

} // namespace tq80::testkit
