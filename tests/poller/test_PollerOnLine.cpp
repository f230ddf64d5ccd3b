// The poll on the system's lines, against tq80sim on a pseudo-terminal and
// as a gateway on loopback, in real time: each test bounded to a few seconds.

#include "ctl/link/Waiter.h"
#include "poller/BusPoller.h"
#include "poller/SystemLines.h"
#include "testkit/SimProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tq80::poller::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The poller's thread appends events while the test's thread reads them, so each access takes the
// mutex and the readers return copies. Both vectors grow under one lock, so entry i of one belongs
// to entry i of the other.
class Kinds final : public EventSink {
public:
    void event(const Event& e) override {
        std::lock_guard lock(mutex_);
        kinds_.push_back(e.kind);
        texts_.push_back(e.text);
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<EventKind> kinds() {
        std::lock_guard lock(mutex_);
        return kinds_;
    }

private:
    std::mutex mutex_;
    std::vector<EventKind> kinds_;
    std::vector<std::string> texts_;
};

// A bus polled on its own thread, as the service polls it.
struct Running {
    Running(BusConfig config, std::function<std::vector<std::string>()> systemPorts = {})
        : lines(std::move(systemPorts)) {
        // The layout must be set while config still holds its name and stations, before it is
        // moved into the poller. It also gives the snapshot the one bus that until takes with
        // front().
        state.setLayout({{config.name, config.stations}});
        // The waiter is given the same flag as run, so that a wait already in progress can learn
        // of the stop.
        waiter.interruption = [this] { return stop.load(); };
        poller = std::make_unique<BusPoller>(std::move(config), state, lines, waiter, events,
                                             [] { return 0.0; });
        // Started last, once everything the thread uses has been set up.
        thread = std::thread([this] { poller->run(stop); });
    }
    // After stopNow the thread is no longer joinable and nothing is left to do. Otherwise, as when
    // a failed ASSERT leaves the test early, the join is needed here: destroying a joinable
    // std::thread ends the program.
    ~Running() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Waits (in real time, up to limit) until pred holds of the bus.
    bool until(const std::function<bool(const BusStatus&)>& pred,
               std::chrono::milliseconds limit = 3000ms) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            // Looks at a new snapshot every 5 ms. Running out of time only returns false, so the
            // caller must assert the result.
            if (pred(state.snapshot().front())) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Sets stop; how long run took to return.
    std::chrono::milliseconds stopNow() {
        const auto began = Clock::now();
        stop = true;
        // Joins without asking whether it can, so call this at most once for each Running.
        thread.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    }

    // Members are destroyed in reverse order, so the poller goes before the state, lines, waiter
    // and events it was built with. Keep it and the thread below them.
    PlantState state;
    SystemLines lines;
    ctl::SteadyWaiter waiter;
    Kinds events;
    std::atomic<bool> stop{false};
    std::unique_ptr<BusPoller> poller;
    std::thread thread;
};

// The simulators are started with 25.3 on channel 3, which is 253 tenths at index 2. A station
// missing from the bus counts as not answering.
bool answers(const BusStatus& b, int station) {
    for (const StationStatus& s : b.stations) {
        if (s.station == station) {
            return s.answers() && s.tenths[2] == 253;
        }
    }
    return false;
}

// Names no line: each test adds a serial path, a port number or a gateway.
BusConfig bus(std::vector<int> stations) {
    BusConfig c;
    c.name = "hall-a";
    c.stations = std::move(stations);
    c.timeoutMs = 400;
    return c;
}

TEST(PollerOnPty, StopEndsRunWithinOneTimeOutInAWaitOnTheLineAndInThePause) {
    testkit::Simulator sim({"--temp", "3=25.3"});
    ASSERT_FALSE(sim.path().empty());
    struct Case {
        std::vector<int> stations;
        double intervalMs;
    };
    // Station 9 has no device: each round waits out its time-out. With one
    // station that answers at once, the run spends its time in the pause.
    for (const Case& c : {Case{{1, 9}, 0}, Case{{1}, 10000}}) {
        BusConfig config = bus(c.stations);
        config.serialPath = sim.path();
        config.intervalMs = c.intervalMs;
        // Each round with station 9 lasts at least its 400 ms time-out, so only a handful fit in
        // this test. A limit of 1000 rounds is far out of reach, and the station stays in the
        // poll.
        config.quarantineAfterRounds = 1000;
        Running r(config);
        ASSERT_TRUE(r.until([](const BusStatus& b) { return answers(b, 1) && b.roundSeconds; }));
        // Gives the run time to settle into the wait under test. A pause of 10000 ms that ignored
        // the stop would overrun the limit below by far.
        std::this_thread::sleep_for(150ms);
        // One time-out of 400 ms, plus 300 ms of slack for a busy machine.
        EXPECT_LT(r.stopNow().count(), 400 + 300) << c.stations.size();
    }
}

TEST(PollerOnPty, APortByItsNumberAndAGatewayAreReachedAsTq80ctlReachesThem) {
    testkit::Simulator sim({"--temp", "3=25.3"});
    ASSERT_FALSE(sim.path().empty());
    {
        // Without TQ80_PORTS: the system's list, as the service is given it.
        ASSERT_EQ(::unsetenv("TQ80_PORTS"), 0);
        BusConfig config = bus({1});
        // Ports count from 1: number 2 is the simulator, the second entry of the list given below,
        // and /dev/null takes number 1.
        config.portNumber = 2;
        Running r(config, [&] { return std::vector<std::string>{"/dev/null", sim.path()}; });
        EXPECT_TRUE(r.until([](const BusStatus& b) { return answers(b, 1) && b.up; }));
    }
    // Port 0 lets the system pick a free one, so the address has to be read back from path().
    testkit::Simulator gateway({"--listen", "127.0.0.1:0", "--framing", "rtu", "--temp", "3=25.3"});
    ASSERT_FALSE(gateway.path().empty());
    const std::string address = gateway.path();
    const auto colon = address.rfind(':');
    BusConfig config = bus({1});
    config.gateway = ctl::Gateway{address.substr(0, colon),
                                  static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))),
                                  ctl::Framing::Rtu, 1000};
    Running r(config);
    EXPECT_TRUE(r.until([](const BusStatus& b) { return answers(b, 1) && b.up; }));
    // Being the very first event, it also shows that no failed attempt came before the line
    // opened.
    EXPECT_EQ(r.events.kinds().front(), EventKind::LineOpened);
}

TEST(PollerOnPty, APortThatCannotBeOpenedSaysWhyAndIsRetried) {
    BusConfig config = bus({1});
    config.serialPath = testkit::privateTempPath("no-such-tty");
    // Short enough for several attempts within the 3 s that until allows; the message below gives
    // it as 0.05 s.
    config.reopenFirstMs = 50;
    Running r(config);
    EXPECT_TRUE(r.until([&](const BusStatus&) {
        const auto kinds = r.events.kinds();
        // The second failure is what proves a retry.
        return std::count(kinds.begin(), kinds.end(), EventKind::LineOpenFailed) >= 2;
    }));
    EXPECT_FALSE(r.state.snapshot().front().up);
    const std::string said = r.events.texts().front();
    // rfind from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(said.rfind("hall-a: cannot open the line: ", 0), 0u) << said;
    EXPECT_NE(said.find("no-such-tty"), std::string::npos) << said;
    EXPECT_NE(said.find("; trying again in 0.05 s"), std::string::npos) << said;
}

} // namespace
} // namespace tq80::poller::test
