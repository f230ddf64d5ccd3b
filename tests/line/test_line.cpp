/*
 * Runs cComm over the real Qt serial layer against a simulator process. RealLine starts the
 * simulator, names its link in TQ80_PORTS and opens nothing itself; each test opens port 1 and
 * sends a request. What comes back is seen only while the Qt event loop turns, so every wait goes
 * through runUntil, and onComm counts the OnComm events raised meanwhile.
 */
#include "platform/qt/QtPlatform.h"
#include "serial/cComm.h"
#include "serial/qt/QtSerialLibrary.h"
#include "testkit/SimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tq80;

namespace {

const ByteArray kReadCh1 = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
// The data word 00 FD is 253 tenths, the 25.3 given to the simulator with --temp.
const ByteArray kCh1Is253 = {0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5};

// Runs the event loop until pred() holds or ms pass.
bool runUntil(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Asked once more after the loop, so a condition met in the last pass still counts. A pred
    // that stays false makes this a plain pause with events running.
    return pred();
}

// cComm on port 1 of TQ80_PORTS, which names the simulator's link.
struct RealLine {
    explicit RealLine(const std::vector<std::string>& simArgs)
        : sim(TQ80SIM_PATH, simArgs) {
        setenv("TQ80_PORTS", sim.link().c_str(), 1);
        // Built here rather than as an initializer, so that TQ80_PORTS is already set.
        library = std::make_unique<QtSerialLibrary>();
        comm = std::make_unique<cComm>(*library, clock);
        comm->InitObject(timer);
        comm->OnComm.connect([this] { ++onComm; });
    }
    testkit::SimProcess sim;
    QtClock clock;
    QtTimer timer;
    std::unique_ptr<QtSerialLibrary> library;
    // Declared last and so destroyed first, while the library, clock and timer it was given still
    // exist.
    std::unique_ptr<cComm> comm;
    int onComm = 0;
};

} // namespace

TEST(RealLine, ReadsChannel1FromTheSimulatorInOneBurst) {
    RealLine line({"--temp", "1=25.3"});
    ASSERT_TRUE(line.sim.ready());
    ASSERT_EQ(line.comm->OpenComm(1, 9600, 0, 0), 0);
    line.comm->SendData(kReadCh1);
    ASSERT_TRUE(runUntil([&] { return line.onComm > 0; }, 1500));
    // No second burst follows.
    runUntil([] { return false; }, 300);
    EXPECT_EQ(line.onComm, 1);
    EXPECT_EQ(line.comm->GetData(), kCh1Is253);
    line.comm->CloseComm();
}

TEST(RealLine, NoAnswerAtAnotherBitRate) {
    RealLine line({"--temp", "1=25.3"});
    ASSERT_TRUE(line.sim.ready());
    // Without --baud the simulator answers at 9600, as the test above shows.
    ASSERT_EQ(line.comm->OpenComm(1, 19200, 0, 0), 0);
    line.comm->SendData(kReadCh1);
    EXPECT_FALSE(runUntil([&] { return line.onComm > 0; }, 600));
    EXPECT_EQ(line.comm->DataLen(), 0);
}

TEST(RealLine, AVanishedDeviceNeitherCrashesNorHangs) {
    RealLine line({});
    ASSERT_TRUE(line.sim.ready());
    ASSERT_EQ(line.comm->OpenComm(1, 9600, 0, 0), 0);
    line.sim.stop();
    // The polling goes on, reading nothing.
    runUntil([] { return false; }, 200);
    EXPECT_EQ(line.onComm, 0);
    QElapsedTimer t;
    t.start();
    line.comm->SendData(kReadCh1);
    EXPECT_LT(t.elapsed(), 600);
    runUntil([] { return false; }, 200);
    EXPECT_EQ(line.comm->DataLen(), 0);
    line.comm->CloseComm();
    // Closing a port that is already closed must do no harm.
    line.comm->CloseComm();
    EXPECT_FALSE(line.comm->PortOpen());
    // And the port cannot be opened again while the device is away.
    EXPECT_EQ(line.comm->OpenComm(1, 9600, 0, 0), 1);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
