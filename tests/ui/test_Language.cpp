// The window in English: how the language is chosen, every caption in
// English and whole within its control at the window's fixed size, and the
// same settings and bytes on the wire as in Chinese.

#include "testkit/AttachedDevice.h"
#include "testkit/DeviceWindow.h"
#include "testkit/WindowRig.h"
#include "ui/CaptionedFrame.h"
#include "ui/Language.h"
#include "ui/MonitorBound.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace tq80;
using testkit::DeviceWindow;
using testkit::WindowRig;

namespace {

// Feeds the lookup from a map, so a case neither reads nor changes the real process environment. A
// name missing from the map gives nullopt while one set to "" gives an empty string, which keeps
// unset and empty apart for the function under test.
std::optional<UiLanguage> fromEnvironment(const std::map<std::string, std::string>& variables) {
    return LanguageFromEnvironment([&](const char* name) -> std::optional<std::string> {
        const auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
}

// The English translation for the test's life; Chinese again afterwards.
class English : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so a missing translation is
        // reported once and not as a failure of every caption.
        ASSERT_TRUE(InstallLanguage(*QCoreApplication::instance(), UiLanguage::English));
    }
    void TearDown() override {
        // The translation belongs to the application object that the whole test process shares;
        // left installed, it would turn later tests English.
        InstallLanguage(*QCoreApplication::instance(), UiLanguage::Chinese);
    }
};

bool hasChinese(const QString& text) {
    // The ranges are CJK punctuation, the unified ideographs, and the full-width forms. A
    // full-width colon or bracket left behind in otherwise translated text is therefore caught
    // too. Curly quotes lie outside them and may stay in English text.
    static const QRegularExpression han(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}"
                                                       "\\x{FF00}-\\x{FFEF}]"));
    return text.contains(han);
}

// Every text a control shows, and the width it has for it.
struct Caption {
    // The object name, by which the test finds the control again to measure with its own font.
    QString control;
    QString text;
    // In pixels, to be compared with the text's horizontal advance.
    int room;
};

// Walks the window's descendants by type and asks the style or the geometry how much width the
// text really gets, which is less than the control's full width. A combo box yields one row per
// entry, so a control's name may occur many times in the result.
std::vector<Caption> captionsOf(QWidget& window) {
    std::vector<Caption> all;
    for (auto* button : window.findChildren<QPushButton*>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The style takes its borders and padding off the button's rectangle; comparing with the
        // full button width would pass text that runs into the border.
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        all.push_back({button->objectName(), button->text(), contents.width()});
    }
    for (auto* frame : window.findChildren<CaptionedFrame*>()) {
        // The caption ends before the frame's right edge and before a
        // control that sits on the frame's top edge (the Reset buttons).
        int right = frame->width() - frame->captionOrigin().x();
        // Direct children alone are looked at because x() and y() are relative to the parent. With
        // a frame 200 wide, a caption origin at x = 10 and a button at x = 150 above the origin's
        // y, right starts at 190, drops to 148, and the room is 138.
        for (auto* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->y() < frame->captionOrigin().y()) {
                right = std::min(right, child->x() - 2);
            }
        }
        all.push_back({frame->objectName(), frame->title(), right - frame->captionOrigin().x()});
    }
    for (auto* label : window.findChildren<QLabel*>()) {
        all.push_back({label->objectName(), label->text(), label->contentsRect().width()});
    }
    for (auto* list : window.findChildren<QComboBox*>()) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        // The closed box's text is drawn one pixel in from either side of
        // its edit field, and clipped there.
        int room =
            list->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list)
                .width() -
            2;
        if (list->isEditable()) {
            // A combo whose text may be typed shows it in its line edit, which
            // keeps a margin on either side of the text.
            constexpr int kLineEditMargin = 2;
            room = list->lineEdit()->contentsRect().width() - 2 * kLineEditMargin;
        }
        // Any entry may become the chosen one, so each must fit the closed box, not just the one
        // selected now.
        for (int i = 0; i < list->count(); ++i) {
            all.push_back({list->objectName(), list->itemText(i), room});
        }
        // Typed or preset text need not be among the entries, so it is measured separately.
        if (list->isEditable()) {
            all.push_back({list->objectName(), list->currentText(), room});
        }
    }
    return all;
}

} // namespace

// An empty result means that no variable decides, which differs from a locale that is set but not
// English: de_DE and C both give Chinese. The "eng" case shows that starting with "en" is not
// enough, and the empty LC_ALL case that an empty variable gives way to the next one.
TEST(Language, ChosenByTq80LangThenTheLocaleOfMessages) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<UiLanguage> language;
    };
    const auto E = UiLanguage::English;
    const auto C = UiLanguage::Chinese;
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"LANG", "en_GB.UTF-8"}}, E},
        {{{"LANG", "en"}}, E},
        {{{"LANG", "en_US@euro"}}, E},
        {{{"LANG", "zh_CN.UTF-8"}}, C},
        {{{"LANG", "de_DE.UTF-8"}}, C},
        {{{"LANG", "C.UTF-8"}}, C},
        {{{"LANG", "eng"}}, C},
        {{{"LANG", ""}}, std::nullopt},
        // LC_ALL over LC_MESSAGES over LANG, as the C library takes them.
        {{{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, E},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, C},
        {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LC_ALL", "en_AU.UTF-8"}}, E},
        {{{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, E},
        // TQ80_LANG over all of them.
        {{{"TQ80_LANG", "en"}, {"LC_ALL", "zh_CN.UTF-8"}}, E},
        {{{"TQ80_LANG", "zh"}, {"LANG", "en_US.UTF-8"}}, C},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& [name, value] : c.environment) {
            shown += name + "=" + value + " ";
        }
        // The cases share one assertion, so the trace is what tells which environment failed.
        SCOPED_TRACE(shown);
        EXPECT_EQ(fromEnvironment(c.environment), c.language);
    }
}

TEST_F(English, EveryCaptionIsEnglishAndFitsItsControl) {
    WindowRig rig({1, 12, 16});
    // Shown before anything is measured, because the widths come from the laid-out controls.
    rig->Show();
    EXPECT_EQ(rig.find<QPushButton>("Command8")->text(), "Get CH1");
    EXPECT_EQ(rig.find<QPushButton>("Command3")->text(), "Set");
    EXPECT_EQ(rig.find<CaptionedFrame>("Frame2")->title(), "Offsets");
    EXPECT_EQ(rig->windowTitle(), "TQ80 Thermocouple Configuration Tool www.example.com");
    // The offsets' tooltips name the device's range.
    EXPECT_EQ(rig.find<CaptionedFrame>("Frame2")->toolTip(), "(-12.8 to 12.7)");
    EXPECT_EQ(rig.find<QLineEdit>("just8")->toolTip(), "Range -12.8 to 12.7");
    const std::vector<Caption> captions = captionsOf(rig.window());
    // Guards the loop below against passing on an empty or nearly empty list if the search for
    // controls stops finding them.
    ASSERT_GT(captions.size(), 90u);
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.control.toStdString() + " \"" + c.text.toStdString() + "\"");
        EXPECT_FALSE(hasChinese(c.text));
        const QWidget* control = rig.find<QWidget>(c.control.toStdString());
        const int width = control->fontMetrics().horizontalAdvance(c.text);
        EXPECT_LE(width, c.room) << width << " px of text in " << c.room << " px";
    }
    // Tooltips are checked on every widget, since controls without a caption can carry one as
    // well.
    for (auto* widget : rig->findChildren<QWidget*>()) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_FALSE(hasChinese(widget->toolTip()));
    }
    for (auto* box : rig->findChildren<QLineEdit*>()) {
        EXPECT_FALSE(hasChinese(box->text())) << box->objectName().toStdString();
    }
    EXPECT_FALSE(hasChinese(rig.find<QPlainTextEdit>("txtMonitor")->toPlainText()));
}

// Follows one session from a read to a refused write, a refused entry and a closed port. The model
// holds 253 tenths, which travels as 00 FD and is shown as 25.3; the language may change the words
// around the bytes but not the bytes.
TEST_F(English, MessagesAndTheMonitorSpeakEnglishOnTheSameWire) {
    DeviceWindow w;
    w.model.setTemperature(1, 253);
    w.rig.click("Command23");
    w.clickAndWait("Command8");
    EXPECT_EQ(w.rig.field("CH1"), "25.3");
    EXPECT_EQ(w.rig.field("txtMonitor"),
              " Sent: \r\n01 03 00 28 00 01 04 02\r\nReceived: \r\n01 03 02 00 FD 79 C5\r\n");
    // The settings are the same list positions as in Chinese.
    EXPECT_EQ(w.rig.setting("Baudrate"), "5");
    EXPECT_EQ(w.rig.setting("ComPort"), "0");

    // 13 is beyond the device's 12.7 but within what the field can encode, so the window sends it:
    // 13.0 becomes 130 tenths, 00 82 in the frame. The refusal then comes from the device, as
    // exception 03.
    w.rig.setField("just1", "13");
    w.clickAndWait("Command3");
    EXPECT_EQ(w.written(), (std::vector<ByteArray>{testkit::bytesOf("01 03 00 28 00 01 04 02"),
                                                   testkit::frameOf("01 06 01 F4 00 82")}));
    // Unlike 13, this text cannot be encoded at all, so the message comes from the window itself.
    // The port is closed last because the write above needs it open.
    w.rig.setField("just2", "x");
    w.rig.click("Command13");
    w.rig.click("cmdClosePort");
    w.rig.click("Command8");
    std::vector<std::string> texts;
    for (const auto& box : w.rig.boxes.shown) {
        texts.push_back(box.text);
        EXPECT_EQ(box.title, "TQ80 Configuration Tool");
    }
    // Boxes are recorded in the order shown, so this also checks that each step raised exactly
    // one.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "The device refused to write “CH1 offset”: 03 illegal data value",
                         "“x” in “CH2 offset” is not a valid number. Enter a value such as 1.5 "
                         "or -0.8: the device accepts -12.8 to 12.7.",
                         "The serial port is not open!",
                     }));
}

// A refusal can name two ranges: what the device accepts and what the field can encode. Only text
// outside the second, or text that is no number, is stopped here. 3276.8 is the first offset too
// large, as 32768 tenths exceeds a signed 16-bit value; 4294967296 is 2^32, whose low 32 bits are
// zero, so a wrapping conversion would take it for station 0.
TEST_F(English, RefusalsNameTheDevicesRangesInEnglish) {
    struct Case {
        const char* field;
        const char* text;
        const char* button;
        const char* said;
    };
    const Case cases[] = {
        {"Slaveaddr", "x1", "Command8",
         "“x1” in “Station” is not a valid number. Enter the station address in decimal: the "
         "device's stations are 1 to 247, and 0 is broadcast."},
        {"Slaveaddr", "-9999999999", "Command8",
         "“-9999999999” in “Station” is out of range: the device's stations are 1 to 247, and 0 "
         "is broadcast; this field can encode whole numbers from -2147483648 to 2147483647 (their "
         "low 8 bits are sent)."},
        {"just2", "3276.8", "Command13",
         "“3276.8” in “CH2 offset” is out of range: the device accepts -12.8 to 12.7; this field "
         "can encode -3276.8 to 3276.7."},
        {"fhGPRSaddr", "x", "Command21",
         "“x” in “Station address” is not a valid number. Enter the station address in decimal: "
         "the device accepts 1 to 247."},
        {"fhGPRSaddr", "4294967296", "Command21",
         "“4294967296” in “Station address” is out of range: the device accepts stations 1 to "
         "247; this field can encode whole numbers from -2147483648 to 2147483647 (their low 16 "
         "bits are sent)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        // A fresh window per case, so that the single box and the empty list of written frames
        // belong to this case alone.
        DeviceWindow w;
        w.rig.setField(c.field, c.text);
        w.rig.click(c.button);
        ASSERT_EQ(w.rig.boxes.shown.size(), 1u);
        EXPECT_EQ(w.rig.boxes.shown[0].text, c.said);
        EXPECT_TRUE(w.written().empty());
    }
}

TEST_F(English, AVanishedPortIsToldInEnglish) {
    WindowRig rig({2});
    rig.load();
    rig.click("cmdOpenPort");
    rig.serial.failCall("sio_read", -2, 2);
    // No click follows the opening of the port: the loss has to surface from the polling read
    // while time passes, and as one box for the whole interval.
    rig.time.advance(100);
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text, "Serial port disconnected: COM2 (/dev/virtual2)");
}

// The device is attached to port 3 and port 1 stays silent, so the log must show both outcomes.
// The run goes through the ports and rates on virtual time.
TEST_F(English, ADetectionRunIsLoggedInEnglish) {
    WindowRig rig({1, 3});
    sim::DeviceModel model(3);
    testkit::AttachedDevice device(rig.serial, rig.time, 3, model);
    rig.load();
    rig.click("Command23");
    rig.clickAlways("Command1");
    // The detector is gone once the run ends; the limit of 60000 virtual milliseconds makes a run
    // that hangs fail instead of looping.
    ASSERT_TRUE(rig.time.advanceUntil([&] { return rig->detector() == nullptr; }, 60000));
    const std::string monitor = rig.field("txtMonitor");
    EXPECT_FALSE(hasChinese(QString::fromStdString(monitor))) << monitor;
    // 83 is function 03 with the top bit set, a Modbus exception, and 02 is its code. The probe
    // counts this as an answer: a refusal still proves that a device is listening at this rate.
    const std::string reply = GetHEXString(*FrameRequest("01 83 02"));
    // Searched as one unbroken piece, which also proves that the run stops right after the first
    // answer, with no further probe before the closing line.
    EXPECT_NE(monitor.find("\r\nProbing: COM-3, bit rate = 9600\r\nGot: \r\n    " + reply +
                           "\r\nProbed: COM-3, bit rate = 9600, answered\r\nDetection done!\r\n"),
              std::string::npos)
        << monitor;
    EXPECT_NE(monitor.find("Probed: COM-1, bit rate = 300, no answer\r\n"), std::string::npos);
    // The monitor's bound finds where these entries begin.
    EXPECT_TRUE(beginsMonitorEntry(u"Probing: COM-1, bit rate = 300"));
    EXPECT_TRUE(beginsMonitorEntry(u"Got: "));
    EXPECT_TRUE(beginsMonitorEntry(u"Sent: "));
    // Indented data lines belong to the entry above them; taken as a beginning, they would let the
    // bound cut an entry in two.
    EXPECT_FALSE(beginsMonitorEntry(u"    01 83 02"));
}

namespace {

// Object name -> caption of every visible button, frame, label and list
// entry, in the language installed now.
std::map<QString, QString> visibleCaptions() {
    WindowRig rig;
    rig->Show();
    std::map<QString, QString> captions;
    for (auto* widget : rig->findChildren<QWidget*>()) {
        // A widget counts as visible only when its parents are shown too, hence the Show() above;
        // whatever the user cannot see need not be in the README.
        if (!widget->isVisible()) {
            continue;
        }
        QString text;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            text = button->text();
        } else if (auto* frame = qobject_cast<CaptionedFrame*>(widget)) {
            text = frame->title();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Entries of fixed lists are mostly left out: an editable combo gives its current
            // text, and of the others only "bt" gives its first entry. The variable list stays in
            // scope in the later branch and is null for any other widget, so it is tested there.
            text = label->text();
        } else if (auto* list = qobject_cast<QComboBox*>(widget); list && list->isEditable()) {
            text = list->currentText();
        } else if (list != nullptr && list->count() > 0 && list->objectName() == "bt") {
            text = list->itemText(0);
        }
        // The eight channels' buttons are named once, as CH1 ... CH8.
        text.replace(QRegularExpression(QStringLiteral("CH[2-8]$")), QStringLiteral("CH1"));
        // Blank captions are dropped. The object name is the key that pairs the two languages
        // later, and widgets sharing a name would overwrite one another.
        if (!text.trimmed().isEmpty()) {
            captions[widget->objectName()] = text.trimmed();
        }
    }
    return captions;
}

// The README's walk through the window, as paragraphs joined into one line
// each, and each table row on its own.
std::vector<QString> readmeWalkthrough() {
    QFile file(QStringLiteral(TQ80_README));
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded and
    // the function goes on.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << TQ80_README;
    const QString readme = QString::fromUtf8(file.readAll());
    const qsizetype start = readme.indexOf(QStringLiteral("\n## The window, panel by panel\n"));
    EXPECT_GE(start, 0) << "the README has no walk through the window";
    // Starting one past the heading's own match keeps the search from finding it again. Headings
    // of level three do not match, as a third # stands where the space is expected, so they stay
    // inside the section.
    const qsizetype end = readme.indexOf(QStringLiteral("\n## "), start + 1);
    std::vector<QString> units;
    QString paragraph;
    for (const QString& line : readme.mid(start, end - start).split(u'\n')) {
        if (line.startsWith(u'|') || line.trimmed().isEmpty()) {
            // A table row or blank line ends the paragraph collected so far, before the row is
            // added as a unit of its own.
            if (!paragraph.isEmpty()) {
                units.push_back(paragraph);
                paragraph.clear();
            }
            if (line.startsWith(u'|')) {
                units.push_back(line);
            }
        } else {
            // The space replaces the line break, so a caption wrapped as "Get" and "CH1" is still
            // found as "Get CH1".
            paragraph += (paragraph.isEmpty() ? QString() : QStringLiteral(" ")) + line;
        }
    }
    // The last paragraph may have no blank line after it.
    if (!paragraph.isEmpty()) {
        units.push_back(paragraph);
    }
    return units;
}

} // namespace

// A reader of either language finds each control of the window by its
// caption, with the other language's caption beside it.
TEST(Language, TheReadmeNamesEveryCaptionInBothLanguages) {
    ASSERT_TRUE(InstallLanguage(*QCoreApplication::instance(), UiLanguage::Chinese));
    const std::map<QString, QString> chinese = visibleCaptions();
    ASSERT_TRUE(InstallLanguage(*QCoreApplication::instance(), UiLanguage::English));
    const std::map<QString, QString> english = visibleCaptions();
    // Restored before the assertions below, which would leave the function early on failure and
    // keep English installed for later tests.
    InstallLanguage(*QCoreApplication::instance(), UiLanguage::Chinese);
    // Too few captions would make the loop pass without having checked much.
    ASSERT_GT(chinese.size(), 50u);
    ASSERT_EQ(chinese.size(), english.size());
    const std::vector<QString> units = readmeWalkthrough();
    for (const auto& [name, zh] : chinese) {
        const QString en = english.at(name);
        SCOPED_TRACE(name.toStdString() + ": " + zh.toStdString() + " / " + en.toStdString());
        // Both captions must stand in the same paragraph or table row; finding them in separate
        // places would not tell the reader that they name one control.
        EXPECT_TRUE(std::any_of(units.begin(), units.end(), [&](const QString& unit) {
            return unit.contains(zh) && unit.contains(en);
        }));
    }
}

TEST(Language, WithoutTheTranslationTheWindowIsChinese) {
    // Set explicitly so that the result does not depend on which tests ran before.
    ASSERT_TRUE(InstallLanguage(*QCoreApplication::instance(), UiLanguage::Chinese));
    WindowRig rig;
    EXPECT_EQ(rig.find<QPushButton>("Command8")->text(), "读取CH1");
    EXPECT_EQ(rig.find<CaptionedFrame>("Frame2")->title(), "偏移值设置");
    EXPECT_EQ(rig.find<QPlainTextEdit>("txtMonitor")->toPlainText().toStdString(),
              "本软件不支持43000波特率\n自动查找功能只能接一个设备\n8种热电偶类型可选择，\n"
              "正负温测量，温度精确到一位小数点\n");
}
