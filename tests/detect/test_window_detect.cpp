// Detection runs through the real window: its monitor lines, the port panel
// it selects, and what it leaves behind.

#include "testkit/WindowRig.h"
#include "modbus/Codec.h"
#include "testkit/AttachedDevice.h"

#include <QComboBox>

#include <map>

using namespace tq80;
using namespace tq80::testkit;

namespace {

// The monitor's lines after its four-line start text, with the virtual time
// at which each appeared.
struct MonitorLog {
    explicit MonitorLog(WindowRig& rig)
        : rig(rig) {
        rig.click("Command23"); // CLR: the monitor holds " "
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::string text = rig.field("txtMonitor").substr(1);
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            out.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return out;
    }
    WindowRig& rig;
};

std::string start(int port, int rate) {
    return "开始检测: COM-" + std::to_string(port) + ", 波特率 = " + std::to_string(rate);
}
std::string end(int port, int rate, bool ok) {
    return "完成检测: COM-" + std::to_string(port) + ", 波特率 = " + std::to_string(rate) +
           (ok ? ", 通讯正常" : ", 通讯超时");
}

} // namespace

TEST(WindowDetection, FullScanWithOnlyPort1LogsEveryStepAtItsTime) {
    WindowRig rig({1});
    rig.load();
    MonitorLog log(rig);
    std::vector<std::pair<std::uint64_t, std::string>> timed;
    std::size_t seen = 0;
    rig.clickAlways("Command1");
    EXPECT_FALSE(rig.find<QWidget>("Command1")->isEnabled());
    EXPECT_EQ(rig->engine().RequestKind, -1);
    // Sample the monitor after every millisecond of virtual time.
    for (int ms = 0; ms < 5000; ++ms) {
        rig.time.advance(1);
        const auto lines = log.lines();
        for (; seen < lines.size(); ++seen) {
            timed.emplace_back(rig.time.now(), lines[seen]);
        }
    }
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    std::uint64_t t = 300;
    const std::pair<int, int> waits[] = {{300, 1200}, {600, 600},  {1200, 300},  {2400, 150},
                                         {4800, 100}, {9600, 100}, {19200, 100}, {38400, 100}};
    for (auto [rate, wait] : waits) {
        expected.emplace_back(t, start(1, rate));
        t += static_cast<std::uint64_t>(wait);
        expected.emplace_back(t, end(1, rate, false));
        t += 10;
    }
    expected.emplace_back(t, start(1, 56000));
    expected.emplace_back(t, end(1, 56000, false));
    for (int port = 2; port <= 16; ++port) {
        t += 10;
        expected.emplace_back(t, start(port, 300));
        expected.emplace_back(t, end(port, 300, false));
    }
    t += 10;
    expected.emplace_back(t, "检测完成!");
    EXPECT_EQ(timed, expected);
    EXPECT_TRUE(rig.find<QWidget>("Command1")->isEnabled());
    EXPECT_FALSE(rig->timer1().isActive());
    EXPECT_EQ(rig->timer1().interval(), 10);
    EXPECT_EQ(rig->detector(), nullptr);
    EXPECT_EQ(rig->engine().RequestKind, -1);
    // The port panel is unchanged.
    EXPECT_EQ(rig.field("ComboPort"), "COM1");
    EXPECT_EQ(rig.field("Combt"), "300");
}

TEST(WindowDetection, TheAnsweringPortAndRateAreSelected) {
    // Ports 1 to 3 present, the device on port 3 at 9600.
    WindowRig rig({1, 2, 3});
    sim::DeviceModel model(3);
    AttachedDevice device(rig.serial, rig.time, 3, model);
    rig.load();
    for (const char* field : {"CH1", "just1", "fhGPRSaddr", "CH2", "just2", "random_ID"}) {
        rig.setField(field, "1");
    }
    rig.select("bt", 7);
    MonitorLog log(rig);
    std::map<QString, bool> enabled;
    for (const QWidget* w : rig->findChildren<QWidget*>()) {
        enabled[w->objectName()] = w->isEnabled();
    }
    rig.clickAlways("Command1");
    for (const char* field : {"CH1", "just1", "fhGPRSaddr"}) {
        EXPECT_EQ(rig.field(field), " ") << field;
    }
    for (const char* field : {"CH2", "just2", "random_ID"}) {
        EXPECT_EQ(rig.field(field), "1") << field;
    }
    EXPECT_EQ(rig.position("bt"), 0);
    // During the run only its own button is disabled.
    for (const QWidget* w : rig->findChildren<QWidget*>()) {
        EXPECT_EQ(w->isEnabled(), w->objectName() == "Command1" ? false : enabled[w->objectName()])
            << w->objectName().toStdString();
    }
    ASSERT_TRUE(rig.time.advanceUntil([&] { return rig->detector() == nullptr; }, 60000));
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 5u);
    // The probe reads register 0, which the device has not: its exception
    // reply is an answer all the same.
    const ByteArray reply = *FrameRequest("01 83 02");
    const std::vector<std::string> last(lines.end() - 5, lines.end());
    EXPECT_EQ(last,
              (std::vector<std::string>{start(3, 9600), "收到: ", "    " + GetHEXString(reply),
                                        end(3, 9600, true), "检测完成!"}));
    EXPECT_EQ(rig.field("ComboPort"), "COM3");
    EXPECT_EQ(rig.field("Combt"), "9600");
    EXPECT_FALSE(rig->comm()->PortOpen());
    EXPECT_FALSE(rig->timer1().isActive());
    EXPECT_EQ(rig->timer1().interval(), 300);
    EXPECT_TRUE(rig.find<QWidget>("Command1")->isEnabled());
    // Until a device command, the engine ignores replies; afterwards it
    // works again with the reply timer's interval left by the run.
    rig.click("cmdOpenPort");
    ASSERT_TRUE(rig->comm()->PortOpen());
    rig.setField("Slaveaddr", "1");
    model.setTemperature(1, 253);
    rig.click("Command8");
    rig.time.advance(500);
    EXPECT_EQ(rig.field("CH1"), "25.3");
}

TEST(WindowDetection, APortMissingFromTheListIsAddedWhenItAnswers) {
    // Port 2 fails to open at load, then the device answers there.
    WindowRig rig({1, 2});
    rig.serial.setPresent(2, false);
    rig.load();
    EXPECT_EQ(rig.find<QComboBox>("ComboPort")->count(), 1);
    rig.serial.setPresent(2, true);
    sim::DeviceModel model(5);
    model.setLineSettings({1200, 0, 1});
    AttachedDevice device(rig.serial, rig.time, 2, model);
    rig.clickAlways("Command1");
    ASSERT_TRUE(rig.time.advanceUntil([&] { return rig->detector() == nullptr; }, 60000));
    EXPECT_EQ(rig.field("ComboPort"), "COM2");
    EXPECT_EQ(rig.find<QComboBox>("ComboPort")->count(), 2);
    EXPECT_EQ(rig.field("Combt"), "1200");
}

TEST(WindowDetection, ClosingTheWindowDuringARunIsSafe) {
    WindowRig rig({1});
    rig.load();
    rig.clickAlways("Command1");
    rig.time.advance(700);
    rig.close();
    rig.time.advance(5000);
    EXPECT_TRUE(rig->isUnloaded());
}
