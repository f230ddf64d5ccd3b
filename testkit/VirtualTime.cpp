/*
 * Keeps a clock that stands still until advanceTo() or advanceUntil() moves it. Both call
 * runNextDue() in a loop, which picks the earliest timer tick or scheduled action, sets the time
 * to its moment and runs it. Timers enter themselves in the clock's list on construction, and they
 * draw sequence numbers from the same counter as the actions, so one order covers both.
 */
#include "testkit/VirtualTime.h"

#include <algorithm>

namespace tq80::testkit {

VirtualTime::~VirtualTime() {
    for (VirtualTimer* t : timers_) {
        // A timer may outlive the clock; with a null pointer its destructor and schedule() leave
        // the clock alone.
        t->time_ = nullptr;
    }
}

void VirtualTime::at(std::uint64_t when, std::function<void()> action) {
    // A moment already past becomes now, so time never steps back: at(50) with the clock at 80
    // runs at 80.
    actions_.push_back({{std::max(when, now_), nextSeq()}, std::move(action)});
}

std::unique_ptr<VirtualTimer> VirtualTime::createTimer() {
    return std::make_unique<VirtualTimer>(*this);
}

void VirtualTime::forget(VirtualTimer* timer) {
    std::erase(timers_, timer);
}

bool VirtualTime::runNextDue(std::uint64_t limit) {
    auto earlier = [](const Due& a, const Due& b) {
        return a.when != b.when ? a.when < b.when : a.seq < b.seq;
    };
    VirtualTimer* timer = nullptr;
    for (VirtualTimer* t : timers_) {
        if (t->firesBy(limit) && (timer == nullptr || earlier(t->due_, timer->due_))) {
            timer = t;
        }
    }
    auto action = actions_.end();
    for (auto it = actions_.begin(); it != actions_.end(); ++it) {
        if (it->due.when <= limit && (action == actions_.end() || earlier(it->due, action->due))) {
            action = it;
        }
    }
    const bool actionFirst =
        action != actions_.end() && (timer == nullptr || earlier(action->due, timer->due_));
    if (actionFirst) {
        now_ = action->due.when;
        // Taken out and erased before it runs, because the action may call at(), which can move
        // the vector's elements and invalidate the iterator.
        auto run = std::move(action->run);
        actions_.erase(action);
        run();
        return true;
    }
    if (timer != nullptr) {
        now_ = timer->due_.when;
        // The next tick is due one interval on, unless a listener restarts or
        // stops the timer.
        timer->schedule();
        ++timer->ticks_;
        timer->tick.raise();
        return true;
    }
    return false;
}

void VirtualTime::advanceTo(std::uint64_t when) {
    while (runNextDue(when)) {
    }
    now_ = std::max(now_, when);
}

bool VirtualTime::advanceUntil(const std::function<bool()>& pred, std::uint64_t limitMs) {
    const std::uint64_t limit = now_ + limitMs;
    while (!pred()) {
        if (!runNextDue(limit)) {
            now_ = limit;
            // Asked once more, since the condition may depend on the time, which has just jumped
            // to the limit.
            return pred();
        }
    }
    return true;
}

VirtualTimer::VirtualTimer(VirtualTime& time)
    : time_(&time) {
    time.timers_.push_back(this);
}

VirtualTimer::~VirtualTimer() {
    if (time_ != nullptr) {
        time_->forget(this);
    }
}

void VirtualTimer::start() {
    active_ = true;
    schedule();
}

void VirtualTimer::setInterval(int ms) {
    interval_ = ms;
    // Like a running QTimer, a new interval begins a new count-down.
    if (active_) {
        schedule();
    }
}

void VirtualTimer::schedule() {
    if (time_ != nullptr) {
        // The fresh sequence number puts a restarted timer behind whatever was already due at the
        // same moment.
        due_ = {time_->now_ + static_cast<std::uint64_t>(std::max(interval_, 0)), time_->nextSeq()};
    }
}

bool VirtualTimer::firesBy(std::uint64_t limit) const {
    // A timer without an interval never fires, as in the window toolkit the
    // tool was designed on.
    return active_ && interval_ > 0 && due_.when <= limit;
}

} // namespace tq80::testkit
