// The real window on the real serial layer against a running tq80sim.

#include "testkit/RealPlatform.h"
#include "testkit/SimProcess.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tq80;

TEST(WindowOnSimulator, ReadsChannel1AndAllTemperatures) {
    testkit::SimProcess sim(TQ80SIM_PATH,
                            {"--temp", "1=25.3", "--temp", "8=-3.5", "--sensor-error", "4"});
    ASSERT_TRUE(sim.ready());
    // The link reaches the serial layer through the environment and becomes port 1: the window
    // names it COM1 with this same link when the line is lost.
    setenv("TQ80_PORTS", sim.link().c_str(), 1);

    testkit::RealPlatform real("tq80");
    Platform& platform = real.platform;
    real.settings.setValue("tq80", "Config", "Baudrate", "5");
    frmMain window(platform);
    window.Load();
    ASSERT_TRUE(real.boxes.shown.empty());
    window.findChild<QAbstractButton*>("cmdOpenPort")->click();
    ASSERT_TRUE(window.comm()->PortOpen());
    window.setText("Slaveaddr", "1");

    // The reply is collected by timers, so the event loop has to run while the test waits; a plain
    // sleep would hold them up. After 2 s the wait ends and the expectation prints whatever text
    // the field holds, so a lost reply fails the test instead of hanging it.
    auto clickAndWaitFor = [&](const char* button, const char* field, const std::string& text) {
        window.findChild<QAbstractButton*>(button)->click();
        QElapsedTimer t;
        t.start();
        while (window.text(field) != text && t.elapsed() < 2000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        EXPECT_EQ(window.text(field), text) << button;
    };
    clickAndWaitFor("Command8", "CH1", "25.3");
    clickAndWaitFor("Command12", "CH8", "-3.5");
    // No wait is needed here: one reply to Command12 carries all eight channels, so once CH8 shows
    // its text CH4 has been filled too.
    EXPECT_EQ(window.text("CH4"), "错误");
    window.close();
    EXPECT_TRUE(window.isUnloaded());
}

namespace {

// Lets the window run until the condition holds or the time is up.
template <typename Condition> bool runUntil(Condition done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Asked again after the loop, so a condition that came true in the last pass still counts. A
    // condition that never holds turns this into a plain wait.
    return done();
}

} // namespace

TEST(WindowOnSimulator, ADeviceRefusalIsShown) {
    testkit::SimProcess sim(TQ80SIM_PATH, {});
    ASSERT_TRUE(sim.ready());
    setenv("TQ80_PORTS", sim.link().c_str(), 1);
    testkit::RealPlatform real("tq80");
    real.settings.setValue("tq80", "Config", "Baudrate", "5");
    frmMain window(real.platform);
    window.Load();
    window.findChild<QAbstractButton*>("cmdOpenPort")->click();
    ASSERT_TRUE(window.comm()->PortOpen());
    window.setText("Slaveaddr", "1");
    // 13 lies outside the range the device accepts. It answers 01 86 03: function 06 with the top
    // bit set marks a refusal, and 03 is the reason.
    window.setText("just1", "13");
    window.findChild<QAbstractButton*>("Command3")->click();
    ASSERT_TRUE(runUntil([&] { return !real.boxes.shown.empty(); }, 2000));
    EXPECT_EQ(real.boxes.shown[0].text, "设备拒绝了「CH1 偏移值」的设置: 03 非法数据值");
    // The monitor shows the frames as for any reply.
    EXPECT_NE(window.text("txtMonitor").find("接收: \r\n01 86 03 02 61\r\n"), std::string::npos)
        << window.text("txtMonitor");
}

TEST(WindowOnSimulator, AKilledSimulatorClosesThePortAndSaysSoOnce) {
    testkit::SimProcess sim(TQ80SIM_PATH, {"--temp", "1=25.3"});
    ASSERT_TRUE(sim.ready());
    setenv("TQ80_PORTS", sim.link().c_str(), 1);
    testkit::RealPlatform real("tq80");
    real.settings.setValue("tq80", "Config", "Baudrate", "5");
    frmMain window(real.platform);
    window.Load();
    auto* open = window.findChild<QAbstractButton*>("cmdOpenPort");
    auto* close = window.findChild<QAbstractButton*>("cmdClosePort");
    open->click();
    ASSERT_TRUE(window.comm()->PortOpen());
    window.setText("Slaveaddr", "1");
    window.findChild<QAbstractButton*>("Command8")->click();
    ASSERT_TRUE(runUntil([&] { return window.text("CH1") == "25.3"; }, 2000));
    // A snapshot for the comparison below: losing the device must not alter the stored settings.
    const auto stored = real.settings.values;

    sim.stop();
    // The loss is noticed by the window's own polling, not by a click, so the loop must run until
    // the port reports itself closed.
    ASSERT_TRUE(runUntil([&] { return !window.comm()->PortOpen(); }, 1000));
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(close->isEnabled());
    ASSERT_EQ(real.boxes.shown.size(), 1u);
    EXPECT_EQ(real.boxes.shown[0].text, "串口已断开: COM1 (" + sim.link() + ")");
    EXPECT_EQ(real.settings.values, stored);

    // A click now meets the closed port; nothing more is told of the line.
    const std::string monitor = window.text("txtMonitor");
    window.findChild<QAbstractButton*>("Command8")->click();
    // Leaves 300 ms, several polling ticks, in which a second notice or a late monitor entry would
    // show up.
    runUntil([] { return false; }, 300);
    ASSERT_EQ(real.boxes.shown.size(), 2u);
    EXPECT_EQ(real.boxes.shown[1].text, "串口未打开!");
    EXPECT_EQ(window.text("txtMonitor"), monitor);
}
