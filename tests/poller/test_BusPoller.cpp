// One bus's poll in virtual time: the readings of a round, the failures by
// reason, quarantine, the reopening of a lost line, device changes, a late
// reply over a gateway and the round's timing.

#include "PollRig.h"

#include "ctl/commands/DeviceCommand.h"
#include "device/Registers.h"
#include "modbus/MasterFrames.h"

#include <cstdio>
#include <functional>
#include <ostream>

namespace tq80::poller::test {
namespace {

using testkit::AttachedDevice;

// Expected requests are built as whole frames, so the tests compare the written bytes and not just
// a count.
ByteArray request(ctl::Quantity q, int station) {
    return ctl::requestFor({false, q, 0, {}}, static_cast<std::uint8_t>(station));
}

// Gives each channel its own value, such as 251 to 258 for a base of 250, so that swapped or
// shifted channels show up.
void setTemperatures(sim::DeviceModel& m, int base) {
    for (int ch = 1; ch <= 8; ++ch) {
        m.setTemperature(ch, static_cast<std::int16_t>(base + ch));
    }
}

// Channels count from 1 and the array from 0, hence the shift by one.
void expectTemperatures(const StationStatus& s, const sim::DeviceModel& m) {
    for (int ch = 1; ch <= 8; ++ch) {
        EXPECT_EQ(s.tenths[static_cast<std::size_t>(ch - 1)], m.temperature(ch)) << "CH" << ch;
    }
}

// A station without a valid answer must offer no old values, neither for the channels nor for the
// module.
void expectCleared(const StationStatus& s) {
    for (const auto& t : s.tenths) {
        EXPECT_FALSE(t.has_value());
    }
    EXPECT_FALSE(s.moduleTenths.has_value());
}

std::uint64_t failures(const StationStatus& s, FailureReason r) {
    return s.failures[static_cast<std::size_t>(r)];
}

TEST(BusPoller, AGoodRoundReadsTheTemperaturesModuleAndIdentifierInOneRequestEach) {
    PollRig rig;
    setTemperatures(rig.model, 250);
    rig.model.setModuleTemperature(315);
    rig.start().round();

    // Order matters as well as content: temperatures first, then the two extra reads that follow a
    // station's first answer.
    EXPECT_EQ(rig.requestsTo(1), (std::vector<ByteArray>{request(ctl::Quantity::Temperature, 1),
                                                         request(ctl::Quantity::ModuleTemp, 1),
                                                         request(ctl::Quantity::Id, 1)}));
    const StationStatus s = rig.station(1);
    EXPECT_EQ(s.state, StationState::Ok);
    expectTemperatures(s, rig.model);
    EXPECT_EQ(s.moduleTenths, 315);
    EXPECT_EQ(s.identifier, rig.model.randomId());
    EXPECT_EQ(s.requests, 3u);
    EXPECT_EQ(s.deviceChanges, 0u);
    ASSERT_TRUE(s.lastReadingUnixSeconds);
    // Taken when the temperatures came, before the two further requests.
    EXPECT_GT(*s.lastReadingUnixSeconds, kWallBaseSeconds);
    EXPECT_LT(*s.lastReadingUnixSeconds, kWallBaseSeconds + 0.05);

    const BusStatus bus = rig.bus();
    EXPECT_TRUE(bus.up);
    ASSERT_TRUE(bus.roundSeconds);
    // The clock began at zero and just one round has run, so its duration equals the current
    // virtual time, within 2 ms.
    EXPECT_NEAR(*bus.roundSeconds, static_cast<double>(rig.time.now()) / 1000.0, 0.002);
    EXPECT_EQ(bus.durations.count, 3u);
    // 8 + 21 bytes at 9600 bit/s and the device's turnaround: about 35 ms.
    EXPECT_EQ(bus.durations.counts[1], 0u);
    EXPECT_EQ(bus.durations.counts[3], 3u);

    // The line event must precede the station event, and nothing else may be reported for a round
    // without trouble.
    ASSERT_EQ(rig.events.seen.size(), 2u);
    EXPECT_EQ(rig.events.seen[0].event.kind, EventKind::LineOpened);
    EXPECT_EQ(rig.events.seen[1].event.kind, EventKind::StationAnswers);
    EXPECT_EQ(rig.events.seen[1].event.text, "hall-a: station 1 answers");
    EXPECT_EQ(rig.events.seen[1].event.station, 1);

    // A second round: the temperatures alone, with what changed.
    rig.model.setTemperature(3, -55);
    rig.time.advance(1000);
    rig.poller->round();
    // Three requests from the first round plus one now. The module value checked below is
    // therefore the one kept from before.
    EXPECT_EQ(rig.requestsTo(1).size(), 4u);
    const StationStatus t = rig.station(1);
    expectTemperatures(t, rig.model);
    EXPECT_EQ(t.moduleTenths, 315);
    EXPECT_GT(t.version, s.version);
    EXPECT_NEAR(*t.lastReadingUnixSeconds - *s.lastReadingUnixSeconds, 1.0, 0.1);
}

TEST(BusPoller, AChannelInSensorErrorHasNoTemperature) {
    PollRig rig;
    setTemperatures(rig.model, 200);
    // One faulty sensor must not cost the other seven readings. CH5 sits at index 4 and becomes
    // empty, the rest keep 200 plus their number, and the station still counts as answering.
    rig.model.setSensorError(5, true);
    rig.start().round();
    const StationStatus s = rig.station(1);
    EXPECT_EQ(s.state, StationState::SensorError);
    EXPECT_FALSE(s.tenths[4].has_value());
    for (int ch : {1, 2, 3, 4, 6, 7, 8}) {
        EXPECT_EQ(s.tenths[static_cast<std::size_t>(ch - 1)], 200 + ch);
    }
    EXPECT_TRUE(s.answers());
}

TEST(BusPoller, TheModuleTemperatureIsReadEveryNRoundsAndOnTheFirstAnswer) {
    PollRig rig;
    rig.config.moduleEveryRounds = 3;
    BusPoller& p = rig.start();
    const ByteArray module = request(ctl::Quantity::ModuleTemp, 1);
    std::vector<int> roundsWithModule;
    for (int round = 1; round <= 8; ++round) {
        rig.model.setModuleTemperature(static_cast<std::int16_t>(300 + round));
        // Remembering the number of writes before the round limits the search below to what this
        // round sent.
        const std::size_t before = rig.lib.writes().size();
        p.round();
        bool asked = false;
        for (std::size_t i = before; i < rig.lib.writes().size(); ++i) {
            asked = asked || rig.lib.writes()[i].bytes == module;
        }
        if (asked) {
            roundsWithModule.push_back(round);
            EXPECT_EQ(rig.station(1).moduleTenths, 300 + round);
        }
        rig.time.advance(1000);
    }
    // With a period of three the reads fall in rounds 1, 4 and 7. The module's temperature changes
    // each round, so the check in the loop also proves that the value is fresh.
    EXPECT_EQ(roundsWithModule, (std::vector<int>{1, 4, 7}));
}

// One way to spoil a reply and the single failure counter it must raise. The spoiling is applied
// after a good round, so there are readings to clear.
struct FailureCase {
    const char* name;
    FailureReason reason;
    std::function<void(PollRig&)> spoil;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class BusPollerFailure : public ::testing::TestWithParam<FailureCase> {};

// Runs a good round, spoils the next and compares the two states. Looking at all the counters, not
// just the expected one, catches a failure that is counted twice or under a second reason.
TEST_P(BusPollerFailure, IsCountedByItsReasonAndClearsTheStation) {
    PollRig rig;
    setTemperatures(rig.model, 230);
    BusPoller& p = rig.start();
    p.round();
    const StationStatus good = rig.station(1);
    ASSERT_EQ(good.state, StationState::Ok);

    GetParam().spoil(rig);
    rig.time.advance(1000);
    p.round();
    const StationStatus s = rig.station(1);
    for (int r = 0; r < kFailureReasons; ++r) {
        EXPECT_EQ(s.failures[static_cast<std::size_t>(r)],
                  r == static_cast<int>(GetParam().reason) ? 1u : 0u)
            << reasonName(static_cast<FailureReason>(r));
    }
    EXPECT_EQ(s.state, StationState::NotAnswering);
    expectCleared(s);
    // The page shows how old the last reading is.
    EXPECT_EQ(s.lastReadingUnixSeconds, good.lastReadingUnixSeconds);
    // Exactly one more request: the failed one is not repeated within the round, and no module or
    // identifier read follows it.
    EXPECT_EQ(s.requests, good.requests + 1);
    EXPECT_GT(s.version, good.version);
    // Failed requests enter the duration statistics too, so the count there matches the number of
    // requests.
    EXPECT_EQ(rig.bus().durations.count, good.requests + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, BusPollerFailure,
    ::testing::Values(FailureCase{"Timeout", FailureReason::Timeout,
                                  [](PollRig& r) {
                                      r.device.fault = [](AttachedDevice::Delivery& d) {
                                          // With no bytes delivered the poller waits out its full
                                          // time.
                                          d.bytes.clear();
                                      };
                                  }},
                      FailureCase{"BadCrc", FailureReason::Crc,
                                  [](PollRig& r) {
                                      r.device.fault = [](AttachedDevice::Delivery& d) {
                                          // Inverting the last byte damages just the checksum;
                                          // length and content stay intact.
                                          d.bytes.back() ^= 0xFF;
                                      };
                                  }},
                      FailureCase{"Exception", FailureReason::Exception,
                                  [](PollRig& r) {
                                      r.device.fault = [](AttachedDevice::Delivery& d) {
                                          // In Modbus, function 0x83 is function 3 with the error
                                          // bit set, and 02 is the exception code. The checksum is
                                          // valid, so this must count as an exception and not as a
                                          // CRC error.
                                          d.bytes = testkit::withCrc(testkit::bytesOf("01 83 02"));
                                      };
                                  }},
                      FailureCase{"StoppedShort", FailureReason::Short,
                                  [](PollRig& r) {
                                      r.device.fault = [](AttachedDevice::Delivery& d) {
                                          // A full temperature reply has 21 bytes. Cutting it to
                                          // 12 leaves a beginning without an end, which must be
                                          // told apart from complete silence.
                                          d.bytes.resize(12);
                                      };
                                  }},
                      FailureCase{"PortFails", FailureReason::Port,
                                  [](PollRig& r) { r.lib.failCall("sio_read", -1); }}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST(BusPoller, AStationThatStopsAnsweringIsSaidOnceThenQuarantined) {
    PollRig rig;
    BusPoller& p = rig.start();
    p.round();
    rig.device.fault = [](AttachedDevice::Delivery& d) { d.bytes.clear(); };
    // Failures in rounds one to three lead to quarantine; the fourth round shows that the station
    // is then skipped.
    for (int i = 0; i < 4; ++i) {
        rig.time.advance(1000);
        p.round();
    }
    // Three rounds fail, yet the stop is reported just once, at the change from answering to not
    // answering.
    const auto stops = rig.events.of(EventKind::StationStopsAnswering);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].event.text, "hall-a: station 1 stopped answering: no reply within 0.3 s");
    const auto quarantined = rig.events.of(EventKind::Quarantined);
    ASSERT_EQ(quarantined.size(), 1u);
    EXPECT_EQ(quarantined[0].event.text, "hall-a: station 1 quarantined after 3 failed rounds; "
                                         "asked every 30 s until it answers");
    EXPECT_EQ(rig.station(1).state, StationState::Quarantined);
    // Asked three times, then left alone.
    EXPECT_EQ(rig.requestsTo(1).size(), 3u + 3u);
}

TEST(BusPoller, ADeadStationCostsItsBusOneTimeOutIn30SecondsOnceQuarantined) {
    // Station 9 has no device behind it until one is added near the end, so its requests go
    // unanswered while station 1 keeps working.
    PollRig rig({1, 9});
    BusPoller& p = rig.start();
    const auto roundMs = [&] {
        const auto began = rig.time.now();
        p.round();
        return static_cast<double>(rig.time.now() - began);
    };
    // Station 1 alone takes about 35 ms a round; station 9 adds its time-out.
    for (int i = 0; i < 3; ++i) {
        // The 300 ms are station 9's time-out, the 30 ms a lower bound for station 1's own
        // exchange.
        EXPECT_GE(roundMs(), 300 + 30);
        rig.time.advance(1000);
    }
    EXPECT_EQ(rig.station(9).state, StationState::Quarantined);
    const auto quarantinedAt = rig.time.now();
    int slowRounds = 0;
    while (rig.time.now() < quarantinedAt + 65000) {
        // 100 ms separates a normal round of about 35 ms from one that includes a time-out of 300
        // ms.
        slowRounds += roundMs() > 100 ? 1 : 0;
        rig.time.advance(1000);
    }
    // Asked again 30 s after it was last asked (at the first round from
    // then), and every 30 s after; only those rounds cost a time-out.
    const std::vector<std::uint64_t> asks = rig.askTimes(9);
    // Three asks led to quarantine and two more fit in the 65 s watched. The loop begins at index
    // 3, the first gap spent in quarantine. Its upper bound allows for the ask waiting for the
    // next round, which starts roughly every 1035 ms.
    ASSERT_EQ(asks.size(), 5u);
    for (std::size_t i = 3; i < asks.size(); ++i) {
        EXPECT_GE(asks[i] - asks[i - 1], 30000u);
        EXPECT_LT(asks[i] - asks[i - 1], 31100u);
    }
    EXPECT_EQ(slowRounds, 2);
    EXPECT_EQ(rig.station(1).state, StationState::Ok);
    EXPECT_TRUE(rig.bus().up);

    // It comes back: asked at its next turn, then every round.
    sim::DeviceModel& nine = rig.addDevice(9);
    setTemperatures(nine, 100);
    // The new device is noticed only when the next ask is due, so rounds continue until the state
    // changes. The loop has no other exit: a station that never left quarantine would hang the
    // test here.
    while (rig.station(9).state == StationState::Quarantined) {
        rig.time.advance(1000);
        p.round();
    }
    expectTemperatures(rig.station(9), nine);
    ASSERT_EQ(rig.events.of(EventKind::BackFromQuarantine).size(), 1u);
    EXPECT_EQ(rig.events.of(EventKind::BackFromQuarantine)[0].event.station, 9);
}

TEST(BusPoller, ALostLineIsReopenedAfterADoublingWaitAndAfterOneSecondOnceItOpened) {
    PollRig rig;
    rig.lib.failCall("sio_open", -2, 1);
    // The fault ends at 40 s, but the try at 31 s has set a wait of 30 s. The line therefore opens
    // at 61 s, not as soon as it could.
    rig.time.at(40000, [&] { rig.lib.clearFailures(); });
    rig.start();
    rig.runUntil(65000);
    EXPECT_EQ(rig.station(1).state, StationState::Ok);
    // The port fails under the poll.
    rig.time.at(70000, [&] { rig.lib.failCall("sio_read", -1, 1); });
    // The fault is gone before the 1 s wait ends, so the first try to reopen succeeds.
    rig.time.at(70500, [&] { rig.lib.clearFailures(); });
    // Looks at the state in the middle of the outage, when the line is lost and not yet reopened;
    // the readings must already be gone.
    rig.time.at(70600, [&] {
        const BusStatus down = rig.bus();
        EXPECT_FALSE(down.up);
        EXPECT_EQ(down.stations[0].state, StationState::NotAnswering);
        expectCleared(down.stations[0]);
    });
    rig.runUntil(80000);

    std::vector<std::pair<std::uint64_t, double>> failed;
    for (const SeenEvent& e : rig.events.of(EventKind::LineOpenFailed)) {
        failed.emplace_back(e.at, e.event.waitMs);
    }
    // Each try comes when the previous wait is over: 1000 + 2000 = 3000, 3000 + 4000 = 7000 and so
    // on. After 16 s the doubled wait would be 32 s, and the limit cuts it to 30 s.
    EXPECT_EQ(
        failed,
        (std::vector<std::pair<std::uint64_t, double>>{
            {0, 1000}, {1000, 2000}, {3000, 4000}, {7000, 8000}, {15000, 16000}, {31000, 30000}}));
    EXPECT_EQ(rig.events.of(EventKind::LineOpenFailed)[1].event.text,
              "hall-a: cannot open the line: no such port; trying again in 2 s");
    ASSERT_EQ(rig.events.of(EventKind::LineOpened).size(), 1u);
    EXPECT_EQ(rig.events.of(EventKind::LineOpened)[0].at, 61000u);
    const auto lost = rig.events.of(EventKind::LineLost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_GE(lost[0].at, 70000u);
    EXPECT_LT(lost[0].at, 70100u);
    // The successful open has reset the wait, so this loss starts again at 1 s instead of going on
    // from 30 s.
    EXPECT_EQ(lost[0].event.waitMs, 1000);
    const auto reopened = rig.events.of(EventKind::LineReopened);
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0].at, lost[0].at + 1000);
    // Every open the log shows, and no other.
    int opens = 0;
    // rfind with position 0 matches only at the start of the string, so this counts the calls
    // whose record begins with the open function's name.
    for (const std::string& c : rig.lib.calls()) {
        opens += c.rfind("sio_open", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(opens, 6 + 1 + 1);
    EXPECT_TRUE(rig.bus().up);
    EXPECT_EQ(rig.station(1).state, StationState::Ok);
    // The poller closes and reopens the line object it has; it does not ask for a new one.
    EXPECT_EQ(rig.lines.made, 1);
}

TEST(BusPoller, TheBackoffStopsAtItsLongestWait) {
    PollRig rig;
    // The waits double from 500 to 2000, and the next, 4000, is cut to 3000. The ninth try falls
    // at 18.5 s and the tenth would come at 21.5 s, after the run has ended.
    rig.config.reopenFirstMs = 500;
    rig.config.reopenMaxMs = 3000;
    rig.lib.failCall("sio_open", -2, 1);
    rig.start();
    rig.runUntil(20000);
    std::vector<double> waits;
    for (const SeenEvent& e : rig.events.of(EventKind::LineOpenFailed)) {
        waits.push_back(e.event.waitMs);
    }
    // Tries at 0, 0.5, 1.5, 3.5, then every 3 s.
    EXPECT_EQ(waits, (std::vector<double>{500, 1000, 2000, 3000, 3000, 3000, 3000, 3000, 3000}));
    EXPECT_FALSE(rig.bus().up);
    EXPECT_EQ(rig.station(1).state, StationState::NotAnswering);
}

// What happens to the device between the first round and the next answer.
struct ChangeCase {
    const char* name;
    bool restart;  // the device restarts (a new identifier)
    bool lineLost; // ... while the line is lost, rather than while it is silent
    // The expected number of reported changes, compared with both the station's counter and the
    // events.
    std::uint64_t changes;
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class BusPollerDeviceChange : public ::testing::TestWithParam<ChangeCase> {};

// Silence or a lost line alone must not count as a new device. The identifier from before the
// outage has to survive it, so that it can be compared with the one read on return.
TEST_P(BusPollerDeviceChange, IsToldByTheIdentifierReadWhenTheStationComesBack) {
    const ChangeCase& c = GetParam();
    PollRig rig;
    BusPoller& p = rig.start();
    p.round();
    const std::uint16_t first = rig.model.randomId();
    ASSERT_EQ(rig.station(1).identifier, first);

    if (c.lineLost) {
        // A failing read takes the whole line down, whereas the other branch leaves the line open
        // and just drops the replies.
        rig.lib.failCall("sio_read", -1, 1);
    } else {
        rig.device.fault = [](AttachedDevice::Delivery& d) { d.bytes.clear(); };
    }
    rig.time.advance(1000);
    p.round();
    ASSERT_FALSE(rig.station(1).answers());
    rig.lib.clearFailures();
    rig.device.fault = nullptr;
    if (c.restart) {
        // The restart frame is handed straight to the model and does not pass over the line, so it
        // is not among the recorded requests.
        const ByteArray restart =
            master::writeSingleRequest(1, device::reg::kRestart, device::kRestartConfirmation);
        ASSERT_TRUE(rig.model.handleFrame(restart));
        ASSERT_NE(rig.model.randomId(), first);
    }
    // This second also covers the wait before a lost line may be reopened, so the next round can
    // succeed in both kinds of outage.
    rig.time.advance(1000);
    p.round();

    const StationStatus s = rig.station(1);
    ASSERT_TRUE(s.answers());
    EXPECT_EQ(s.identifier, rig.model.randomId());
    EXPECT_EQ(s.deviceChanges, c.changes);
    const auto changed = rig.events.of(EventKind::DeviceChanged);
    ASSERT_EQ(changed.size(), c.changes);
    if (c.changes > 0) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "hall-a: station 1 replaced or restarted: identifier %04X, before %04X",
                      rig.model.randomId(), first);
        EXPECT_EQ(changed[0].event.text, text);
    }
    // Read once on its return, not at every round.
    const std::size_t ids = rig.requestsTo(1).size();
    rig.time.advance(1000);
    p.round();
    // The round adds one request, the temperatures. A repeated identifier read would make it two.
    EXPECT_EQ(rig.requestsTo(1).size(), ids + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusPollerDeviceChange,
    ::testing::Values(ChangeCase{"RestartedWhileSilent", true, false, 1},
                      ChangeCase{"RestartedWhileTheLineWasLost", true, true, 1},
                      ChangeCase{"SameDeviceBackFromSilence", false, false, 0},
                      ChangeCase{"SameDeviceAfterAReopen", false, true, 0}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

TEST(BusPoller, ALateReplyOverRtuOverTcpIsNotTakenForTheNextReading) {
    PollRig rig;
    rig.config.gateway = ctl::Gateway{"192.0.2.7", 502, ctl::Framing::Rtu, 1000};
    rig.config.serialPath.clear();
    rig.config.intervalMs = 100;
    setTemperatures(rig.model, 100);
    // The reply to the second round's request comes after the poll gave up
    // on it, while the third round waits for its own reply.
    rig.gateway.script = [](int n, const ByteArray&) {
        testkit::HostileGateway::Answer a;
        // Requests 1 to 3 belong to the first round, so the fourth is the second round's
        // temperature request. Its reply comes after 310 ms, about 10 ms after the poller has
        // given up at 300 ms.
        if (n == 4) {
            a.afterMs = 310;
        }
        return a;
    };
    BusPoller& p = rig.start();
    p.round();
    ASSERT_EQ(rig.gateway.sent.size(), 3u);
    // Each round has its own base, 100, 200 or 300, so the values themselves tell which moment a
    // reading belongs to.
    setTemperatures(rig.model, 200);
    rig.time.advance(100);
    p.round(); // request 4: given up on
    EXPECT_EQ(failures(rig.station(1), FailureReason::Timeout), 1u);
    // No time is added before the next round, so that the late reply arrives while request 5 is
    // pending. Taking it for the answer would show values from 201 instead of 301.
    setTemperatures(rig.model, 300);
    p.round(); // request 5: the late reply to 4 comes while it waits
    const StationStatus s = rig.station(1);
    ASSERT_TRUE(s.answers());
    expectTemperatures(s, rig.model);
    EXPECT_EQ(failures(s, FailureReason::Timeout), 1u);
    // The late frame must not be counted as a damaged one either.
    EXPECT_EQ(failures(s, FailureReason::Crc), 0u);
}

TEST(BusPoller, AGatewaysOwnTimeOutCountsAsATimeOut) {
    PollRig rig;
    rig.config.gateway = ctl::Gateway{"192.0.2.7", 502, ctl::Framing::Rtu, 1000};
    rig.gateway.script = [](int, const ByteArray&) {
        testkit::HostileGateway::Answer a;
        // In Modbus, exception 0x0B comes from a gateway whose target device did not respond. It
        // means the same as silence on a serial line, so it belongs with the time-outs although it
        // has the form of an exception.
        a.gatewayException = 0x0B;
        return a;
    };
    rig.start().round();
    const StationStatus s = rig.station(1);
    EXPECT_EQ(failures(s, FailureReason::Timeout), 1u);
    EXPECT_EQ(failures(s, FailureReason::Exception), 0u);
    EXPECT_EQ(s.state, StationState::NotAnswering);
    // The bus is not shown as up when its one station gave no answer, even though the gateway
    // itself replied.
    EXPECT_FALSE(rig.bus().up);
}

TEST(BusPoller, RoundsStartEveryIntervalAndBackToBackWhenTheyTakeLonger) {
    struct Case {
        double intervalMs;
        std::uint64_t gapMs; // between two rounds' first requests
        std::size_t tooShort;
    };
    // A round takes about 35 ms, so the first two intervals can be kept and the one of 20 ms
    // cannot. A gap of 0 marks that last case, in which the round's own length sets the pace.
    for (const Case c : {Case{1000, 1000, 0}, Case{250, 250, 0}, Case{20, 0, 1}}) {
        SCOPED_TRACE(c.intervalMs);
        PollRig rig;
        rig.config.intervalMs = c.intervalMs;
        // Keeps the module read out of the later rounds, so that they consist of one temperature
        // request and have equal length.
        rig.config.moduleEveryRounds = 1000;
        rig.start();
        rig.runUntil(10000);
        std::vector<std::uint64_t> starts;
        for (const auto& w : rig.lib.writes()) {
            if (w.bytes == request(ctl::Quantity::Temperature, 1)) {
                starts.push_back(w.at);
            }
        }
        ASSERT_GT(starts.size(), 5u);
        const double roundMs = *rig.bus().roundSeconds * 1000;
        // The first gap is left out, because the first round also reads the module and the
        // identifier and so takes longer than the others.
        for (std::size_t i = 2; i < starts.size(); ++i) {
            const std::uint64_t gap = starts[i] - starts[i - 1];
            if (c.gapMs > 0) {
                EXPECT_EQ(gap, c.gapMs);
            } else {
                // As fast as the line allows: the next round at once.
                EXPECT_NEAR(static_cast<double>(gap), roundMs, 2.0);
            }
        }
        const auto tooShort = rig.events.of(EventKind::IntervalTooShort);
        // Almost every round in the last case overruns the interval, yet the message must appear
        // once and not once a round.
        ASSERT_EQ(tooShort.size(), c.tooShort);
        if (c.tooShort > 0) {
            // Checks only the beginning, since the exact duration depends on the line's timing;
            // "0.0" still requires it to be below 0.1 s.
            EXPECT_EQ(tooShort[0].event.text.rfind("hall-a: a round took 0.0", 0), 0u)
                << tooShort[0].event.text;
            EXPECT_NE(tooShort[0].event.text.find(
                          " s, longer than the interval of 0.02 s; polling as fast as the line "
                          "allows"),
                      std::string::npos)
                << tooShort[0].event.text;
        }
    }
}

TEST(BusPoller, EveryStationQuarantinedSleepsUntilTheFirstIsDue) {
    PollRig rig({9});
    // With no interval nothing but the time-outs slows the rounds. Once the station is in
    // quarantine there is not even a request to wait for, so the poller has to sleep by itself, or
    // the waiter's guard would stop the run.
    rig.config.intervalMs = 0;
    rig.start();
    // The three failures start at about 0, 0.3 and 0.6 s. The later asks follow near 30.6, 60.6
    // and 90.6 s, and the next would fall after the end.
    rig.runUntil(100000);
    // Three rounds of failures, then one ask every 30 s: no turning round
    // at once in between.
    EXPECT_EQ(rig.requestsTo(9).size(), 3u + 3u);
}

} // namespace
} // namespace tq80::poller::test
