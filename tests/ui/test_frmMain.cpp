// The window's behaviour: load, the port panel, the settings, unload, the
// monitor and the fields by name, on virtual time.

#include "testkit/DeviceWindow.h"
#include "testkit/WindowRig.h"

#include "device/Registers.h"
#include "modbus/Codec.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

using namespace tq80;
using testkit::DeviceWindow;
using testkit::RecordingMessageBoxes;
using testkit::WindowRig;
using Calls = std::vector<std::string>;

namespace {

long count(const Calls& calls, const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
}

QStringList entries(QComboBox* list) {
    QStringList all;
    for (int i = 0; i < list->count(); ++i) {
        all << list->itemText(i);
    }
    return all;
}

// isEnabled is false for a control inside a disabled frame too, so this tells whether the user can
// use it, not only whether the control's own flag is set.
bool enabled(WindowRig& rig, const char* name) {
    return rig.find<QWidget>(name)->isEnabled();
}

} // namespace

// --- Load ---------------------------------------------------------------

TEST(frmMainLoad, FirstStartSelectsFirstPortLowestRateOneStopBitNoParity) {
    WindowRig rig({1, 3});
    rig.load();
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(entries(rig.find<QComboBox>("ComboPort")), (QStringList{"COM1", "COM3"}));
    // Each entry names its device.
    EXPECT_EQ(rig.find<QComboBox>("ComboPort")->itemData(1, Qt::ToolTipRole).toString(),
              "/dev/virtual3");
    EXPECT_EQ(rig.field("ComboPort"), "COM1");
    EXPECT_EQ(rig.field("Combt"), "300");
    EXPECT_EQ(rig.field("StopBit"), "1");
    EXPECT_EQ(rig.field("Parity"), "None");
    // The load reads the settings and writes none.
    EXPECT_TRUE(rig.settings.values.empty());
}

TEST(frmMainLoad, SetsUpTheObjectsAndThePanel) {
    WindowRig rig({2});
    frmMain& w = rig.window();
    // The window asks for its two timers in the constructor, before the load, and the order
    // counts: timers[0] polls the port and timers[1] is Timer1. The unload tests reach them by
    // these indexes.
    ASSERT_EQ(rig.timers.size(), 2u);
    // comm() is null before the load and again after the unload.
    EXPECT_EQ(w.comm(), nullptr);
    EXPECT_FALSE(w.engine().AllowMonitor);
    rig.load();
    ASSERT_NE(w.comm(), nullptr);
    EXPECT_TRUE(w.engine().AllowMonitor);
    EXPECT_EQ(w.engine().RequestKind, 0);
    // timerPCComm is lent to the port object: 50 ms, stopped until a port opens.
    EXPECT_EQ(&w.pollingTimer(), rig.timers[0]);
    EXPECT_EQ(rig.timers[0]->interval(), 50);
    EXPECT_FALSE(rig.timers[0]->isActive());
    EXPECT_EQ(&w.timer1(), rig.timers[1]);
    EXPECT_EQ(rig.timers[1]->interval(), 300);
    EXPECT_FALSE(rig.timers[1]->isActive());
    // The port scan tries every number once.
    const Calls calls = rig.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.starts_with("sio_open("); }),
              100);
    // The scan finds a port by opening it, so it has to close it again; otherwise the port would
    // be taken before the user opens it.
    EXPECT_FALSE(rig.serial.isOpen(2));
    EXPECT_TRUE(enabled(rig, "ComboPort"));
    EXPECT_TRUE(enabled(rig, "cmdOpenPort"));
    EXPECT_FALSE(enabled(rig, "cmdClosePort"));
}

TEST(frmMainLoad, RunsOnce) {
    WindowRig rig({});
    rig.load();
    rig.load();
    rig.window().Show();
    // A load without a port raises the warning, so a single box after two loads and a Show proves
    // that the later calls did not load again.
    EXPECT_EQ(rig.boxes.shown.size(), 1u);
}

TEST(frmMainLoad, NoPortWarnsOnceAndOpenDoesNothing) {
    WindowRig rig({});
    rig.setSetting("Baudrate", "7");
    rig.load();
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text, "未发现串口!");
    EXPECT_EQ(rig.boxes.shown[0].title, "警告");
    EXPECT_EQ(rig.boxes.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(rig.find<QComboBox>("ComboPort")->count(), 0);
    EXPECT_EQ(rig.position("ComboPort"), -1);
    EXPECT_EQ(rig.field("Combt"), "38400");

    rig.serial.clearCalls();
    rig.click("cmdOpenPort");
    EXPECT_TRUE(rig.calls().empty());
    // Without a selected port the click ends before it stores anything or disables Command1:
    // ComPort stays missing and the stored 7 is untouched.
    EXPECT_EQ(rig.setting("ComPort"), "<missing>");
    EXPECT_EQ(rig.setting("Baudrate"), "7");
    EXPECT_TRUE(enabled(rig, "Command1"));
    EXPECT_EQ(rig.boxes.shown.size(), 1u);
}

TEST(frmMainLoad, WindowStaysHiddenUntilTheLoadHasFinished) {
    // A message box that notes whether the window was already visible.
    struct Watching final : MessageBoxes {
        void show(const std::string&, const std::string&, MessageIcon) override {
            visibleDuringBox = window != nullptr && window->isVisible();
            ++shown;
        }
        frmMain* window = nullptr;
        // Starts as true so that the test fails if the box never appears.
        bool visibleDuringBox = true;
        int shown = 0;
    } watching;
    WindowRig rig({});
    Platform platform = rig.platform;
    // The rig's own services, with only the message boxes exchanged. The window is declared last,
    // so it is destroyed before everything it uses.
    Platform withWatch{platform.serial,    platform.clock,          platform.events,
                       watching,           platform.settings,       platform.shell,
                       platform.makeTimer, platform.applicationName};
    frmMain w(withWatch);
    watching.window = &w;
    w.Show();
    EXPECT_EQ(watching.shown, 1);
    EXPECT_FALSE(watching.visibleDuringBox);
    EXPECT_TRUE(w.isVisible());
}

// The settings hold list positions, not port numbers or rates: with ports 1, 3 and 4, "2" selects
// COM4 and rate "11" selects 115200. A position off the list is treated differently by the two:
// the port becomes -1, no selection, whereas the rate becomes 0. Leading zeros are accepted ("005"
// gives 5); a plus sign, spaces and a value too large for an integer are not.
TEST(frmMainLoad, SelectsTheRememberedPositions) {
    struct Case {
        const char* comPort;  // nullptr: missing
        const char* baudrate; // nullptr: missing
        int portPosition;
        int ratePosition;
    };
    // Ports 1, 3 and 4 are present, so positions 0 to 2 are entries.
    const Case cases[] = {
        {nullptr, nullptr, 0, 0},
        {"2", "11", 2, 11},
        {"1", "5", 1, 5},
        // A remembered port that the list no longer has: no port.
        {"3", "5", -1, 5},
        {"-1", "5", -1, 5},
        // What is not a decimal number counts as missing.
        {"COM3", "9600", 0, 0},
        {"", "", 0, 0},
        {" 1", "5 ", 0, 0},
        {"1.0", "0x5", 0, 0},
        {"99999999999", "99999999999", 0, 0},
        {"+1", "+5", 0, 0},
        {"01", "005", 1, 5},
        // A bit rate that is no position of its list counts as missing.
        {"0", "12", 0, 0},
        {"0", "-1", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.comPort ? c.comPort : "<missing>") + " / " +
                     (c.baudrate ? c.baudrate : "<missing>"));
        // A window loads only once, so each case needs a rig of its own, with the settings in
        // place before the load.
        WindowRig rig({1, 3, 4});
        if (c.comPort != nullptr) {
            rig.setSetting("ComPort", c.comPort);
        }
        if (c.baudrate != nullptr) {
            rig.setSetting("Baudrate", c.baudrate);
        }
        rig.load();
        EXPECT_EQ(rig.position("ComboPort"), c.portPosition);
        EXPECT_EQ(rig.position("Combt"), c.ratePosition);
        EXPECT_TRUE(rig.boxes.shown.empty());
    }
}

// --- Open and Close -----------------------------------------------------

TEST(frmMainOpen, OpensTheSelectedPortWithTheChosenLine) {
    WindowRig rig({1, 3});
    rig.load();
    ASSERT_TRUE(rig.select("ComboPort", 1));
    ASSERT_TRUE(rig.select("Combt", 5));
    ASSERT_TRUE(rig.select("StopBit", 1));
    ASSERT_TRUE(rig.select("Parity", 2));
    // Drops the scan's calls, which would otherwise stand in front of the click's sio_open(3).
    rig.serial.clearCalls();
    rig.click("cmdOpenPort");

    const Calls calls = rig.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "sio_open(3)");
    // 9600 bit/s is rate code 12; 8 data bits, two stop bits, even parity.
    const int mode =
        SerialLibrary::kDataBits8 | SerialLibrary::kStopBits2 | SerialLibrary::kParityEven;
    EXPECT_EQ(count(calls, "sio_ioctl(3, 12, " + std::to_string(mode) + ")"), 1);
    EXPECT_TRUE(rig.serial.isOpen(3));
    ASSERT_NE(rig->comm(), nullptr);
    EXPECT_TRUE(rig->comm()->PortOpen());

    EXPECT_FALSE(enabled(rig, "ComboPort"));
    EXPECT_FALSE(enabled(rig, "cmdOpenPort"));
    EXPECT_TRUE(enabled(rig, "cmdClosePort"));
    // The line settings can be changed while the port is open; they count at the next open. The
    // port list and Command1 are locked until the close.
    EXPECT_TRUE(enabled(rig, "Combt"));
    EXPECT_TRUE(enabled(rig, "StopBit"));
    EXPECT_TRUE(enabled(rig, "Parity"));
    EXPECT_FALSE(enabled(rig, "Command1"));
    // Stored are the list positions, 1 for COM3 and 5 for 9600, which is what the next load reads
    // back.
    EXPECT_EQ(rig.setting("ComPort"), "1");
    EXPECT_EQ(rig.setting("Baudrate"), "5");
    EXPECT_TRUE(rig.boxes.shown.empty());
}

// Position 0 can mean port 12 and position 2 port 100, so computing the number as position plus
// one would open the wrong port.
TEST(frmMainOpen, PortNumberComesFromTheEntryNotItsPosition) {
    struct Case {
        std::set<int> ports;
        int position;
        int port;
    };
    for (const Case& c : {Case{{12}, 0, 12}, Case{{1, 12}, 0, 1}, Case{{2, 7, 100}, 2, 100}}) {
        WindowRig rig(c.ports);
        rig.load();
        ASSERT_TRUE(rig.select("ComboPort", c.position));
        rig.serial.clearCalls();
        rig.click("cmdOpenPort");
        SCOPED_TRACE(c.port);
        ASSERT_FALSE(rig.calls().empty());
        EXPECT_EQ(rig.calls().front(), "sio_open(" + std::to_string(c.port) + ")");
        EXPECT_TRUE(rig.serial.isOpen(c.port));
    }
}

// The rate is looked up before the port is touched, so sio_open does not run for these two.
// Storing the settings and disabling Command1 do not depend on the outcome, and the open button
// stays enabled for another try.
TEST(frmMainOpen, RateOutsideThePortTableFailsSilentlyButSavesTheSettings) {
    for (const char* position : {"8", "9"}) { // 43000, 56000
        SCOPED_TRACE(position);
        WindowRig rig({1});
        rig.setSetting("Baudrate", position);
        rig.load();
        ASSERT_EQ(rig.position("Combt"), std::stoi(position));
        rig.serial.clearCalls();
        rig.click("cmdOpenPort");
        EXPECT_EQ(count(rig.calls(), "sio_open(1)"), 0);
        EXPECT_FALSE(rig.serial.isOpen(1));
        EXPECT_TRUE(rig.boxes.shown.empty());
        EXPECT_TRUE(enabled(rig, "cmdOpenPort"));
        EXPECT_TRUE(enabled(rig, "ComboPort"));
        EXPECT_FALSE(enabled(rig, "cmdClosePort"));
        EXPECT_FALSE(enabled(rig, "Command1"));
        EXPECT_EQ(rig.setting("ComPort"), "0");
        EXPECT_EQ(rig.setting("Baudrate"), position);
    }
}

TEST(frmMainOpen, RefusedPortLeavesThePanelClosed) {
    WindowRig rig({1});
    rig.load();
    // Only sio_ioctl fails, after the port has been opened, so the open has to be undone: isOpen
    // must be false at the end.
    rig.serial.failCall("sio_ioctl", -1);
    rig.click("cmdOpenPort");
    EXPECT_FALSE(rig.serial.isOpen(1));
    EXPECT_TRUE(enabled(rig, "cmdOpenPort"));
    EXPECT_FALSE(enabled(rig, "cmdClosePort"));
    EXPECT_FALSE(enabled(rig, "Command1"));
    EXPECT_EQ(rig.setting("ComPort"), "0");
    EXPECT_EQ(rig.setting("Baudrate"), "0");
    EXPECT_TRUE(rig.boxes.shown.empty());
}

TEST(frmMainOpen, NothingHappensWithoutASelectedPort) {
    WindowRig rig({1, 2});
    // Two ports fill positions 0 and 1, so 5 selects nothing. The click leaves that 5 stored, so
    // the remembered choice is not lost.
    rig.setSetting("ComPort", "5");
    rig.load();
    ASSERT_EQ(rig.position("ComboPort"), -1);
    rig.serial.clearCalls();
    rig.click("cmdOpenPort");
    EXPECT_TRUE(rig.calls().empty());
    EXPECT_EQ(rig.setting("ComPort"), "5");
    EXPECT_EQ(rig.setting("Baudrate"), "<missing>");
    EXPECT_TRUE(enabled(rig, "Command1"));
}

TEST(frmMainOpen, RateChangedWhileOpenTakesEffectAtTheNextOpen) {
    WindowRig rig({1});
    rig.load();
    rig.click("cmdOpenPort");
    ASSERT_TRUE(rig.serial.isOpen(1));
    // Selecting a rate changes only the list; the click on cmdOpenPort reads it. The close and
    // reopen are therefore needed for 115200 to reach the port and to be stored as 11.
    ASSERT_TRUE(rig.select("Combt", 11)); // 115200, rate code 16
    rig.click("cmdClosePort");
    rig.serial.clearCalls();
    rig.click("cmdOpenPort");
    EXPECT_EQ(count(rig.calls(), "sio_ioctl(1, 16, 3)"), 1);
    EXPECT_EQ(rig.setting("Baudrate"), "11");
}

// The close undoes the locks of the open, Command1 included, and keeps the port object: comm() is
// still valid and reports a closed port.
TEST(frmMainClose, ClosesThePortAndReopensThePanel) {
    WindowRig rig({1});
    rig.load();
    rig.click("cmdOpenPort");
    ASSERT_TRUE(rig.serial.isOpen(1));
    rig.click("cmdClosePort");
    EXPECT_FALSE(rig.serial.isOpen(1));
    EXPECT_FALSE(rig->comm()->PortOpen());
    EXPECT_TRUE(enabled(rig, "ComboPort"));
    EXPECT_TRUE(enabled(rig, "cmdOpenPort"));
    EXPECT_FALSE(enabled(rig, "cmdClosePort"));
    EXPECT_TRUE(enabled(rig, "Command1"));
}

// Counts the times a widget is given the focus.
class FocusCounter : public QObject {
public:
    explicit FocusCounter(QWidget* watched) { watched->installEventFilter(this); }
    int focusIns = 0;

protected:
    // Returning false passes the event on, so the widget behaves as if nobody watched.
    bool eventFilter(QObject*, QEvent* event) override {
        focusIns += event->type() == QEvent::FocusIn ? 1 : 0;
        return false;
    }
};

// Qt moves the focus to another widget when the one that holds it is disabled. A successful click
// disables the button that was clicked, so the window has to enable the opposite button and focus
// it first; in the other order the focus could land on the station address on its way.
TEST(frmMainOpen, FocusMovesToTheButtonThatUndoesTheClick) {
    WindowRig rig({1});
    rig.setSetting("Baudrate", "5");
    rig->Show();
    rig->activateWindow();
    QCoreApplication::processEvents();
    // Focus events come only to the active window.
    ASSERT_TRUE(rig->isActiveWindow());
    auto* open = rig.find<QPushButton>("cmdOpenPort");
    auto* close = rig.find<QPushButton>("cmdClosePort");
    auto* station = rig.find<QLineEdit>("Slaveaddr");
    const FocusCounter stationFocus(station);
    rig.setField("Slaveaddr", "1");
    // A click with the pointer gives the button the focus first.
    open->setFocus(Qt::MouseFocusReason);
    rig.click("cmdOpenPort");
    ASSERT_TRUE(rig->comm()->PortOpen());
    EXPECT_EQ(rig->focusWidget(), close);
    close->setFocus(Qt::MouseFocusReason);
    rig.click("cmdClosePort");
    EXPECT_EQ(rig->focusWidget(), open);

    // The port's device goes away while the focus is on 关闭.
    rig.click("cmdOpenPort");
    ASSERT_EQ(rig->focusWidget(), close);
    // From here on reads of port 1 fail with -2. The port timer polls every 50 ms, so 100 ms of
    // virtual time is enough for the window to notice.
    rig.serial.failCall("sio_read", -2, 1);
    rig.time.advance(100);
    ASSERT_FALSE(rig->comm()->PortOpen());
    EXPECT_EQ(rig->focusWidget(), open);

    // An open that fails leaves the focus on 打开.
    rig.select("Combt", 8); // 43000
    rig.click("cmdOpenPort");
    ASSERT_FALSE(rig->comm()->PortOpen());
    EXPECT_EQ(rig->focusWidget(), open);

    // Not even for a moment did the station address have the focus, which
    // selects its text for the next key to overwrite.
    EXPECT_EQ(stationFocus.focusIns, 0);
    EXPECT_FALSE(station->hasSelectedText());
    EXPECT_EQ(rig.field("Slaveaddr"), "1");
}

TEST(frmMainOpen, EveryPortEntryIsReadWholeInTheClosedBox) {
    std::set<int> ports;
    for (int p = 1; p <= 16; ++p) {
        ports.insert(p);
    }
    WindowRig rig(ports);
    rig.load();
    auto* list = rig.find<QComboBox>("ComboPort");
    ASSERT_EQ(list->count(), 16);
    // The list is disabled while a port is open, and a style may lay the box out differently then,
    // so both states are measured.
    for (const bool enabled : {true, false}) {
        list->setEnabled(enabled);
        QStyleOptionComboBox option;
        option.initFrom(list);
        // The style draws the closed box's text in its edit field, one pixel
        // in from either side, and clips it there.
        const int room =
            list->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list)
                .width() -
            2;
        const QFontMetrics metrics(list->font());
        for (int i = 0; i < list->count(); ++i) {
            EXPECT_LE(metrics.horizontalAdvance(list->itemText(i)), room)
                << list->itemText(i).toStdString() << " in " << room << " px";
        }
    }
}

TEST(frmMainClose, AVanishedPortClosesThePanelAndSaysSoOnce) {
    WindowRig rig({1, 3});
    rig.setSetting("ComPort", "1");
    rig.load();
    rig.click("cmdOpenPort");
    ASSERT_TRUE(rig->comm()->PortOpen());
    // Taken after the open, which stores the positions: losing the port must not change them, so
    // the next start still selects COM3.
    const auto stored = rig.settings.values;
    rig.click("Command1"); // hidden: a click does nothing
    rig.serial.failCall("sio_read", -2, 3);
    rig.time.advance(100);
    EXPECT_FALSE(rig->comm()->PortOpen());
    EXPECT_FALSE(rig.serial.isOpen(3));
    EXPECT_TRUE(enabled(rig, "ComboPort"));
    EXPECT_TRUE(enabled(rig, "cmdOpenPort"));
    EXPECT_FALSE(enabled(rig, "cmdClosePort"));
    EXPECT_TRUE(enabled(rig, "Command1"));
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text, "串口已断开: COM3 (/dev/virtual3)");
    EXPECT_EQ(rig.boxes.shown[0].title, "TQ80 调试软件");
    EXPECT_EQ(rig.settings.values, stored);
    // Later reads keep failing; that is not news, and a click meets the
    // closed port.
    rig.time.advance(1000);
    rig.click("Command8");
    // One second is twenty poll intervals of 50 ms. The second box comes from the click, not from
    // the polling, so the loss was reported only once.
    ASSERT_EQ(rig.boxes.shown.size(), 2u);
    EXPECT_EQ(rig.boxes.shown[1].text, "串口未打开!");
    EXPECT_TRUE(rig.serial.writes().empty());
}

// --- Unload -------------------------------------------------------------

TEST(frmMainUnload, ClosingTheWindowClosesThePort) {
    WindowRig rig({1});
    rig->Show();
    rig.click("cmdOpenPort");
    ASSERT_TRUE(rig.serial.isOpen(1));
    rig.serial.clearCalls();
    rig.close();
    EXPECT_FALSE(rig.serial.isOpen(1));
    EXPECT_TRUE(rig->isUnloaded());
    EXPECT_EQ(rig->comm(), nullptr);
    EXPECT_FALSE(rig.timers[0]->isActive());
    // CloseComm, then the release closes once more.
    EXPECT_EQ(count(rig.calls(), "sio_close(1)"), 2);
    // Nothing left to poll.
    rig.time.advance(1000);
    // Still the two closes and nothing else: the second that passed added no call.
    EXPECT_TRUE(rig.calls().size() == 2u);
}

TEST(frmMainUnload, DestroyingAnOpenWindowClosesThePort) {
    WindowRig rig({4});
    rig.load();
    rig.click("cmdOpenPort");
    ASSERT_TRUE(rig.serial.isOpen(4));
    // No close() comes first: destroying the window has to release the port by itself, or it would
    // stay open.
    rig.destroy();
    EXPECT_FALSE(rig.serial.isOpen(4));
}

TEST(frmMainUnload, ReplyAfterTheUnloadIsNotTaken) {
    WindowRig rig({1});
    rig.load();
    rig.click("cmdOpenPort");
    rig.close();
    rig.time.advance(1000);
    // Timer1 runs every 300 ms, so 400 ms bring one tick after comm() has become null. The tick
    // must neither crash nor touch CH1.
    rig.timers[1]->start();
    rig.time.advance(400); // a stray Timer1 tick finds no port object
    EXPECT_EQ(rig.field("CH1"), "");
}

// --- Requests through the window ------------------------------------------

TEST(frmMainRequests, ButtonSendsItsRequestAndTheReplyFillsTheField) {
    WindowRig rig({1});
    rig.load();
    rig.click("cmdOpenPort"); // 300 bit/s
    rig.setField("Slaveaddr", "1");
    rig.click("Command8");
    ASSERT_EQ(rig.serial.writes().size(), 1u);
    // Station 1, function 3 (read registers), start register 0x0028, one register, then the CRC
    // with its low byte first.
    EXPECT_EQ(GetHEXString(rig.serial.writes()[0].bytes), "01 03 00 28 00 01 04 02");
    // A space, not an empty text, marks a field that waits for its reply.
    EXPECT_EQ(rig.field("CH1"), " ");
    // The two data bytes, 00 FD, make 253; the field shows tenths, so 25.3. The reply arrives 30
    // ms after the request, and the 600 ms below cover two ticks of the 300 ms Timer1.
    rig.serial.deliver(1, rig.time.now() + 30, {0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5});
    rig.time.advance(600);
    EXPECT_EQ(rig.field("CH1"), "25.3");
    const std::string monitor = rig.field("txtMonitor");
    EXPECT_TRUE(monitor.ends_with("发送: \r\n01 03 00 28 00 01 04 02\r\n"
                                  "接收: \r\n01 03 02 00 FD 79 C5\r\n"))
        << monitor;
}

// The stored text has to be a decimal number from 0 to 65535 in ASCII digits; "-0" passes and
// gives 0. For the other texts, such as 65536, a hexadecimal form, a plus sign, spaces or an
// Arabic digit, the built-in code is used. A stored 0 is a valid code and must not be confused
// with a missing setting.
TEST(frmMainRequests, RestartCodeComesFromTheSettingWhenItIsAWord) {
    struct Case {
        const char* stored; // nullptr: missing
        std::uint16_t code;
    };
    const std::uint16_t fallback = device::kRestartConfirmation;
    for (const Case& c :
         {Case{nullptr, fallback}, Case{"4660", 0x1234}, Case{"0", 0}, Case{"65535", 0xFFFF},
          Case{"65536", fallback}, Case{"-1", fallback}, Case{"0x1234", fallback},
          Case{"", fallback}, Case{"-0", 0}, Case{"04660", 0x1234}, Case{"+4660", fallback},
          Case{" 4660", fallback}, Case{"4660 ", fallback}, Case{"4660.0", fallback},
          Case{"1e3", fallback}, Case{"\u0661", fallback}, Case{"99999999999", fallback}}) {
        SCOPED_TRACE(c.stored == nullptr ? "missing" : c.stored);
        WindowRig rig({1});
        if (c.stored != nullptr) {
            rig.setSetting("RestartCode", c.stored);
        }
        EXPECT_EQ(rig->restartConfirmation(), c.code);
        rig.load();
        rig.click("cmdOpenPort");
        rig.setField("Slaveaddr", "1");
        rig.click("Command59");
        ASSERT_EQ(rig.serial.writes().size(), 1u);
        const ByteArray& frame = rig.serial.writes()[0].bytes;
        ASSERT_EQ(frame.size(), 8u);
        // Bytes 4 and 5 carry the code, high byte first: 4660 is 0x1234 and goes out as 12 34. Two
        // bytes of CRC end the 8-byte frame.
        EXPECT_EQ(frame[4], c.code >> 8);
        EXPECT_EQ(frame[5], c.code & 0xFF);
        // Only read, never written.
        EXPECT_EQ(rig.setting("RestartCode"), c.stored == nullptr ? "<missing>" : c.stored);
    }
}

// --- Monitor --------------------------------------------------------------

TEST(frmMainMonitor, ClrLeavesASpaceThatTheNextEntryFollows) {
    WindowRig rig({1});
    rig.load();
    // AppendMonitor takes an entry without its last line break; the engine adds it, as the text
    // after the second call shows.
    rig->engine().AppendMonitor("发送: \r\n01 02");
    rig.click("Command23");
    // The space stays in front of the next entry, so that entry does not begin at the start of its
    // line. The bound's tests have a case for this.
    EXPECT_EQ(rig.field("txtMonitor"), " ");
    rig->engine().AppendMonitor("接收: \r\n03 04");
    EXPECT_EQ(rig.field("txtMonitor"), " 接收: \r\n03 04\r\n");
    // An undo history would keep the cleared text in memory and let the user bring it back.
    EXPECT_EQ(rig.find<QPlainTextEdit>("txtMonitor")->document()->availableUndoSteps(), 0);
}

TEST(frmMainMonitor, AppendGoesToTheEndAndShowsIt) {
    WindowRig rig;
    auto* monitor = rig.find<QPlainTextEdit>("txtMonitor");
    // Wherever the user left the caret, the entry goes to the end.
    QTextCursor start = monitor->textCursor();
    start.setPosition(3);
    monitor->setTextCursor(start);
    rig->appendToMonitor("发送: \r\n01\r\n");
    EXPECT_TRUE(rig.field("txtMonitor").ends_with("小数点\r\n发送: \r\n01\r\n"));
    // A document counts its closing paragraph mark as a character, so the last caret position is
    // one less than characterCount.
    EXPECT_EQ(monitor->textCursor().position(), monitor->document()->characterCount() - 1);
    EXPECT_EQ(monitor->document()->availableUndoSteps(), 0);
}

TEST(frmMainMonitor, PastItsBoundTheOldestWholeEntriesGo) {
    WindowRig rig;
    rig->setText("txtMonitor", "");
    // Over 100 characters the text is cut to at most 60, at the start of an entry. Six entries
    // make 102, so at least 42 have to go; entries start at 17, 34 and 51, and the cut at 51
    // leaves three.
    rig->setMonitorBound({100, 60});
    // Each entry is 2 lines, 17 characters with their separators.
    for (int i = 0; i < 20; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X %02X", i, i);
        rig->appendToMonitor(std::string("发送: \r\n") + hex + " 00 00\r\n");
    }
    // The field returns CR LF, but the bound counts one character per line break, so the CR is
    // taken out before measuring.
    const QString text = QString::fromStdString(rig.field("txtMonitor")).remove(u'\r');
    EXPECT_LE(text.size(), 100);
    EXPECT_TRUE(text.startsWith(QStringLiteral("发送: \n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("发送: \n13 13 00 00\n"))) << text.toStdString();
    // A partly cut entry would leave a remainder.
    EXPECT_EQ(text.size() % 17, 0);
}

// --- Fields by name -------------------------------------------------------

TEST(frmMainFields, TextOfBoxesAndMonitor) {
    WindowRig rig;
    EXPECT_EQ(rig.field("Slaveaddr"), "0");
    EXPECT_EQ(rig.field("just8"), "0");
    rig.setField("fhGPRSaddr", "300");
    EXPECT_EQ(rig.field("fhGPRSaddr"), "300");
    EXPECT_EQ(rig.find<QLineEdit>("fhGPRSaddr")->text().toStdString(), "300");
    rig.setField("txtMonitor", "a\r\nb");
    EXPECT_EQ(rig.field("txtMonitor"), "a\r\nb");
    // Names the window does not have.
    EXPECT_EQ(rig.field("nothing"), "");
    // Names the window lacks are ignored, and a text box is not a list: the caller gets an empty
    // text, -1 or false.
    rig.setField("nothing", "x");
    EXPECT_EQ(rig->listPosition("nothing"), -1);
    EXPECT_FALSE(rig.select("nothing", 0));
    EXPECT_FALSE(rig.select("Slaveaddr", 0));
}

TEST(frmMainFields, AFilledBoxShowsTheStartOfItsValue) {
    DeviceWindow w;
    w.rig->Show();
    // The lowest 16-bit value, read in tenths, gives a text of seven characters with a sign:
    // -32768 becomes -3276.8.
    w.model.setTemperature(5, -32768);
    w.clickAndWait("Command31");
    auto* ch5 = w.rig.find<QLineEdit>("CH5");
    ASSERT_EQ(ch5->text(), "-3276.8");
    // Wider than its box, so the box shows only a part of it: the start,
    // with the sign, rather than the end.
    EXPECT_GT(ch5->fontMetrics().horizontalAdvance(ch5->text()), ch5->contentsRect().width());
    // QLineEdit leaves the cursor at the end after setText and scrolls there, so the window has to
    // set it back to 0 after a fill.
    EXPECT_EQ(ch5->cursorPosition(), 0);
    for (const char* box : {"just1", "fhGPRSaddr", "random_ID"}) {
        SCOPED_TRACE(box);
        w.rig.setField(box, "-3276.8");
        auto* edit = w.rig.find<QLineEdit>(box);
        EXPECT_EQ(edit->cursorPosition(), 0);
        EXPECT_EQ(edit->text(), "-3276.8");
    }
}

// -1 is a valid choice and clears the selection; -2 and 3, just outside the three entries, are
// refused and leave position 2 in place.
TEST(frmMainFields, SelectingPositions) {
    WindowRig rig;
    EXPECT_TRUE(rig.select("usart_PS", 2));
    EXPECT_EQ(rig.position("usart_PS"), 2);
    EXPECT_EQ(rig.field("usart_PS"), "EVEN");
    // A position the list does not have changes nothing.
    EXPECT_FALSE(rig.select("usart_PS", 3));
    EXPECT_FALSE(rig.select("usart_PS", -2));
    EXPECT_EQ(rig.position("usart_PS"), 2);
    EXPECT_TRUE(rig.select("usart_PS", -1));
    EXPECT_EQ(rig.position("usart_PS"), -1);
    EXPECT_EQ(rig.field("usart_PS"), "");
}

// The list is editable, so its text and its entries can part: the position is found by comparing
// the text with the entries, PT100 at 0 and PT1000 at 1. Other text, such as K or the initial
// prompt, gives -1 and is not added to the list.
TEST(frmMainFields, SensorTypeListKnowsTheEntryItsTextSpells) {
    WindowRig rig;
    EXPECT_EQ(rig.position("Array_type_CH1"), -1);
    EXPECT_TRUE(rig.select("Array_type_CH1", 1));
    EXPECT_EQ(rig.field("Array_type_CH1"), "PT1000");
    EXPECT_EQ(rig.position("Array_type_CH1"), 1);
    rig.setField("Array_type_CH1", "PT100");
    EXPECT_EQ(rig.position("Array_type_CH1"), 0);
    rig.setField("Array_type_CH1", "K");
    EXPECT_EQ(rig.position("Array_type_CH1"), -1);
    EXPECT_EQ(rig.find<QComboBox>("Array_type_CH1")->count(), 2);
}

// select returns true for 8 although the list ends at 5, as the position exists and is replaced
// only afterwards.
TEST(frmMainFields, BitRateGuardReplaces43000By9600) {
    WindowRig rig;
    EXPECT_TRUE(rig.select("bt", 8));
    EXPECT_EQ(rig.position("bt"), 5);
    EXPECT_EQ(rig.field("bt"), "9600");
    EXPECT_TRUE(rig.select("bt", 9));
    EXPECT_EQ(rig.position("bt"), 9);
    // The user's pick, not only the code's.
    auto* bt = rig.find<QComboBox>("bt");
    // Goes past the rig straight to the list, so the guard has to act on the list's own change
    // signal.
    bt->setCurrentIndex(8);
    EXPECT_EQ(bt->currentIndex(), 5);
    EXPECT_FALSE(rig.select("bt", 12));
    EXPECT_EQ(rig.position("bt"), 5);

    // 43000 arrived without a change being raised: picking it again, or
    // leaving the list, still replaces it.
    auto select8Quietly = [bt] {
        // The blocker lives until the end of the lambda, so 8 stays selected without the guard
        // hearing of it.
        const QSignalBlocker quiet(bt);
        bt->setCurrentIndex(8);
    };
    select8Quietly();
    emit bt->activated(8);
    EXPECT_EQ(bt->currentIndex(), 5);
    select8Quietly();
    QFocusEvent leave(QEvent::FocusOut);
    QCoreApplication::sendEvent(bt, &leave);
    EXPECT_EQ(bt->currentIndex(), 5);
    select8Quietly();
    // The list is already at 8, so setting it again raises no change signal; select itself has to
    // bring the guard in.
    EXPECT_TRUE(rig.select("bt", 8));
    EXPECT_EQ(bt->currentIndex(), 5);
}

TEST(frmMainFields, DecimalSeparatorFollowsTheLocale) {
    WindowRig rig;
    // A default-constructed QLocale is the present default. That default is process-wide, so it
    // has to be put back at the end for the tests that follow; the EXPECTs in between do not leave
    // the test early.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(rig->decimalSeparator(), ',');
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(rig->decimalSeparator(), '.');
    // A separator the number texts cannot carry falls back to the point.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(rig->decimalSeparator(), '.');
    QLocale::setDefault(saved);
}
