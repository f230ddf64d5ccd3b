#include "detect/cAutoComm.h"

#include "detect/DetectionMonitorText.h"
#include "device/Detection.h"
#include "serial/Global.h"
#include "sim/DeviceModel.h"
#include "testkit/AttachedDevice.h"
#include "testkit/Fakes.h"
#include "testkit/RecordingSerialLibrary.h"
#include "testkit/VirtualTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace tq80;
using testkit::AttachedDevice;
using testkit::CountingEventPump;
using testkit::RecordingSerialLibrary;
using testkit::VirtualTime;
using testkit::VirtualTimer;

namespace {

const ByteArray kProbe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};

// One monitor line and the virtual time it was written.
using Line = std::pair<std::uint64_t, std::string>;
using Lines = std::vector<Line>;

struct Answer {
    ByteArray data;
    std::int32_t port;
    std::int32_t rate;
};

// The main window's side of a run: its own Timer1 handler (connected before
// the timer is lent, and with RequestKind -1 it only stops the timer), the
// monitor lines of the detector's events, and the release on AllOK.
struct Rig {
    explicit Rig(std::set<int> ports)
        : lib(time, std::move(ports))
        , poll(time.createTimer())
        , timer1(time.createTimer())
        , comm(std::make_unique<cComm>(lib, time)) {
        comm->InitObject(*poll);
        timer1->tick.connect([this] { timer1->stop(); });
        comm->OnComm.connect([this] { onComm.push_back(time.now()); });
        oAC = std::make_unique<cAutoComm>(pump);
        oAC->StartDetect.connect([this](std::int32_t port, std::int32_t rate) {
            log(StartDetectLine(port, rate));
            if (releaseIn == "StartDetect") {
                release();
            }
        });
        oAC->EndDetect.connect([this](std::int32_t port, std::int32_t rate, bool ok) {
            log(EndDetectLine(port, rate, ok));
            if (releaseIn == "EndDetect") {
                release();
            }
        });
        oAC->RecvData.connect([this](ByteArray& data, bool& isContinue) {
            log(RecvDataLine(oAC->GetHEXString(data)));
            answers.push_back({data, oAC->ComPort(), oAC->Baudrate()});
            isContinue = continueScan;
            if (releaseIn == "RecvData") {
                release();
            }
        });
        oAC->AllOK.connect([this] {
            log(AllOKLine());
            release();
        });
        // A listener after the window's: it still hears an event in which
        // the window released the detector.
        oAC->StartDetect.connect([this](std::int32_t, std::int32_t) { ++laterListener; });
        oAC->EndDetect.connect([this](std::int32_t, std::int32_t, bool) { ++laterListener; });
        oAC->RecvData.connect([this](ByteArray&, bool&) { ++laterListener; });
        oAC->AllOK.connect([this] { ++laterListener; });
    }

    void start() {
        oAC->InitComm(*comm, *timer1, device::detectionProbe());
        oAC->StartAutoDetect();
    }
    // Runs until the detector has been released; gives false when it still
    // runs after limitMs.
    bool runToEnd(std::uint64_t limitMs = 60000) {
        return time.advanceUntil([this] { return oAC == nullptr; }, limitMs);
    }
    void log(const std::string& text) { lines.push_back({time.now(), text}); }
    void release() {
        oAC.reset();
        callsAtRelease = lib.callsWithout("sio_read").size();
    }
    // The main window's unload: the detector goes, then the port object.
    void unload() {
        oAC.reset();
        comm.reset();
        callsAtRelease = lib.callsWithout("sio_read").size();
    }
    // The lines written from the given time on.
    Lines linesFrom(std::uint64_t t) const {
        Lines out;
        for (const Line& l : lines) {
            if (l.first >= t) {
                out.push_back(l);
            }
        }
        return out;
    }

    VirtualTime time;
    RecordingSerialLibrary lib;
    std::unique_ptr<VirtualTimer> poll;
    std::unique_ptr<VirtualTimer> timer1;
    std::unique_ptr<cComm> comm;
    CountingEventPump pump;
    Lines lines;
    std::vector<Answer> answers;
    std::vector<std::uint64_t> onComm;
    bool continueScan = false;
    std::string releaseIn;
    std::size_t callsAtRelease = 0;
    int laterListener = 0;
    std::unique_ptr<cAutoComm> oAC;
};

struct Wait {
    std::int32_t rate;
    std::uint64_t ms;
};
// The rates that a port which opens is probed at, with their reply waits.
const Wait kProbedRates[] = {{300, 1200}, {600, 600},  {1200, 300},  {2400, 150},
                             {4800, 100}, {9600, 100}, {19200, 100}, {38400, 100}};

// The lines of a port without a device that opens at every rate of the
// table: each probe ends with its wait, the next follows 10 ms later, and
// 56000 (no rate code) ends at once. Gives the time of the next port's start.
std::uint64_t silentPort(Lines& out, std::int32_t port, std::uint64_t t) {
    for (const Wait& w : kProbedRates) {
        out.push_back({t, StartDetectLine(port, w.rate)});
        t += w.ms;
        out.push_back({t, EndDetectLine(port, w.rate, false)});
        t += 10;
    }
    out.push_back({t, StartDetectLine(port, 56000)});
    out.push_back({t, EndDetectLine(port, 56000, false)});
    return t + 10;
}

// The lines of a port that does not open: one pair at 300.
std::uint64_t closedPort(Lines& out, std::int32_t port, std::uint64_t t) {
    out.push_back({t, StartDetectLine(port, 300)});
    out.push_back({t, EndDetectLine(port, 300, false)});
    return t + 10;
}

} // namespace

TEST(cAutoComm, ConstructedIdleWithItsRateList) {
    CountingEventPump pump;
    auto d = std::make_unique<cAutoComm>(pump);
    EXPECT_EQ(d->rateList(), (std::vector<std::int32_t>{300, 600, 1200, 2400, 4800, 9600, 19200,
                                                        38400, 56000, 57600, 115200}));
    EXPECT_EQ(d->detectState(), cAutoComm::kIdle);
    EXPECT_EQ(d->ComPort(), 0);
    EXPECT_EQ(d->rateIndex(), 0);
    EXPECT_EQ(d->Baudrate(), 300);
    EXPECT_EQ(d->GetHEXString(kProbe), "00 03 00 00 00 05 84 18");
}

TEST(cAutoComm, InitCommClosesThePortAndTakesTheTimerStoppedAt300) {
    Rig r({1});
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    r.timer1->setInterval(7);
    r.timer1->start();
    r.lib.clearCalls();
    r.oAC->InitComm(*r.comm, *r.timer1, kProbe);
    EXPECT_EQ(r.lib.calls(), (std::vector<std::string>{"sio_close(1)"}));
    EXPECT_FALSE(r.comm->PortOpen());
    EXPECT_FALSE(r.timer1->isActive());
    EXPECT_EQ(r.timer1->interval(), 300);
    EXPECT_EQ(r.oAC->detectState(), cAutoComm::kIdle);
    EXPECT_EQ(r.oAC->ComPort(), 0);
    EXPECT_EQ(r.oAC->rateIndex(), -1);
    EXPECT_EQ(r.oAC->probeFrame(), kProbe);
    // Idle: nothing happens until the run is started.
    r.time.advance(5000);
    EXPECT_TRUE(r.lines.empty());
    r.oAC->StartAutoDetect();
    EXPECT_EQ(r.oAC->detectState(), cAutoComm::kProbeNext);
    EXPECT_TRUE(r.timer1->isActive());
    EXPECT_EQ(r.timer1->interval(), 300);
}

TEST(cAutoComm, ReplyWaitByRate) {
    // Before the 100 ms floor; ties go to the even neighbour (37.5 -> 38).
    const std::pair<std::int32_t, int> rows[] = {{300, 1200}, {600, 600}, {1200, 300}, {2400, 150},
                                                 {4800, 75},  {9600, 38}, {19200, 19}, {38400, 9},
                                                 {56000, 6},  {57600, 6}, {115200, 3}, {0, 0}};
    for (auto [rate, ms] : rows) {
        EXPECT_EQ(device::detectionReplyWaitMs(8, rate), ms) << rate;
    }
    // Ten bits a byte: a probe twice as long waits twice as long.
    EXPECT_EQ(device::detectionReplyWaitMs(16, 300), 2400);
}

TEST(cAutoComm, FullScanWithOnlyPortOnePresent) {
    Rig r({1});
    r.start();
    ASSERT_TRUE(r.runToEnd());

    Lines expected;
    std::uint64_t t = silentPort(expected, 1, 300);
    for (int port = 2; port <= 16; ++port) {
        t = closedPort(expected, port, t);
    }
    expected.push_back({t, "检测完成!"});
    EXPECT_EQ(r.lines, expected);
    EXPECT_EQ(t, 3190u);

    EXPECT_FALSE(r.timer1->isActive());
    EXPECT_EQ(r.timer1->interval(), 10);
    EXPECT_FALSE(r.lib.isOpen(1));

    // One probe per rate that opened, 8N1 at that rate, each the moment its
    // start line was written.
    ASSERT_EQ(r.lib.writes().size(), std::size(kProbedRates));
    std::vector<std::string> ioctls;
    for (const std::string& c : r.lib.calls()) {
        if (c.rfind("sio_ioctl(", 0) == 0) {
            ioctls.push_back(c);
        }
    }
    std::vector<std::string> expectedIoctls;
    for (std::size_t i = 0; i < std::size(kProbedRates); ++i) {
        EXPECT_EQ(r.lib.writes()[i].port, 1);
        EXPECT_EQ(r.lib.writes()[i].bytes, kProbe);
        EXPECT_EQ(r.lib.writes()[i].at, expected[2 * i].first);
        expectedIoctls.push_back("sio_ioctl(1, " +
                                 std::to_string(Global::BaudToCode(kProbedRates[i].rate)) + ", 3)");
    }
    EXPECT_EQ(ioctls, expectedIoctls);
    // Pending events run after every close and after every send.
    EXPECT_EQ(r.pump.calls, 9 + 15 + 8);
}

TEST(cAutoComm, PortThatCannotBeOpenedGivesOnePairAndTheNextPortFollows10msLater) {
    struct Row {
        const char* name;
        std::function<void(RecordingSerialLibrary&)> breakPortOne;
    };
    const Row rows[] = {
        {"absent", [](RecordingSerialLibrary& lib) { lib.setPresent(1, false); }},
        {"open refused", [](RecordingSerialLibrary& lib) { lib.failCall("sio_open", 5, 1); }},
        {"set-up refused", [](RecordingSerialLibrary& lib) { lib.failCall("sio_ioctl", -1, 1); }},
        {"DTR refused", [](RecordingSerialLibrary& lib) { lib.failCall("sio_DTR", -1, 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r({1, 2});
        row.breakPortOne(r.lib);
        r.start();
        r.time.advance(320);
        const Lines expected = {{300, StartDetectLine(1, 300)},
                                {300, EndDetectLine(1, 300, false)},
                                {310, StartDetectLine(2, 300)}};
        EXPECT_EQ(r.lines, expected);
        EXPECT_FALSE(r.lib.isOpen(1));
        EXPECT_EQ(r.lib.writes().size(), 1u);
        EXPECT_EQ(r.lib.writes()[0].port, 2);
    }
}

TEST(cAutoComm, DeviceOnPortThreeAnsweringAt300) {
    Rig r({1, 2, 3});
    sim::DeviceModel model(7);
    ByteArray sent;
    // The device model only runs from 1200 bit/s on; this line stands for a
    // device set to 300: it hears and answers only at that rate.
    r.lib.setResponder(3, [&](const ByteArray& request) {
        if (r.lib.lineRate(3) != 300) {
            return;
        }
        const double charMs = 10 * 1000.0 / 300;
        const auto reply = model.handleFrame(request);
        ASSERT_TRUE(reply.has_value());
        sent = *reply;
        r.lib.deliverPaced(3, static_cast<double>(r.time.now()) + request.size() * charMs + 2.0,
                           sent, charMs);
    });
    r.start();
    ASSERT_TRUE(r.runToEnd());

    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(r.onComm.size(), 1u);
    const std::uint64_t taken = r.onComm[0] + 300;
    Lines expected;
    std::uint64_t t = silentPort(expected, 1, 300);
    t = silentPort(expected, 2, t);
    expected.push_back({t, StartDetectLine(3, 300)});
    expected.push_back({taken, RecvDataLine(GetHEXString(sent))});
    expected.push_back({taken, EndDetectLine(3, 300, true)});
    expected.push_back({taken, "检测完成!"});
    EXPECT_EQ(r.lines, expected);
    // The burst was reported within the probe's 1200 ms wait.
    EXPECT_LT(r.onComm[0], t + 1200);

    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].data, sent);
    EXPECT_EQ(r.answers[0].port, 3);
    EXPECT_EQ(r.answers[0].rate, 300);
    EXPECT_FALSE(r.lib.isOpen(3));
    EXPECT_FALSE(r.comm->PortOpen());
    EXPECT_FALSE(r.timer1->isActive());
    EXPECT_EQ(r.timer1->interval(), 300);
}

TEST(cAutoComm, AnyAnswerEndsTheRun) {
    struct Row {
        const char* name;
        std::int32_t deviceBaud;
        bool noise;
        AttachedDevice::Fault fault;
        std::int32_t answeredAt;
        std::function<void(const ByteArray&)> check;
    };
    const Row rows[] = {
        {"noise at a wrong rate", 9600, true, nullptr, 300,
         [](const ByteArray& data) { EXPECT_EQ(data.size(), 5u); }},
        {"bad CRC", 1200, false, [](AttachedDevice::Delivery& d) { d.bytes.back() ^= 0x5A; }, 1200,
         [](const ByteArray& data) {
             EXPECT_FALSE(CheckCRC(data, static_cast<std::int16_t>(data.size())));
         }},
        // Register 0 is not in the device's map.
        {"exception reply", 1200, false, nullptr, 1200,
         [](const ByteArray& data) {
             ASSERT_EQ(data.size(), 5u);
             EXPECT_EQ(data[1], 0x83);
             EXPECT_TRUE(CheckCRC(data, 5));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r({1, 2});
        sim::DeviceModel model(3);
        model.setLineSettings({row.deviceBaud, 0, 1});
        AttachedDevice device(r.lib, r.time, 1, model);
        device.noiseAtWrongRate = row.noise;
        device.fault = row.fault;
        r.start();
        ASSERT_TRUE(r.runToEnd());
        ASSERT_EQ(r.answers.size(), 1u);
        EXPECT_EQ(r.answers[0].port, 1);
        EXPECT_EQ(r.answers[0].rate, row.answeredAt);
        row.check(r.answers[0].data);
        ASSERT_GE(r.lines.size(), 3u);
        const Lines tail(r.lines.end() - 2, r.lines.end());
        const std::uint64_t at = r.lines.back().first;
        EXPECT_EQ(tail, (Lines{{at, EndDetectLine(1, row.answeredAt, true)}, {at, "检测完成!"}}));
        // Port 2 was never tried.
        for (const auto& w : r.lib.writes()) {
            EXPECT_EQ(w.port, 1);
        }
    }
}

TEST(cAutoComm, ContinueGoesOnWithTheNextRateOfThePort) {
    Rig r({1});
    sim::DeviceModel model(3);
    model.setLineSettings({1200, 0, 1});
    AttachedDevice device(r.lib, r.time, 1, model);
    r.continueScan = true;
    r.start();
    ASSERT_TRUE(r.runToEnd());
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].rate, 1200);
    auto ok = std::find_if(r.lines.begin(), r.lines.end(),
                           [](const Line& l) { return l.second == EndDetectLine(1, 1200, true); });
    ASSERT_NE(ok, r.lines.end());
    ASSERT_NE(ok + 1, r.lines.end());
    EXPECT_EQ(*(ok + 1), Line(ok->first + 10, StartDetectLine(1, 2400)));
    // The rest of the scan runs as without an answer.
    EXPECT_EQ(r.lines.back().second, "检测完成!");
    EXPECT_EQ(r.timer1->interval(), 10);
}

// An OnComm in any state moves to state 3; 300 ms later whatever the
// receive buffer holds is the answer to the probe under test then.
TEST(cAutoComm, OnCommInEveryStateTakesTheBufferAsTheAnswer300msLater) {
    struct Row {
        const char* name;
        bool started;
        std::vector<std::uint64_t> onCommAt;
        std::int32_t stateBefore;
        std::int32_t port;
        std::int32_t rate;
    };
    // Without a probe under test yet, port and rate read 0.
    const Row rows[] = {
        {"idle", false, {50}, cAutoComm::kIdle, 0, 0},
        {"probe next, before the first probe", true, {100}, cAutoComm::kProbeNext, 0, 0},
        {"waiting for a reply", true, {1000}, cAutoComm::kWaitingForReply, 1, 300},
        {"reply arrived", true, {1000, 1200}, cAutoComm::kReplyArrived, 1, 300},
        {"probe next, between probes", true, {1505}, cAutoComm::kProbeNext, 1, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r({1});
        r.oAC->InitComm(*r.comm, *r.timer1, kProbe);
        if (row.started) {
            r.oAC->StartAutoDetect();
        }
        for (std::uint64_t at : row.onCommAt) {
            r.time.advanceTo(at);
            ASSERT_TRUE(r.oAC);
            if (at == row.onCommAt.back()) {
                EXPECT_EQ(r.oAC->detectState(), row.stateBefore);
            }
            r.comm->OnComm.raise();
            EXPECT_EQ(r.oAC->detectState(), cAutoComm::kReplyArrived);
            EXPECT_TRUE(r.timer1->isActive());
            EXPECT_EQ(r.timer1->interval(), 300);
        }
        const std::uint64_t last = row.onCommAt.back();
        ASSERT_TRUE(r.runToEnd());
        // Nothing was received: the port object gives its one byte 0.
        const Lines expected = {{last + 300, RecvDataLine("00")},
                                {last + 300, EndDetectLine(row.port, row.rate, true)},
                                {last + 300, "检测完成!"}};
        EXPECT_EQ(r.linesFrom(last + 1), expected);
        EXPECT_FALSE(r.lib.isOpen(1));
        EXPECT_FALSE(r.timer1->isActive());
    }
}

// A burst reported while pending events run inside a probe step is
// overridden by the rest of the step: the probe gets its own full wait.
TEST(cAutoComm, OnCommWhilePendingEventsRunIsOverriddenByTheProbeStep) {
    for (int pumpCall : {1, 2}) {
        SCOPED_TRACE(pumpCall);
        Rig r({1});
        r.pump.hook = [&] {
            if (r.pump.calls == pumpCall) {
                r.comm->OnComm.raise();
            }
        };
        r.start();
        r.time.advance(300);
        EXPECT_EQ(r.oAC->detectState(), cAutoComm::kWaitingForReply);
        EXPECT_EQ(r.timer1->interval(), 1200);
        r.time.advanceTo(1500);
        EXPECT_EQ(r.lines.back(), Line(1500, EndDetectLine(1, 300, false)));
        EXPECT_TRUE(r.answers.empty());
    }
}

// The owner may let go of the detector from inside any of its events (the
// main window does so in AllOK), and the main window may even unload, port
// object and all, while the detector lets window events run: the run stays
// valid until its tick has returned and touches nothing borrowed any more.
// Run under AddressSanitizer.
TEST(cAutoComm, ReleaseFromWithinItsOwnEvents) {
    for (const char* event : {"StartDetect", "RecvData", "EndDetect", "pump", "unload", "AllOK"}) {
        SCOPED_TRACE(event);
        Rig r({1});
        r.releaseIn = event;
        if (r.releaseIn == "pump") {
            r.pump.hook = [&] { r.release(); };
        }
        if (r.releaseIn == "unload") {
            r.pump.hook = [&] { r.unload(); };
        }
        r.start();
        // An answer to the first probe, for the events that need one.
        r.time.at(1000, [&] {
            if (r.oAC) {
                r.comm->OnComm.raise();
            }
        });
        ASSERT_TRUE(r.runToEnd(5000));
        // Every line written had both listeners hear its event.
        EXPECT_EQ(r.laterListener, static_cast<int>(r.lines.size()));
        const std::size_t lines = r.lines.size();
        r.time.advance(20000);
        EXPECT_EQ(r.lines.size(), lines);
        EXPECT_EQ(r.lib.callsWithout("sio_read").size(), r.callsAtRelease);
        EXPECT_FALSE(r.timer1->isActive());
        // The borrowed objects no longer reach the released detector.
        if (r.comm) {
            r.comm->OnComm.raise();
        }
        r.timer1->start();
        r.time.advance(1000);
        EXPECT_EQ(r.lines.size(), lines);
    }
}

TEST(cAutoComm, AnAnswerThatBeganWithinTheWaitIsCountedForItsOwnRate) {
    // At 4800 bit/s and above the wait is 100 ms, shorter than the burst's
    // end can be reported; the answer still belongs to the rate that heard it.
    for (std::int32_t rate : {4800, 9600, 19200, 38400}) {
        SCOPED_TRACE(rate);
        Rig r({1});
        sim::DeviceModel model(9);
        model.setLineSettings({rate, 0, 1});
        AttachedDevice device(r.lib, r.time, 1, model);
        r.start();
        ASSERT_TRUE(r.runToEnd());
        ASSERT_EQ(r.answers.size(), 1u);
        EXPECT_EQ(r.answers[0].port, 1);
        EXPECT_EQ(r.answers[0].rate, rate);
        EXPECT_EQ(r.lines.back().second, AllOKLine());
        EXPECT_EQ(r.lines[r.lines.size() - 2].second, EndDetectLine(1, rate, true));
    }
}

TEST(cAutoComm, ABurstThatBeginsAfterTheWaitIsCountedForTheProbeUnderTest) {
    Rig r({1});
    r.start();
    // The first probe (300 bit/s) is sent at 300 and waits 1200 ms; bytes
    // that come only after it ran out fall into the 600 bit/s probe.
    r.lib.deliver(1, 1520, {0x55, 0xAA});
    ASSERT_TRUE(r.runToEnd());
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].rate, 600);
}

TEST(cAutoComm, AnEndlessStreamDoesNotHoldTheRunOnOneProbe) {
    Rig r({1});
    r.start();
    // The 9600 probe is sent at 2700; noise every 20 ms from then on, for ever.
    for (std::uint64_t t = 2710; t < 60000; t += 20) {
        r.lib.deliver(1, t, {0x00});
    }
    r.time.advance(3100);
    // Its wait ran out at 2800 with the stream arriving; once stretched by
    // 200 ms the probe ends all the same and the run goes on.
    const Lines tail = r.linesFrom(2800);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.front(), (Line{3000, EndDetectLine(1, 9600, false)}));
    ASSERT_TRUE(r.runToEnd());
}
