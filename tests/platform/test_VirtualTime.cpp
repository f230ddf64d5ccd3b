/*
 * Checks the simulated clock that other tests rely on: timers and one-off actions fire while
 * advance() moves time forward, without real waiting. Listeners record the simulated moment, so
 * whole sequences are compared exactly.
 */
#include "testkit/VirtualTime.h"

#include <gtest/gtest.h>

#include <string>

using tq80::testkit::VirtualTime;

TEST(VirtualTime, TimersTickInTimeOrderAndTiesInScheduleOrder) {
    VirtualTime time;
    auto a = time.createTimer();
    auto b = time.createTimer();
    std::string log;
    a->tick.connect([&] { log += "a" + std::to_string(time.now()) + " "; });
    b->tick.connect([&] { log += "b" + std::to_string(time.now()) + " "; });
    a->setInterval(50);
    b->setInterval(100);
    a->start();
    b->start();
    time.at(75, [&] { log += "x75 "; });
    time.advance(200);
    // At 100 both are due; b was scheduled (at 0) before a (at 50).
    EXPECT_EQ(log, "a50 x75 b100 a100 a150 b200 a200 ");
    EXPECT_EQ(time.now(), 200u);
}

TEST(VirtualTime, StoppedOrIntervalLessTimersNeverTick) {
    VirtualTime time;
    auto t = time.createTimer();
    t->start(); // no interval yet
    time.advance(1000);
    EXPECT_EQ(t->ticks(), 0);
    t->setInterval(10);
    // Ticks fall 10 and 20 ms after the interval is set; the 5 ms left over give none.
    time.advance(25);
    EXPECT_EQ(t->ticks(), 2);
    t->stop();
    time.advance(1000);
    EXPECT_EQ(t->ticks(), 2);
}

TEST(VirtualTime, AListenerThatRestartsTheTimerBeginsANewCountDown) {
    VirtualTime time;
    auto t = time.createTimer();
    std::vector<std::uint64_t> at;
    // The first listener stops, the second restarts with another interval:
    // the order of listeners decides what holds.
    t->tick.connect([&] {
        at.push_back(time.now());
        t->stop();
    });
    t->tick.connect([&] {
        // At 300 and 310 fewer than three times are recorded, so the timer restarts at 10 ms. At
        // 320 the third is already stored and it stays stopped.
        t->setInterval(10);
        if (at.size() < 3) {
            t->start();
        }
    });
    t->setInterval(300);
    t->start();
    time.advance(1000);
    EXPECT_EQ(at, (std::vector<std::uint64_t>{300, 310, 320}));
}

TEST(VirtualTime, TickCountStartsWhereAskedAndWraps) {
    // 0xFFFFFFF0 plus 0x20 passes 32 bits and leaves 0x10, while now() counts from zero regardless
    // of the start value.
    VirtualTime time(0xFFFFFFF0u);
    time.advance(0x20);
    EXPECT_EQ(time.tickCount(), 0x10u);
    EXPECT_EQ(time.now(), 0x20u);
}
