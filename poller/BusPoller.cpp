/*
 * Polls the stations of one Modbus line: run paces the rounds, round opens the line if it is
 * closed and gives the stations that are due their turns, and pollStation sends its requests
 * through ask, which turns the link's outcome into counters and an Ask result. A failed request
 * concerns its station alone, while LineLost and Stopped travel back up and end the round. ask
 * calls loseLine itself, so by the time a caller sees LineLost the stations have been cleared and
 * published. Each Station is worked on as a private copy, and publish writes it to the shared
 * plant state when it differs from the copy written last.
 */
#include "poller/BusPoller.h"

#include "modbus/MasterFrames.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace tq80::poller {

namespace {

// "1", "0.25", "1.234": a time in seconds as the log gives it.
std::string secondsText(double ms) {
    std::array<char, 32> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), ms / 1000.0,
                                 std::chars_format::fixed, 3);
    std::string text(buf.data(), r.ptr);
    // Three decimals guarantee a point, which stops the loop before it reaches the whole seconds:
    // 10000 ms gives "10.000", then "10.", and the point goes last, leaving "10".
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string hex4(std::uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    // Filled from the right, one digit for each four bits, so small values keep their leading
    // zeros: 0x0B gives "000B".
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    return text;
}

FailureReason reasonOf(const ctl::Exchange& ex) {
    using O = ctl::Exchange::Outcome;
    switch (ex.outcome) {
    case O::Exception:
        return FailureReason::Exception;
    case O::Malformed:
        return ex.cutShort ? FailureReason::Short : FailureReason::Crc;
    case O::PortFailure:
        return FailureReason::Port;
    // Reply and Interrupted would land here as well, but ask returns on both before it wants a
    // reason.
    default:
        return FailureReason::Timeout;
    }
}

} // namespace

struct BusPoller::Station {
    std::uint8_t address = 0;
    // Where it sits among the bus's stations in the plant's state.
    std::size_t slot = 0;
    // What the poll knows now, and what the plant's state holds of it.
    StationStatus status;
    StationStatus shown;
    // Built once: the same three requests, round after round.
    ByteArray temperatureRequest;
    ByteArray moduleRequest;
    ByteArray identifierRequest;
    int failedRounds = 0;
    // Both flags ask for a read outside the usual rhythm. They are cleared only by a reply, so a
    // request that fails is made again in the next round.
    bool needIdentifier = true;
    bool needModule = true;
    // Counts rounds in which the temperatures came, not rounds in which the station was silent or
    // skipped.
    int roundsSinceModule = 0;
    // The start of the station's latest turn; the quarantine wait is measured from here, not from
    // the end of the time-out.
    double askedAt = 0;
    // Quarantined: not asked before then.
    double nextAskAt = 0;
};

BusPoller::BusPoller(BusConfig config, PlantState& state, LineMaker& lines, ctl::Waiter& waiter,
                     EventSink& events, std::function<double()> unixNowSeconds)
    : config_(std::move(config))
    , state_(state)
    , lines_(lines)
    , waiter_(waiter)
    , events_(events)
    , unixNow_(std::move(unixNowSeconds))
    , temperatures_{false, ctl::Quantity::Temperature, 0, {}}
    , module_{false, ctl::Quantity::ModuleTemp, 0, {}}
    , identifier_{false, ctl::Quantity::Id, 0, {}} {
    patience_.timeoutMs = config_.timeoutMs;
    // One request, one attempt: a failure is left to the next round, which keeps the count of
    // failed rounds and the request counters in step with what was asked.
    patience_.retries = 0;
    reopenWait_ = firstReopenWait();
    stations_.resize(config_.stations.size());
    for (std::size_t i = 0; i < stations_.size(); ++i) {
        Station& s = stations_[i];
        // The request carries the address in eight bits, so the configured number must fit them;
        // status.station keeps it as configured and is what the state is searched by.
        s.address = static_cast<std::uint8_t>(config_.stations[i]);
        s.status.station = config_.stations[i];
        s.temperatureRequest = ctl::requestFor(temperatures_, s.address);
        s.moduleRequest = ctl::requestFor(module_, s.address);
        s.identifierRequest = ctl::requestFor(identifier_, s.address);
    }
    state_.update(config_.name, [&](BusStatus& bus) {
        // The histogram goes on from the state's figures, because later updates overwrite the
        // bus's copy with this one whole.
        durations_ = bus.durations;
        for (Station& s : stations_) {
            for (std::size_t k = 0; k < bus.stations.size(); ++k) {
                if (bus.stations[k].station == s.status.station) {
                    s.slot = k;
                    s.status = bus.stations[k];
                }
            }
            // Equal at the start, so nothing is published until something about the station
            // changes.
            s.shown = s.status;
        }
    });
}

// Defined here because Station is an incomplete type in the header, and destroying the vector
// needs the whole type.
BusPoller::~BusPoller() = default;

bool BusPoller::lineOpen() const {
    return line_ && line_->link().isOpen();
}

double BusPoller::firstReopenWait() const {
    // A line that will not open must not be tried again and again at once.
    return std::max(1.0, config_.reopenFirstMs);
}

// Gives the present wait and doubles the one after it. With the default 1000 and 30000 ms the
// waits run 1, 2, 4, 8, 16, 30, 30 s. A configured maximum below the first wait is raised to it.
// Only a successful open starts the series again.
double BusPoller::nextReopenWait() {
    const double wait = reopenWait_;
    reopenWait_ = std::min(reopenWait_ * 2, std::max(config_.reopenMaxMs, firstReopenWait()));
    return wait;
}

void BusPoller::say(EventKind kind, int station, std::string text, double waitMs) {
    Event e;
    e.kind = kind;
    e.bus = config_.name;
    e.station = station;
    e.text = std::move(text);
    e.waitMs = waitMs;
    events_.event(e);
}

void BusPoller::publish(Station& s) {
    // The version is evened out before comparing, so that it can't count as a change by itself; it
    // then rises by one for each published change.
    s.status.version = s.shown.version;
    if (s.status == s.shown) {
        return;
    }
    ++s.status.version;
    state_.update(config_.name, [&](BusStatus& bus) {
        bus.durations = durations_;
        // The slot is only a remembered position. It is checked against the station number on each
        // update, and when the list has been rearranged the station is searched for and its new
        // position kept. A station that is not in the list is not written.
        if (s.slot >= bus.stations.size() || bus.stations[s.slot].station != s.status.station) {
            const auto it =
                std::find_if(bus.stations.begin(), bus.stations.end(),
                             [&](const StationStatus& o) { return o.station == s.status.station; });
            if (it == bus.stations.end()) {
                return;
            }
            s.slot = static_cast<std::size_t>(it - bus.stations.begin());
        }
        bus.stations[s.slot] = s.status;
    });
    s.shown = s.status;
}

// An argument without a value leaves that figure as it was, so a line failure keeps the last
// round's duration. The line's own state is read at the call, so a lost line must be closed before
// this is called.
void BusPoller::publishBus(std::optional<bool> up, std::optional<double> roundSeconds) {
    state_.update(config_.name, [&](BusStatus& bus) {
        bus.durations = durations_;
        if (up) {
            bus.up = *up;
        }
        bus.lineOpen = lineOpen();
        if (roundSeconds) {
            bus.roundSeconds = roundSeconds;
        }
    });
}

namespace {

// No value survives a station that does not answer.
void clearReadings(StationStatus& status) {
    // The identifier and the counters stay: the identifier is what tells, once the station answers
    // again, whether it is still the same device.
    status.tenths.fill(std::nullopt);
    status.moduleTenths.reset();
}

} // namespace

bool BusPoller::openLine() {
    std::string why;
    if (!line_) {
        auto made = lines_.make(config_, waiter_);
        if (made) {
            // Kept even when the open below fails, so later attempts open the same line object
            // again; only a failed make is repeated.
            line_ = std::move(*made);
        } else {
            why = made.error();
        }
    }
    if (line_) {
        const auto opened = line_->link().open(config_.line);
        if (opened == ctl::Link::OpenResult::Opened) {
            reopenWait_ = firstReopenWait();
            for (Station& s : stations_) {
                // Whatever stands behind the line now may not be what stood
                // there before.
                s.needIdentifier = true;
            }
            say(everOpened_ ? EventKind::LineReopened : EventKind::LineOpened, 0,
                config_.name + (everOpened_ ? ": line reopened" : ": line open"));
            everOpened_ = true;
            return true;
        }
        why = line_->openFailure();
        if (why.empty()) {
            why = opened == ctl::Link::OpenResult::SettingsRefused
                      ? "the port refused the line's settings"
                      : "it did not open";
        }
    }
    const double wait = nextReopenWait();
    reopenAt_ = waiter_.nowMs() + wait;
    for (Station& s : stations_) {
        clearReadings(s.status);
        // This also lifts a quarantine, since round heeds nextAskAt only in that state: once the
        // line opens, all stations are asked in the first round.
        s.status.state = StationState::NotAnswering;
        publish(s);
    }
    publishBus(false, std::nullopt);
    say(EventKind::LineOpenFailed, 0,
        config_.name + ": cannot open the line: " + why + "; trying again in " + secondsText(wait) +
            " s",
        wait);
    return false;
}

void BusPoller::loseLine(const std::string& why) {
    // Closed first, because publishBus below reports what lineOpen says and run decides by it
    // whether to wait for the reopening.
    line_->link().close();
    const double wait = nextReopenWait();
    reopenAt_ = waiter_.nowMs() + wait;
    for (Station& s : stations_) {
        clearReadings(s.status);
        s.status.state = StationState::NotAnswering;
        s.failedRounds = 0;
        s.needIdentifier = true;
        s.needModule = true;
        publish(s);
    }
    publishBus(false, std::nullopt);
    say(EventKind::LineLost, 0,
        config_.name + ": line lost: " + why + "; reopening in " + secondsText(wait) + " s", wait);
}

// The duration runs from the moment the request was written, or from the call when nothing was:
// written at 5020 ms and ended at 5065 ms adds 0.045 s. An interrupted request adds no duration,
// and counts as a request only if it was written.
BusPoller::Ask BusPoller::ask(Station& s, const ByteArray& request, ctl::Exchange& ex) {
    const double began = waiter_.nowMs();
    ex = line_->link().transact(request, patience_);
    const double ended = waiter_.nowMs();
    const bool sent = ex.writtenAtMs.has_value();
    if (ex.outcome == ctl::Exchange::Outcome::Interrupted) {
        if (sent) {
            ++s.status.requests;
        }
        return Ask::Stopped;
    }
    ++s.status.requests;
    durations_.add((ended - ex.writtenAtMs.value_or(began)) / 1000.0);
    if (ex.outcome == ctl::Exchange::Outcome::Reply) {
        return Ask::Answered;
    }
    // Counted before loseLine, which publishes this station along with the others; the failure
    // would otherwise be missing from what it writes.
    ++s.status.failures[static_cast<std::size_t>(reasonOf(ex))];
    if (ex.outcome == ctl::Exchange::Outcome::PortFailure) {
        loseLine(ex.problem);
        return Ask::LineLost;
    }
    return Ask::Failed;
}

void BusPoller::failed(Station& s, const ctl::Exchange& ex) {
    // Taken before the state changes below, since it decides whether the silence is news: a
    // station that was not answering is not reported as having stopped.
    const bool wasAnswering = s.status.answers();
    ++s.failedRounds;
    clearReadings(s.status);
    s.needIdentifier = true;
    s.needModule = true;
    // A failed retry is not reported again, it only moves the next one: asked at 60000 ms with a
    // retry time of 30000, the station is due at 90000 however long the time-out took.
    if (s.status.state == StationState::Quarantined) {
        s.nextAskAt = s.askedAt + config_.quarantineRetryMs;
        return;
    }
    const std::string who = config_.name + ": station " + std::to_string(s.status.station);
    // With the default of 3, the first and second failed rounds give NotAnswering and the third
    // gives Quarantined. With a limit of 1 the first failure quarantines at once, and no event
    // says that the station stopped answering.
    if (s.failedRounds >= config_.quarantineAfterRounds) {
        s.status.state = StationState::Quarantined;
        s.nextAskAt = s.askedAt + config_.quarantineRetryMs;
        say(EventKind::Quarantined, s.status.station,
            who + " quarantined after " + std::to_string(s.failedRounds) +
                " failed rounds; asked every " + secondsText(config_.quarantineRetryMs) +
                " s until it answers",
            config_.quarantineRetryMs);
        return;
    }
    s.status.state = StationState::NotAnswering;
    if (wasAnswering) {
        std::string why;
        switch (ex.outcome) {
        case ctl::Exchange::Outcome::Exception:
            // An exception code is shown as two digits: "000B" without its first two is "0B".
            why = "exception " + hex4(ex.exceptionCode).substr(2) + " (" +
                  master::exceptionName(ex.exceptionCode) + ")";
            break;
        case ctl::Exchange::Outcome::Timeout:
            // The link's hints are for tq80ctl's user; a gateway's own 0A or
            // 0B is worth the log's line.
            why = ex.exceptionCode != 0
                      ? ex.problem
                      : "no reply within " + secondsText(config_.timeoutMs) + " s";
            break;
        default:
            why = ex.problem;
            break;
        }
        say(EventKind::StationStopsAnswering, s.status.station, who + " stopped answering: " + why);
    }
}

// Needs an open line. The temperature request alone decides whether the station answers; the
// module temperature and the identifier are extras asked after it.
BusPoller::Ask BusPoller::pollStation(Station& s) {
    s.askedAt = waiter_.nowMs();
    ctl::Exchange ex;
    const Ask asked = ask(s, s.temperatureRequest, ex);
    if (asked == Ask::Failed) {
        failed(s, ex);
        publish(s);
    }
    if (asked != Ask::Answered) {
        return asked;
    }
    const ctl::Reading reading = ctl::decodeReply(temperatures_, ex.reply);
    bool sensorError = false;
    // Emptied first, so a channel missing from the reply shows no value instead of an old one.
    // Only a channel that is present without a value makes a sensor error.
    s.status.tenths.fill(std::nullopt);
    for (const ctl::ChannelValue& v : reading.channels) {
        if (v.channel >= 1 && v.channel <= static_cast<int>(s.status.tenths.size())) {
            s.status.tenths[static_cast<std::size_t>(v.channel - 1)] = v.tenths;
            sensorError = sensorError || !v.tenths;
        }
    }
    // Kept because the next line overwrites it, and the switch below needs it to tell which kind
    // of return this is. A station that was already answering gives no event.
    const StationState before = s.status.state;
    s.status.state = sensorError ? StationState::SensorError : StationState::Ok;
    s.status.lastReadingUnixSeconds = unixNow_();
    s.failedRounds = 0;
    heardThisRound_ = true;
    const std::string who = config_.name + ": station " + std::to_string(s.status.station);
    switch (before) {
    case StationState::Unknown:
        say(EventKind::StationAnswers, s.status.station, who + " answers");
        break;
    case StationState::NotAnswering:
        say(EventKind::StationAnswersAgain, s.status.station, who + " answers again");
        break;
    case StationState::Quarantined:
        say(EventKind::BackFromQuarantine, s.status.station,
            who + " answers again and is back from quarantine");
        break;
    default:
        break;
    }
    // Raised before the test, so with the default of 10 the module is read again in the tenth
    // answered round after the last successful read. A failed read leaves the count, and so stays
    // due.
    ++s.roundsSinceModule;
    Ask next = Ask::Answered;
    if (s.needModule || s.roundsSinceModule >= config_.moduleEveryRounds) {
        next = ask(s, s.moduleRequest, ex);
        if (next == Ask::Answered) {
            const ctl::Reading module = ctl::decodeReply(module_, ex.reply);
            s.status.moduleTenths =
                module.channels.empty() ? std::nullopt : module.channels.front().tenths;
            s.needModule = false;
            s.roundsSinceModule = 0;
        }
    }
    // A failed module request does not hold back the identifier, but after a lost line or a stop
    // nothing more may be sent.
    if (next != Ask::LineLost && next != Ask::Stopped && s.needIdentifier) {
        next = ask(s, s.identifierRequest, ex);
        if (next == Ask::Answered) {
            const std::uint16_t id = ctl::decodeReply(identifier_, ex.reply).word;
            // The first identifier ever seen is no change. As it outlives silence and
            // reconnection, a device swapped in the meantime is noticed here.
            if (s.status.identifier && *s.status.identifier != id) {
                ++s.status.deviceChanges;
                say(EventKind::DeviceChanged, s.status.station,
                    who + " replaced or restarted: identifier " + hex4(id) + ", before " +
                        hex4(*s.status.identifier));
            }
            s.status.identifier = id;
            s.needIdentifier = false;
        }
    }
    // loseLine has already cleared and published this station, so there is nothing left to write.
    if (next == Ask::LineLost) {
        return next;
    }
    publish(s);
    // A module temperature or identifier that did not come is asked again
    // next round; the temperatures came, so the station answers.
    return next == Ask::Stopped ? Ask::Stopped : Ask::Answered;
}

void BusPoller::round() {
    const double start = waiter_.nowMs();
    if (!lineOpen() && !openLine()) {
        return;
    }
    heardThisRound_ = false;
    askedThisRound_ = false;
    for (Station& s : stations_) {
        // The clock is read anew for each station, as the turns before it may have taken up to a
        // time-out or more.
        if (s.status.state == StationState::Quarantined && waiter_.nowMs() < s.nextAskAt) {
            continue;
        }
        askedThisRound_ = true;
        const Ask asked = pollStation(s);
        if (asked == Ask::LineLost || asked == Ask::Stopped) {
            // A round cut off midway reports neither an answer nor a duration, since its time
            // would not be that of a whole round.
            return;
        }
    }
    // The bus is up when at least one station gave its temperatures; a round that skipped all of
    // them reports it as not up.
    publishBus(heardThisRound_, (waiter_.nowMs() - start) / 1000.0);
}

void BusPoller::pause(double untilMs, const std::atomic<bool>& stop) {
    // The waiter ends its sleep at the stop when its interruption is the stop;
    // the steps bound the wait when it is not.
    const double step = std::clamp(config_.timeoutMs, 1.0, 250.0);
    for (double now = waiter_.nowMs(); !stop.load(std::memory_order_relaxed) && now < untilMs;
         now = waiter_.nowMs()) {
        // A stop that does not interrupt the sleep is noticed after one step: 250 ms for a
        // time-out of 300, 100 ms for one of 100. The lower bound of 1 ms keeps a zero time-out
        // from spinning.
        waiter_.sleepUntil(std::min(untilMs, now + step));
    }
}

void BusPoller::run(const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_relaxed)) {
        if (!lineOpen() && waiter_.nowMs() < reopenAt_) {
            pause(reopenAt_, stop);
            continue;
        }
        const double start = waiter_.nowMs();
        round();
        // Covers both a failed open and a line lost midway; the wait at the top of the loop then
        // applies instead of the interval.
        if (!lineOpen()) {
            continue;
        }
        const double took = waiter_.nowMs() - start;
        // Counted from the round's start, so the interval is the period and not the gap: a round
        // of 400 ms in an interval of 1000 is followed by a pause of 600.
        double until = start + config_.intervalMs;
        if (took > config_.intervalMs) {
            if (!saidTooShort_) {
                saidTooShort_ = true;
                say(EventKind::IntervalTooShort, 0,
                    config_.name + ": a round took " + secondsText(took) +
                        " s, longer than the interval of " + secondsText(config_.intervalMs) +
                        " s; polling as fast as the line allows",
                    took);
            }
            continue;
        }
        if (!askedThisRound_) {
            // Nobody was asked (every station quarantined, or none): sleep
            // until the first is due rather than turning round at once.
            double due = start + config_.quarantineRetryMs;
            // Nobody asked means that all stations are in quarantine, so each nextAskAt holds a
            // real time. Started at 50000 with stations due at 62000 and 71000, the poll sleeps
            // until 62000; without stations it sleeps for the quarantine's retry time.
            for (const Station& s : stations_) {
                due = std::min(due, s.nextAskAt);
            }
            // A station due sooner than the interval still waits for the next regular round.
            until = std::max(until, due);
        }
        pause(until, stop);
    }
}

} // namespace tq80::poller
