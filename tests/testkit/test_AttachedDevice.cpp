/*
 * Drives a simulated device on a virtual serial port through cComm and checks what arrives and
 * when. SendData puts a request on the recording library, the attached device answers from its
 * model, and cComm's timer drains the bytes and raises OnComm once the line has been quiet long
 * enough. Nothing moves until the shared virtual clock is advanced, so the millisecond counts are
 * exact.
 */
#include "testkit/AttachedDevice.h"

#include "serial/cComm.h"

#include <gtest/gtest.h>

using namespace tq80;
using namespace tq80::testkit;

namespace {

const ByteArray kReadCh1 = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
const ByteArray kCh1Is253 = {0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5};

// Members are built in declaration order, whatever the initializer list says: time and lib must
// precede the members built on them, and model must precede device.
struct Line {
    Line()
        : lib(time, {1})
        , timer(time.createTimer())
        , comm(lib, time)
        , device(lib, time, 1, model) {
        model.setTemperature(1, 253);
        comm.InitObject(*timer);
        comm.OnComm.connect([this] { onComm.push_back(time.now()); });
    }
    VirtualTime time;
    RecordingSerialLibrary lib;
    std::unique_ptr<VirtualTimer> timer;
    cComm comm;
    sim::DeviceModel model{7};
    AttachedDevice device;
    std::vector<std::uint64_t> onComm;
};

} // namespace

TEST(AttachedDevice, AnswersAtWireTimeAndEndsOneBurst) {
    Line l;
    ASSERT_EQ(l.comm.OpenComm(1, 9600, 0, 0), 0);
    l.comm.SendData(kReadCh1);
    // 8 + 7 characters of 1.042 ms and the turnaround: the reply is complete
    // after about 17.6 ms, not yet at 17.
    l.time.advance(17);
    // The seventh byte lands at about 17.6 ms and the sixth one character earlier, at about 16.6,
    // so six are readable at 17.
    EXPECT_EQ(l.lib.readableBytes(1), 6u);
    l.time.advance(1);
    EXPECT_EQ(l.lib.readableBytes(1), 7u);
    l.time.advance(500);
    // Drained at the 50 ms tick; the first tick more than 100 ms later is 200.
    EXPECT_EQ(l.onComm, (std::vector<std::uint64_t>{200}));
    EXPECT_EQ(l.comm.GetData(), kCh1Is253);
}

TEST(AttachedDevice, AtAWrongRateItIsSilentOrNoisy) {
    for (bool noisy : {false, true}) {
        Line l;
        l.device.noiseAtWrongRate = noisy;
        ASSERT_EQ(l.comm.OpenComm(1, 19200, 0, 0), 0);
        l.comm.SendData(kReadCh1);
        l.time.advance(500);
        EXPECT_EQ(l.onComm.size(), noisy ? 1u : 0u);
        // Noise may raise OnComm, but the device must not have decoded a request in either case.
        EXPECT_EQ(l.device.requestsHeard(), 0);
    }
    Line parity;
    ASSERT_EQ(parity.comm.OpenComm(1, 9600, 0, 2), 0);
    parity.comm.SendData(kReadCh1);
    parity.time.advance(500);
    EXPECT_TRUE(parity.onComm.empty());
}

TEST(AttachedDevice, AFaultCanSplitTheReplyByAGap) {
    Line l;
    l.device.fault = [](AttachedDevice::Delivery& d) {
        d.gapAt = 3;
        d.gapAfter = 250.0;
    };
    ASSERT_EQ(l.comm.OpenComm(1, 9600, 0, 0), 0);
    l.comm.SendData(kReadCh1);
    l.time.advance(1000);
    // A pause longer than the burst gap makes two bursts.
    EXPECT_EQ(l.onComm.size(), 2u);
    // Nothing calls GetData between the two bursts, so it returns both parts joined.
    EXPECT_EQ(l.comm.GetData(), kCh1Is253);
}
