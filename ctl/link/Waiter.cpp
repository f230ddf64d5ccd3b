/*
 * Waits against the steady clock in bounded steps, running the idle callback between them when one
 * is set; the input wait makes a single step and returns, so its caller has to look for bytes and
 * call again.
 */
#include "ctl/link/Waiter.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tq80::ctl {

double SteadyWaiter::nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void SteadyWaiter::sleepFor(double ms) {
    if (ms <= 0) {
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

void SteadyWaiter::sleepUntil(double untilMs) {
    for (double now = nowMs(); now < untilMs && !interrupted(); now = nowMs()) {
        if (idle) {
            idle();
            // idle() may have used up the time left, so the clock is read again; sleepFor drops a
            // step that has become zero or negative.
            now = nowMs();
        }
        // Long waits sleep in coarser steps while nobody needs the events.
        const double step = idle ? kIdleStepMs : 50.0;
        sleepFor(std::min(untilMs - now, step));
    }
}

void SteadyWaiter::awaitInput(InputSource& source, double untilMs, int bytes) {
    if (idle) {
        idle();
    }
    double left = untilMs - nowMs();
    if (left <= 0) {
        return;
    }
    if (idle) {
        left = std::min(left, kIdleStepMs);
    }
    if (source.waitForInput(left, bytes) == InputSource::Wait::Unsupported) {
        sleepFor(std::min(left, kPollStepMs));
    }
}

} // namespace tq80::ctl
