// The program's own waiter in real time: a wait for input blocks on the
// source for the whole time left, rather than waking every fraction of a
// millisecond to look.

#include "ctl/link/Waiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tq80::ctl::test {
namespace {

using namespace std::chrono_literals;

// A pipe: input is whatever the test writes into it.
class PipeSource final : public InputSource {
public:
    PipeSource() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        read_ = fds[0];
        write_ = fds[1];
    }
    ~PipeSource() override {
        close(read_);
        close(write_);
    }
    Wait waitForInput(double timeoutMs, int) override {
        ++calls;
        pollfd p{read_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(std::ceil(timeoutMs))) > 0 ? Wait::Ready
                                                                       : Wait::TimedOut;
    }
    void put() { EXPECT_EQ(write(write_, "x", 1), 1); }

    int calls = 0;

private:
    int read_ = -1;
    int write_ = -1;
};

class Unblockable final : public InputSource {
public:
    Wait waitForInput(double, int) override {
        ++calls;
        return Wait::Unsupported;
    }
    int calls = 0;
};

TEST(SteadyWaiter, AWaitForInputBlocksOnceForTheWholeTimeLeft) {
    SteadyWaiter waiter;
    PipeSource source;
    double start = waiter.nowMs();
    waiter.awaitInput(source, start + 80, 1);
    EXPECT_GE(waiter.nowMs() - start, 79.9);
    EXPECT_LT(waiter.nowMs() - start, 150);
    EXPECT_EQ(source.calls, 1);

    // Input ends the wait when it lands, not at the next look.
    std::thread writer([&] {
        std::this_thread::sleep_for(30ms);
        source.put();
    });
    start = waiter.nowMs();
    waiter.awaitInput(source, start + 2000, 1);
    const double waited = waiter.nowMs() - start;
    writer.join();
    EXPECT_GE(waited, 29);
    EXPECT_LT(waited, 150);
    EXPECT_EQ(source.calls, 2);

    // The time is up already: no wait at all.
    waiter.awaitInput(source, waiter.nowMs() - 1, 1);
    EXPECT_EQ(source.calls, 2);
}

TEST(SteadyWaiter, ASourceThatCannotBlockIsPolledInShortSteps) {
    SteadyWaiter waiter;
    Unblockable source;
    const double start = waiter.nowMs();
    waiter.awaitInput(source, start + 1000, 1);
    EXPECT_EQ(source.calls, 1);
    EXPECT_GE(waiter.nowMs() - start, SteadyWaiter::kPollStepMs * 0.9);
    EXPECT_LT(waiter.nowMs() - start, 50);
}

TEST(SteadyWaiter, AWindowsEventsRunAtLeastEveryIdleStep) {
    SteadyWaiter waiter;
    PipeSource source;
    int idles = 0;
    waiter.idle = [&] { ++idles; };
    const double start = waiter.nowMs();
    while (waiter.nowMs() < start + 100) {
        waiter.awaitInput(source, start + 100, 1);
    }
    EXPECT_GE(idles, static_cast<int>(100 / SteadyWaiter::kIdleStepMs) - 1);
    EXPECT_LE(idles, static_cast<int>(100 / SteadyWaiter::kIdleStepMs) + 2);
}

} // namespace
} // namespace tq80::ctl::test
