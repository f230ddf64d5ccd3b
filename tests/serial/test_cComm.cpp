/*
 * Drives the serial port class with a recording library and virtual time, so that call order, tick
 * times and timeouts can be checked exactly. Opening makes the set-up calls and starts a 50 ms
 * timer. Its ticks move waiting bytes into a receive buffer, and the first tick more than 100 ms
 * after the last bytes raises OnComm. GetData hands the buffer over and resets the count; until
 * then bytes add up across bursts and survive closing and reopening. Nothing is received between
 * ticks, so a test delivers bytes first and then advances the time.
 */
#include "serial/cComm.h"

#include "testkit/RecordingSerialLibrary.h"
#include "testkit/VirtualTime.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tq80;
using testkit::RecordingSerialLibrary;
using testkit::VirtualTime;
using Calls = std::vector<std::string>;

namespace {

// The members are declared in the order they depend on each other: comm uses the library, the time
// and the timer, so it is built last and destroyed before them. It sits in a pointer so that a
// test can release it early and still inspect the rest. onComm holds the virtual time in ms of
// each OnComm.
struct Rig {
    explicit Rig(std::set<int> ports = {1, 3}, std::uint32_t startTick = 0)
        : time(startTick)
        , lib(time, std::move(ports))
        , timer(time.createTimer())
        , comm(std::make_unique<cComm>(lib, time)) {
        comm->InitObject(*timer);
        comm->OnComm.connect([this] { onComm.push_back(time.now()); });
    }
    VirtualTime time;
    RecordingSerialLibrary lib;
    std::unique_ptr<testkit::VirtualTimer> timer;
    std::unique_ptr<cComm> comm;
    std::vector<std::uint64_t> onComm;
};

const ByteArray kReply = {0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5};

} // namespace

TEST(cComm, InitObjectTakesTheTimerStoppedAt50ms) {
    VirtualTime time;
    RecordingSerialLibrary lib(time);
    auto timer = time.createTimer();
    // Started at another interval on purpose, so the checks show that InitObject itself stops the
    // timer and sets 50 ms.
    timer->setInterval(7);
    timer->start();
    cComm comm(lib, time);
    comm.InitObject(*timer);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 50);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(comm.DataLen(), 0);
}

TEST(cComm, OpenMakesExactlyTheSetUpCalls) {
    Rig r;
    EXPECT_EQ(r.comm->OpenComm(3, 9600, 0, 0), 0);
    // In sio_ioctl, 12 is the rate code of 9600 and 3 the mode word for stop bit and parity codes
    // 0.
    EXPECT_EQ(r.lib.calls(),
              (Calls{"sio_open(3)", "sio_ioctl(3, 12, 3)", "sio_flowctrl(3, 0)", "sio_DTR(3, 1)",
                     "sio_RTS(3, 1)", "sio_getbaud(3)", "sio_SetWriteTimeouts(3, 100)"}));
    EXPECT_TRUE(r.comm->PortOpen());
    EXPECT_TRUE(r.timer->isActive());
}

TEST(cComm, ModeWordAndRateCodeFollowTheArguments) {
    Rig r({1});
    ASSERT_EQ(r.comm->OpenComm(1, 19200, 1, 2), 0);
    EXPECT_EQ(r.lib.rateCode(1), 13);
    // 31 is 3 for eight data bits, 4 for two stop bits and 24 for even parity. Further down, 11 is
    // 3 plus 8 for odd parity with one stop bit.
    EXPECT_EQ(r.lib.mode(1), 31);
    r.comm->CloseComm();
    // Codes outside 0..1 and 0..2 keep the previous stop bits and parity.
    ASSERT_EQ(r.comm->OpenComm(1, 300, 5, 7), 0);
    EXPECT_EQ(r.lib.mode(1), 31);
    EXPECT_EQ(r.lib.rateCode(1), 5);
    r.comm->CloseComm();
    ASSERT_EQ(r.comm->OpenComm(1, 300, 0, 1), 0);
    EXPECT_EQ(r.lib.mode(1), 11);
}

TEST(cComm, WriteTimeoutIsAtLeast100msAtEveryRate) {
    for (int rate : {50, 75, 110, 300, 9600, 921600}) {
        Rig r({1});
        ASSERT_EQ(r.comm->OpenComm(1, rate, 0, 0), 0);
        EXPECT_EQ(r.lib.writeTimeout(1), 100u) << rate;
    }
}

TEST(cComm, AlreadyOpenGives2AndTouchesNothing) {
    Rig r;
    ASSERT_EQ(r.comm->OpenComm(3, 9600, 0, 0), 0);
    r.lib.clearCalls();
    // Every argument differs from the first open, so a set-up that went ahead would show in the
    // calls or in the mode of port 3.
    EXPECT_EQ(r.comm->OpenComm(1, 19200, 1, 2), 2);
    EXPECT_TRUE(r.lib.calls().empty());
    EXPECT_TRUE(r.comm->PortOpen());
    EXPECT_TRUE(r.timer->isActive());
    EXPECT_EQ(r.lib.mode(3), 3);
}

TEST(cComm, RateOutsideTheTableGives3WithoutAnyCall) {
    for (int rate : {43000, 56000}) {
        Rig r;
        r.timer->start(); // the timer is left as it was
        EXPECT_EQ(r.comm->OpenComm(1, rate, 0, 0), 3);
        EXPECT_TRUE(r.lib.calls().empty());
        EXPECT_TRUE(r.timer->isActive());
        EXPECT_FALSE(r.comm->PortOpen());
    }
}

TEST(cComm, AFailingCallStopsTheSetUpClosesAndGives1) {
    const Calls full = {"sio_open(1)", "sio_ioctl(1, 12, 3)", "sio_flowctrl(1, 0)", "sio_DTR(1, 1)",
                        "sio_RTS(1, 1)"};
    // Fails each set-up call in turn. With sio_ioctl failing, the calls are sio_open, sio_ioctl
    // and then sio_close; even a failed sio_open is followed by a close.
    for (std::size_t failing = 0; failing < full.size(); ++failing) {
        const std::string name = full[failing].substr(0, full[failing].find('('));
        Rig r({1});
        // Running beforehand, so the check below proves that a failed open stops the timer, unlike
        // a rate outside the table, which leaves it alone.
        r.timer->start();
        r.lib.failCall(name, -5);
        EXPECT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 1) << name;
        Calls expected(full.begin(), full.begin() + static_cast<long>(failing) + 1);
        expected.push_back("sio_close(1)");
        EXPECT_EQ(r.lib.calls(), expected) << name;
        EXPECT_FALSE(r.comm->PortOpen()) << name;
        EXPECT_FALSE(r.timer->isActive()) << name;
        EXPECT_FALSE(r.lib.isOpen(1)) << name;
    }
}

TEST(cComm, MissingPortGives1AndCanBeOpenedLater) {
    Rig r({1});
    EXPECT_EQ(r.comm->OpenComm(2, 9600, 0, 0), 1);
    EXPECT_EQ(r.lib.calls(), (Calls{"sio_open(2)", "sio_close(2)"}));
    EXPECT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
}

TEST(cComm, PortListHoldsTheOpenablePortsAndClosesEveryPort) {
    Rig r({3, 1});
    // The old content must go: the list always comes back with 100 entries, the ports found packed
    // at the front and zeros behind them. The return value tells how many are real.
    std::vector<std::int32_t> list = {42};
    EXPECT_EQ(r.comm->GetComPortList(list), 2);
    std::vector<std::int32_t> expected(100, 0);
    expected[0] = 1;
    expected[1] = 3;
    EXPECT_EQ(list, expected);
    Calls calls;
    for (int p = 1; p <= 100; ++p) {
        calls.push_back("sio_open(" + std::to_string(p) + ")");
        calls.push_back("sio_close(" + std::to_string(p) + ")");
    }
    EXPECT_EQ(r.lib.calls(), calls);
    EXPECT_FALSE(r.lib.isOpen(1));
    EXPECT_FALSE(r.lib.isOpen(3));
}

TEST(cComm, ABurstSplitAcrossReadsRaisesOneOnComm) {
    Rig r;
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    r.lib.deliver(1, 20, {kReply.begin(), kReply.begin() + 4});
    r.lib.deliver(1, 70, {kReply.begin() + 4, kReply.end()});
    r.time.advance(1000);
    // Drained at 50 and 100; the first tick more than 100 ms later is at 250.
    EXPECT_EQ(r.onComm, (std::vector<std::uint64_t>{250}));
    EXPECT_EQ(r.comm->DataLen(), 7);
    EXPECT_EQ(r.comm->GetData(), kReply);
    EXPECT_EQ(r.comm->DataLen(), 0);
}

TEST(cComm, NoOnCommOnATickThatDrainedBytes) {
    Rig r;
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    // A byte every 50 ms for a second keeps the burst open.
    for (int t = 10; t < 1000; t += 50) {
        r.lib.deliver(1, static_cast<std::uint64_t>(t), {0x55});
    }
    r.time.advance(1000);
    EXPECT_TRUE(r.onComm.empty());
    r.time.advance(200);
    // Last drained at 1000 (the byte of 960); 1100 is not more than 100 ms later.
    EXPECT_EQ(r.onComm, (std::vector<std::uint64_t>{1150}));
    EXPECT_EQ(r.comm->DataLen(), 20);
}

TEST(cComm, TwoBurstsWithoutGetDataAddUp) {
    Rig r;
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    // Drained at 50, the first burst ends at 200; the second is drained at 350 and ends at 500.
    // OnComm takes nothing out of the buffer, so one GetData returns both.
    r.lib.deliver(1, 20, {0x01, 0x02});
    r.lib.deliver(1, 320, {0x03});
    r.time.advance(1000);
    EXPECT_EQ(r.onComm, (std::vector<std::uint64_t>{200, 500}));
    EXPECT_EQ(r.comm->GetData(), (ByteArray{0x01, 0x02, 0x03}));
}

TEST(cComm, GetDataWithNothingGivesOneByte) {
    Rig r;
    // The result is never empty, so only DataLen, asked before GetData, tells a received 00 from
    // nothing at all.
    EXPECT_EQ(r.comm->GetData(), (ByteArray{0x00}));
    EXPECT_EQ(r.comm->DataLen(), 0);
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    r.lib.deliver(1, 10, {0xAB, 0xCD});
    r.time.advance(300);
    EXPECT_EQ(r.comm->GetData(), (ByteArray{0xAB, 0xCD}));
    // The buffer is not cleared: the first byte of the earlier burst.
    EXPECT_EQ(r.comm->GetData(), (ByteArray{0xAB}));
    EXPECT_EQ(r.comm->DataLen(), 0);
}

TEST(cComm, CloseDuringABurstStillEndsItOnce) {
    Rig r;
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    r.lib.deliver(1, 20, {0x01, 0x02});
    r.time.advance(60);
    r.comm->CloseComm();
    EXPECT_FALSE(r.comm->PortOpen());
    // Closing leaves the timer running. That is what lets the bytes drained at 50 still end their
    // burst at 200 with the port already closed.
    r.time.advance(1000);
    EXPECT_EQ(r.onComm, (std::vector<std::uint64_t>{200}));
    EXPECT_TRUE(r.timer->isActive());
    EXPECT_EQ(r.comm->GetData(), (ByteArray{0x01, 0x02}));
}

TEST(cComm, AReadErrorOnTheOpenPortClosesItAndReportsItOnce) {
    Rig r;
    int gone = 0;
    // Starts as true, so the false expected below can only come from the handler, which must find
    // the port already closed.
    bool openWhenReported = true;
    r.comm->OnDeviceGone.connect([&] {
        ++gone;
        openWhenReported = r.comm->PortOpen();
    });
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    r.lib.deliver(1, 20, {0x01, 0x02});
    r.time.advance(60);
    r.lib.clearCalls();
    // The device goes away in the middle of a burst.
    r.lib.failCall("sio_read", -2, 1);
    r.time.advance(1000);
    EXPECT_EQ(gone, 1);
    EXPECT_FALSE(openWhenReported);
    EXPECT_FALSE(r.comm->PortOpen());
    EXPECT_EQ(r.lib.callsWithout("sio_read"), (Calls{"sio_close(1)"}));
    // The bytes that came before are still there, and their burst ends once.
    EXPECT_EQ(r.onComm, (std::vector<std::uint64_t>{200}));
    EXPECT_EQ(r.comm->GetData(), (ByteArray{0x01, 0x02}));

    // After the user's own close, a failing read is no news.
    r.lib.clearFailures();
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    r.comm->CloseComm();
    r.lib.failCall("sio_read", -2, 1);
    // The timer still ticks after the close, yet a read error counts as a lost device only while
    // the port is open.
    r.time.advance(200);
    EXPECT_EQ(gone, 1);
}

TEST(cComm, ReopeningKeepsUncollectedBytes) {
    Rig r;
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    r.lib.deliver(1, 20, {0x07});
    r.time.advance(300);
    r.comm->CloseComm();
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    EXPECT_EQ(r.comm->DataLen(), 1);
}

TEST(cComm, SendDataWritesWithTheSendTimeoutAndRestoresIt) {
    // The timeouts follow 512000 / rate, rounded, but never below 512 ms: 600 baud gives 853,
    // while 1200 would give 427 and so gets 512.
    const std::pair<int, std::uint32_t> rows[] = {
        {50, 10240}, {75, 6827}, {110, 4655}, {134, 3821}, {150, 3413},
        {300, 1707}, {600, 853}, {1200, 512}, {9600, 512}, {115200, 512},
    };
    const ByteArray frame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
    for (auto [rate, timeout] : rows) {
        Rig r({1});
        ASSERT_EQ(r.comm->OpenComm(1, rate, 0, 0), 0);
        std::vector<ByteArray> sent;
        r.comm->OnSend.connect([&](const ByteArray& b) { sent.push_back(b); });
        r.lib.clearCalls();
        r.comm->SendData(frame);
        ASSERT_EQ(r.lib.writes().size(), 1u);
        EXPECT_EQ(r.lib.writes()[0].bytes, frame);
        EXPECT_EQ(r.lib.writes()[0].timeoutMs, timeout) << rate;
        EXPECT_EQ(r.lib.writeTimeout(1), 100u) << rate;
        // The earlier timeout is read first and put back after the write, so the longer send
        // timeout holds for this one write only.
        EXPECT_EQ(r.lib.calls(), (Calls{"sio_GetWriteTimeouts(1)", "sio_getbaud(1)",
                                        "sio_SetWriteTimeouts(1, " + std::to_string(timeout) + ")",
                                        "sio_write(1, 8)", "sio_SetWriteTimeouts(1, 100)"}));
        EXPECT_EQ(sent, (std::vector<ByteArray>{frame}));
    }
}

TEST(cComm, ARateTheLibraryCannotTellDoesNotBreakTheTimeouts) {
    Rig r({1});
    // Set before the open, because both the open and SendData ask the library for the rate; a 0
    // must not end up as a divisor.
    r.lib.overrideBaud(0);
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    EXPECT_EQ(r.lib.writeTimeout(1), 100u);
    r.comm->SendData({0x01});
    // Taken as the slowest rate of the table: the write waits at most 10.24 s.
    EXPECT_EQ(r.lib.writes().at(0).timeoutMs, 10240u);
}

TEST(cComm, BurstEndsAcrossTheWrapOfTheTickCount) {
    // Both starts lie 64 ms before a critical point: the sign bit turning on, and the count
    // wrapping to 0. The drain at 50 falls before it and the one at 100 after it, yet the burst
    // must end at 250 as usual.
    for (std::uint32_t start : {0x7FFFFFC0u, 0xFFFFFFC0u}) {
        Rig r({1}, start);
        ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
        r.lib.deliver(1, 20, {0x01});
        r.lib.deliver(1, 70, {0x02});
        r.time.advance(1000);
        EXPECT_EQ(r.onComm, (std::vector<std::uint64_t>{250})) << start;
        EXPECT_EQ(r.comm->GetData(), (ByteArray{0x01, 0x02}));
    }
}

TEST(cComm, OverflowKeepsWhatFitsAndCountsTheRest) {
    Rig r({1});
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    ByteArray flood(30000);
    for (std::size_t i = 0; i < flood.size(); ++i) {
        flood[i] = static_cast<std::uint8_t>(i * 7);
    }
    r.lib.deliver(1, 10, flood);
    // Thirty ticks of at most 1024 bytes can take 30720, enough for all 30000. Bytes beyond the
    // buffer are still read from the library, but only counted.
    r.time.advance(50 * 30);
    EXPECT_EQ(r.comm->DataLen(), cComm::kRecvBufferSize);
    EXPECT_EQ(r.comm->DroppedLen(), 30000u - cComm::kRecvBufferSize);
    r.time.advance(300);
    EXPECT_EQ(r.onComm.size(), 1u);
    const ByteArray got = r.comm->GetData();
    EXPECT_EQ(got, ByteArray(flood.begin(), flood.begin() + cComm::kRecvBufferSize));
    // GetData also resets the count of dropped bytes, so it must be read before the data is
    // collected.
    EXPECT_EQ(r.comm->DroppedLen(), 0u);
}

TEST(cComm, OneTickTakesAtMostOneChunk) {
    Rig r({1});
    ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0);
    r.lib.deliver(1, 10, ByteArray(1500, 0x11));
    r.time.advance(50);
    EXPECT_EQ(r.comm->DataLen(), 1024);
    EXPECT_EQ(r.lib.pendingBytes(1), 476u);
    r.time.advance(50);
    EXPECT_EQ(r.comm->DataLen(), 1500);
}

TEST(cComm, ReleaseStopsPollingAndClosesThePort) {
    Rig r;
    ASSERT_EQ(r.comm->OpenComm(3, 9600, 0, 0), 0);
    r.lib.clearCalls();
    r.comm.reset();
    EXPECT_FALSE(r.timer->isActive());
    EXPECT_EQ(r.lib.calls(), (Calls{"sio_close(3)"}));
    // The timer outlives the released object, so its tick must no longer lead there; a later tick
    // would call into a destroyed object.
    EXPECT_TRUE(r.timer->tick.empty());
    // Never opened: release still closes the default port 1.
    Rig fresh;
    fresh.comm.reset();
    EXPECT_EQ(fresh.lib.calls(), (Calls{"sio_close(1)"}));
}
