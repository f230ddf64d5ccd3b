// Detection through the real window and the real serial layer, against a
// running tq80sim, in bounded real time (about 3.5 s of scanning).

#include "testkit/RealPlatform.h"
#include "testkit/SimProcess.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tq80;

TEST(WindowDetectionOnSimulator, FindsTheSimulatorOnPort2At9600) {
    testkit::SimProcess sim(TQ80SIM_PATH, {"--baud", "9600"});
    ASSERT_TRUE(sim.ready());
    // Port 1 names a device that is not there.
    const std::string ports = sim.link() + ".missing:" + sim.link();
    setenv("TQ80_PORTS", ports.c_str(), 1);

    testkit::RealPlatform real("tq80");
    Platform& platform = real.platform;
    frmMain window(platform);
    window.Load();
    ASSERT_EQ(window.text("ComboPort"), "COM2");
    // The run, not the load, must select the port that answered.
    window.selectListPosition("ComboPort", -1);
    emit window.findChild<QAbstractButton*>("Command1")->clicked(false);

    QElapsedTimer t;
    t.start();
    while (window.detector() != nullptr && t.elapsed() < 8000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_EQ(window.detector(), nullptr) << window.text("txtMonitor");
    EXPECT_EQ(window.text("ComboPort"), "COM2");
    EXPECT_EQ(window.text("Combt"), "9600");
    const std::string monitor = window.text("txtMonitor");
    EXPECT_NE(monitor.find("完成检测: COM-2, 波特率 = 9600, 通讯正常\r\n检测完成!\r\n"),
              std::string::npos)
        << monitor;
    EXPECT_FALSE(window.comm()->PortOpen());
}
