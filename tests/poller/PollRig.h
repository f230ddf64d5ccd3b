/*
 * Assembles a bus poller with simulated devices, a simulated clock and recorders for writes and
 * events, so that a test can drive it and inspect the outcome exactly. A test adjusts the
 * configuration, calls start(), then either runs single rounds or uses runUntil(). Requests travel
 * over the recorded serial port or the gateway, and results are read back from the shared plant
 * state and the event list. One stop flag links the waiter, the scheduled stop and the poll loop.
 */
#pragma once

// One bus's poll in virtual time: the device model on a port of the
// recording serial library, or behind the hostile gateway.

#include "ctl/link/Link.h"
#include "poller/BusPoller.h"
#include "sim/DeviceModel.h"
#include "testkit/AttachedDevice.h"
#include "testkit/HexFrames.h"
#include "testkit/HostileGateway.h"
#include "testkit/RecordingSerialLibrary.h"
#include "testkit/VirtualTime.h"
#include "testkit/VirtualWaiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tq80::poller::test {

// The lines of the rig: port 1 of the recording library, or the gateway.
class RigLines final : public LineMaker {
public:
    RigLines(SerialLibrary& library, ctl::Socket& socket)
        : library_(library)
        , socket_(socket) {}

    // The presence of a gateway in the configuration picks the socket; otherwise port 1 is used
    // whatever the serial path says. The count lets a test prove that reopening keeps the same
    // line object.
    ctl::OrReason<std::unique_ptr<Line>> make(const BusConfig& bus, ctl::Waiter& waiter) override {
        ++made;
        if (bus.gateway) {
            return std::unique_ptr<Line>(std::make_unique<RigLine>(socket_, *bus.gateway, waiter));
        }
        return std::unique_ptr<Line>(std::make_unique<RigLine>(library_, waiter));
    }
    int made = 0;

private:
    class RigLine final : public Line {
    public:
        RigLine(SerialLibrary& library, ctl::Waiter& waiter)
            : link_(library, 1, waiter) {}
        RigLine(ctl::Socket& socket, const ctl::Gateway& gateway, ctl::Waiter& waiter)
            : link_(socket, gateway, waiter) {}
        ctl::Link& link() override { return link_; }
        // This text reappears in the event for a failed open, where a test compares the full
        // sentence.
        std::string openFailure() override { return "no such port"; }

    private:
        ctl::Link link_;
    };

    SerialLibrary& library_;
    ctl::Socket& socket_;
};

struct SeenEvent {
    std::uint64_t at;
    Event event;
};

class RecordedEvents final : public EventSink {
public:
    explicit RecordedEvents(testkit::VirtualTime& time)
        : time_(time) {}
    // Stamps the event with virtual milliseconds on arrival, so tests can compare exact moments.
    void event(const Event& e) override { seen.push_back({time_.now(), e}); }
    std::vector<SeenEvent> of(EventKind kind) const {
        std::vector<SeenEvent> out;
        for (const SeenEvent& s : seen) {
            if (s.event.kind == kind) {
                out.push_back(s);
            }
        }
        return out;
    }
    std::vector<SeenEvent> seen;

private:
    testkit::VirtualTime& time_;
};

// 2024-05-01T10:00:00Z plus the virtual time.
constexpr double kWallBaseSeconds = 1714557600.0;

// The kit's virtual waiter, with a guard: a poll that turns round without
// letting time pass would spin for ever in virtual time; the guard stops it
// and says so.
class GuardedWaiter final : public ctl::Waiter {
public:
    GuardedWaiter(testkit::VirtualTime& time, std::atomic<bool>& stop)
        : inner_(time)
        , stop_(stop) {}
    // Counts calls that see an unchanged time. The start value of -1 makes the first call, at 0,
    // count as a change. Past 100000 repeats it raises the shared stop flag, and runUntil() then
    // reports the spin as a failure.
    double nowMs() override {
        const double now = inner_.nowMs();
        if (now == lastNow_ && ++sameNow_ > kMaxCallsAtOneMoment) {
            spun = true;
            stop_ = true;
        } else if (now != lastNow_) {
            lastNow_ = now;
            sameNow_ = 0;
        }
        return now;
    }
    void sleepUntil(double untilMs) override { inner_.sleepUntil(untilMs); }
    void awaitInput(ctl::InputSource& source, double untilMs, int bytes) override {
        inner_.awaitInput(source, untilMs, bytes);
    }
    bool spun = false;

protected:
    // Reads the same flag that run() is given, so a stop can also be noticed while the waiter is
    // waiting.
    bool stopAsked() override { return stop_.load(); }

private:
    static constexpr int kMaxCallsAtOneMoment = 100000;
    testkit::VirtualWaiter inner_;
    std::atomic<bool>& stop_;
    double lastNow_ = -1;
    int sameNow_ = 0;
};

struct PollRig {
    explicit PollRig(std::vector<int> stations = {1}) {
        config.name = "hall-a";
        config.serialPath = "/dev/ttyUSB0";
        config.stations = std::move(stations);
    }

    // Another device on the line, at its station.
    sim::DeviceModel& addDevice(int station) {
        // Held by pointer, so the reference given to the attached line and to the caller stays
        // valid when the vector grows.
        extra.push_back(std::make_unique<sim::DeviceModel>(100 + station));
        extra.back()->setStation(static_cast<std::uint8_t>(station));
        device.attach(*extra.back());
        return *extra.back();
    }

    // The layout goes in before the poller is built, because bus() takes the first entry of the
    // snapshot. The wall clock is derived from virtual time: at 1500 ms it reads the base plus 1.5
    // s.
    BusPoller& start() {
        state.setLayout({{config.name, config.stations}});
        poller = std::make_unique<BusPoller>(config, state, lines, waiter, events, [this] {
            return kWallBaseSeconds + static_cast<double>(time.now()) / 1000.0;
        });
        return *poller;
    }
    // run() until the virtual time reaches ms.
    void runUntil(std::uint64_t ms) {
        // The stop comes from the virtual clock, so it fires only if the poll lets time advance.
        // The flag is cleared afterwards so that a test can call this again and continue with the
        // same poller.
        time.at(ms, [this] { stop = true; });
        poller->run(stop);
        EXPECT_FALSE(waiter.spun) << "the poll turned round without letting time pass";
        stop = false;
    }

    BusStatus bus() const { return state.snapshot().front(); }
    StationStatus station(int n) const {
        for (const StationStatus& s : bus().stations) {
            if (s.station == n) {
                return s;
            }
        }
        // An unknown station fails the test, and the empty status returned lets the remaining
        // checks run.
        ADD_FAILURE() << "no station " << n;
        return {};
    }
    // The requests written to the line, in RTU form, for one station.
    std::vector<ByteArray> requestsTo(int n) const {
        std::vector<ByteArray> out;
        for (const auto& w : lib.writes()) {
            // The first byte of an RTU frame is the station address. Only serial writes are seen
            // here; requests over the gateway are found in its own list.
            if (!w.bytes.empty() && w.bytes[0] == n) {
                out.push_back(w.bytes);
            }
        }
        return out;
    }

    // When requests to one station were written.
    std::vector<std::uint64_t> askTimes(int n) const {
        std::vector<std::uint64_t> out;
        for (const auto& w : lib.writes()) {
            if (!w.bytes.empty() && w.bytes[0] == n) {
                out.push_back(w.at);
            }
        }
        return out;
    }

    // The order of these members matters: the clock comes before all that refer to it, and the
    // stop flag before the waiter. The poller is last, so it is destroyed first, while everything
    // it was given still exists.
    testkit::VirtualTime time;
    testkit::RecordingSerialLibrary lib{time};
    sim::DeviceModel model{42};
    testkit::AttachedDevice device{lib, time, 1, model};
    testkit::HostileGateway gateway{time, model, ctl::Framing::Rtu};
    std::atomic<bool> stop{false};
    GuardedWaiter waiter{time, stop};
    std::vector<std::unique_ptr<sim::DeviceModel>> extra;
    PlantState state;
    RigLines lines{lib, gateway};
    RecordedEvents events{time};
    BusConfig config;
    std::unique_ptr<BusPoller> poller;
};

} // namespace tq80::poller::test
