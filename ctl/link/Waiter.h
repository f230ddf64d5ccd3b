#pragma once

// Time as the link sees it. The program blocks on the port (or
// the gateway's connection) until a byte comes or the time is up; tests
// advance virtual time instead.

#include <functional>

namespace tq80::ctl {

// What a reply arrives on, for a waiter that can block until it does.
class InputSource {
public:
    enum class Wait {
        Ready,      // bytes wait to be read, or the source failed (the next read says so)
        TimedOut,   // nothing came within the time
        Unsupported // this source cannot block: the caller has to poll
    };
    virtual ~InputSource() = default;
    // Blocks for at most timeoutMs. bytes: how many the caller still waits
    // for; a source may wake it once they are all there rather than at the
    // first.
    virtual Wait waitForInput(double timeoutMs, int bytes) = 0;
};

class Waiter {
public:
    virtual ~Waiter() = default;
    // Monotonic milliseconds; the origin is arbitrary.
    virtual double nowMs() = 0;
    // Returns once nowMs() has reached untilMs.
    virtual void sleepUntil(double untilMs) = 0;
    // Returns when input may have come from source, at untilMs at the latest;
    // bytes as for InputSource.
    virtual void awaitInput(InputSource& source, double untilMs, int bytes) = 0;
    // The user asked to stop (Ctrl-C): a wait under way ends at once, and the
    // exchange that waited gives up; not while a Hold is alive.
    bool interrupted() { return holds_ == 0 && stopAsked(); }

    // A step that must end whole (a write and its read-back: stopping inside
    // it would leave unknown what the device holds) keeps its waits and its
    // silences whole while it lives; the stop takes effect after it.
    class Hold {
    public:
        explicit Hold(Waiter& waiter)
            : waiter_(waiter) {
            ++waiter_.holds_;
        }
        ~Hold() { --waiter_.holds_; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        Waiter& waiter_;
    };

protected:
    virtual bool stopAsked() { return false; }

private:
    int holds_ = 0;
};

// The monotonic clock of the system. A wait for input blocks on the source
// itself for the whole remaining time, so that a reply is taken the moment
// its first byte lands and an idle line costs no wake-ups; only a source that
// cannot block is polled, in steps of pollStepMs. `idle` runs at every step
// (a window's events, when one is shown), which caps a step at idleStepMs.
class SteadyWaiter final : public Waiter {
public:
    static constexpr double kPollStepMs = 0.2;
    static constexpr double kIdleStepMs = 10.0;

    double nowMs() override;
    void sleepUntil(double untilMs) override;
    void awaitInput(InputSource& source, double untilMs, int bytes) override;

    std::function<void()> idle;
    // Set by a signal handler; a blocked wait wakes at the signal itself.
    std::function<bool()> interruption;

protected:
    bool stopAsked() override { return interruption && interruption(); }

private:
    void sleepFor(double ms);
};

} // namespace tq80::ctl
