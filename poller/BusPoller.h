#pragma once

// The poll of one bus, on that bus's own thread: its stations in turn (the
// line is half-duplex), each asked for its eight temperatures in one request,
// its module temperature now and then, and its identifier when it comes
// online, so that a replaced or restarted device is noticed. A station that
// keeps failing is quarantined, so that it costs its bus at most one time-out
// in quarantineRetryMs; a lost line is closed and reopened with a doubling
// wait. What it learns goes into the plant's state, one station at a time
// under its lock; what happens goes to the event sink.

#include "ctl/commands/DeviceCommand.h"
#include "ctl/link/Waiter.h"
#include "poller/BusConfig.h"
#include "poller/Events.h"
#include "poller/Line.h"
#include "poller/PlantState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq80::poller {

class BusPoller {
public:
    // The state must already hold the bus (PlantState::setLayout): what it
    // holds of its stations (counters, identifiers) is carried on, so that
    // a reload keeps them.
    BusPoller(BusConfig config, PlantState& state, LineMaker& lines, ctl::Waiter& waiter,
              EventSink& events, std::function<double()> unixNowSeconds);
    ~BusPoller();
    BusPoller(const BusPoller&) = delete;
    BusPoller& operator=(const BusPoller&) = delete;

    // Polls until stop is set; returns within one time-out of it (a wait on the
    // line ends when the waiter's interruption says so; the pause between
    // rounds ends promptly too, without burning CPU).
    void run(const std::atomic<bool>& stop);
    // One round of the bus's stations, what run repeats: for tests. With the
    // line closed it tries to open it first (whatever the wait before the
    // next open), and polls nobody when that fails.
    void round();

    const BusConfig& config() const { return config_; }
    // The line is open.
    bool lineOpen() const;
    // When run would next try to open the line, on the waiter's clock.
    double reopenAtMs() const { return reopenAt_; }

private:
    struct Station;
    enum class Ask { Answered, Failed, LineLost, Stopped };

    bool openLine();
    void loseLine(const std::string& why);
    // One request; the station's counters and the bus's durations are kept.
    Ask ask(Station& s, const ByteArray& request, ctl::Exchange& ex);
    // The station's turn in a round: its temperatures, and what else is due.
    Ask pollStation(Station& s);
    void failed(Station& s, const ctl::Exchange& ex);
    // Copies the station into the plant's state, when anything of it changed.
    void publish(Station& s);
    void publishBus(std::optional<bool> up, std::optional<double> roundSeconds);
    void say(EventKind kind, int station, std::string text, double waitMs = 0);
    // Sleeps until untilMs, or not much longer than a time-out past stop.
    void pause(double untilMs, const std::atomic<bool>& stop);
    double firstReopenWait() const;
    double nextReopenWait();

    BusConfig config_;
    PlantState& state_;
    LineMaker& lines_;
    ctl::Waiter& waiter_;
    EventSink& events_;
    std::function<double()> unixNow_;
    ctl::Patience patience_;
    const ctl::DeviceCommand temperatures_;
    const ctl::DeviceCommand module_;
    const ctl::DeviceCommand identifier_;

    std::unique_ptr<Line> line_;
    std::vector<Station> stations_;
    DurationHistogram durations_;
    bool everOpened_ = false;
    bool lineWasLost_ = false;
    double reopenAt_ = 0;
    double reopenWait_ = 0;
    bool saidTooShort_ = false;
    bool heardThisRound_ = false;
    bool askedThisRound_ = false;
};

} // namespace tq80::poller
