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
    EXPECT_EQ(window.text("CH4"), "错误");
    window.close();
    EXPECT_TRUE(window.isUnloaded());
}
