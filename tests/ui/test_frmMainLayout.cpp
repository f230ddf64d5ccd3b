// The window as drawn: every control of the layout, in logical pixels
// (15 twips a pixel), before the load.

#include "testkit/WindowRig.h"

#include "requests/CommandTable.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

using tq80::frmMain;
using tq80::testkit::WindowRig;

namespace {

enum class Cls { Label, Frame, Button, TextBox, List, Monitor };

// One row per control. The geometry is relative to the parent, as QWidget::geometry gives it, so a
// control in Frame1 counts from that frame's corner, not the window's. The defaults of the last
// three members serve the common case: not bold, no tooltip, not hidden.
struct Expected {
    Cls cls;
    const char* name;
    const char* parent;
    const char* caption;
    QRect geometry;
    double points;
    bool bold = false;
    const char* tooltip = "";
    // The control's own hide flag: Frame6 is hidden, but its children are not marked, although
    // they cannot be seen either.
    bool hidden = false;
};

constexpr double W = 14.25; // the window font
// Shared by the eight offset boxes; the range is -128 to 127 in tenths.
const char* const kOffsetTip = "设置范围为(-12.8~12.7)";

// clang-format off
const Expected kControls[] = {
    {Cls::Label,   "Label5",     "frmMain", "TQ80 调试软件", {15, 8, 656, 41}, 27.75, true},
    {Cls::Frame,   "Frame1",     "frmMain", "通迅口",        {16, 56, 254, 73}, 9},
    {Cls::Frame,   "Frame15",    "frmMain", "站地址",        {472, 64, 65, 54}, 10.5},
    {Cls::Button,  "Command59",  "frmMain", "重启模块",      {552, 72, 89, 41}, W},
    {Cls::Frame,   "Frame4",     "frmMain", "传感器类型设置", {432, 132, 209, 55}, 10.5},
    {Cls::Frame,   "Frame3",     "frmMain", "实时温度(℃)",   {15, 135, 193, 300}, 10.5},
    {Cls::Frame,   "Frame2",     "frmMain", "偏移值设置",    {216, 135, 209, 300}, 10.5, false, "(-12.8-12.7)"},
    {Cls::Frame,   "Frame7",     "frmMain", "波特率",        {432, 200, 209, 57}, 10.5},
    {Cls::Frame,   "Frame24",    "frmMain", "停止位",        {432, 272, 209, 57}, 10.5},
    {Cls::Frame,   "Frame23",    "frmMain", "校验",          {432, 344, 209, 53}, 10.5},
    {Cls::Frame,   "Frame11",    "frmMain", "ID",            {16, 440, 193, 54}, 10.5},
    {Cls::Frame,   "Frame5",     "frmMain", "站地址设置",    {216, 440, 209, 57}, 10.5},
    {Cls::Frame,   "Frame6",     "frmMain", "模块温度",      {168, 496, 193, 57}, 10.5, false, "", true},
    {Cls::Monitor, "txtMonitor", "frmMain",
     "本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n8种热电偶类型可选择，\r\n正负温测量，温度精确到一位小数点\r\n",
                                                             {15, 504, 626, 107}, 9},
    {Cls::Button,  "Command23",  "frmMain", "CLR",           {568, 504, 55, 22}, W},

    {Cls::List,    "ComboPort",    "Frame1", "",     {8, 16, 65, 20}, 9},
    {Cls::List,    "Combt",        "Frame1", "",     {80, 16, 81, 22}, 10.5, false, "不支持43000"},
    {Cls::List,    "StopBit",      "Frame1", "",     {168, 16, 81, 22}, 10.5, false, "PC端停止位不支持1.5位"},
    {Cls::List,    "Parity",       "Frame1", "",     {168, 40, 81, 22}, 10.5, false, "校验"},
    {Cls::Button,  "cmdClosePort", "Frame1", "关闭", {32, 40, 37, 23}, 9},
    {Cls::Button,  "cmdOpenPort",  "Frame1", "打开", {96, 39, 39, 23}, 9},
    {Cls::Button,  "Command1",     "Frame1", "自动查找", {280, 15, 89, 49}, W, false, "请先关闭串口", true},

    {Cls::TextBox, "Slaveaddr", "Frame15", "0", {7, 21, 49, 25}, W, false, "需要配置的设备的站地址，广播请用0"},

    {Cls::Button,  "Command26",      "Frame4", "设置",   {9, 24, 49, 25}, W},
    {Cls::List,    "Array_type_CH1", "Frame4", "请选择", {66, 24, 73, 22}, 10.5},
    {Cls::Button,  "Command27",      "Frame4", "读取",   {144, 24, 58, 25}, W},
    {Cls::Button,  "Command56",      "Frame4", "Reset",  {144, 0, 52, 22}, 9},

    {Cls::TextBox, "CH1", "Frame3", "", {8, 21, 65, 25}, W},
    {Cls::Button,  "Command8", "Frame3", "读取CH1", {81, 21, 89, 25}, W},
    {Cls::TextBox, "CH2", "Frame3", "", {7, 51, 65, 25}, W},
    {Cls::Button,  "Command9", "Frame3", "读取CH2", {81, 51, 89, 25}, W},
    {Cls::TextBox, "CH3", "Frame3", "", {7, 81, 65, 25}, W},
    {Cls::Button,  "Command10", "Frame3", "读取CH3", {81, 81, 89, 25}, W},
    {Cls::TextBox, "CH4", "Frame3", "", {7, 111, 65, 25}, W},
    {Cls::Button,  "Command11", "Frame3", "读取CH4", {81, 112, 89, 25}, W},
    {Cls::TextBox, "CH5", "Frame3", "", {7, 141, 65, 25}, W},
    {Cls::Button,  "Command31", "Frame3", "读取CH5", {80, 141, 89, 25}, W},
    {Cls::TextBox, "CH6", "Frame3", "", {6, 171, 65, 25}, W},
    {Cls::Button,  "Command30", "Frame3", "读取CH6", {80, 171, 89, 25}, W},
    {Cls::TextBox, "CH7", "Frame3", "", {6, 201, 65, 25}, W},
    {Cls::Button,  "Command29", "Frame3", "读取CH7", {80, 201, 89, 25}, W},
    {Cls::TextBox, "CH8", "Frame3", "", {6, 231, 65, 25}, W},
    {Cls::Button,  "Command28", "Frame3", "读取CH8", {80, 232, 89, 25}, W},
    {Cls::Button,  "Command12", "Frame3", "读取所有", {27, 264, 111, 25}, 10.5},

    {Cls::Button,  "Command3",  "Frame2", "设置", {8, 24, 57, 25}, W},
    {Cls::TextBox, "just1",     "Frame2", "0",    {72, 24, 57, 25}, W, false, kOffsetTip},
    {Cls::Button,  "Command2",  "Frame2", "读取", {144, 24, 57, 25}, W},
    {Cls::Button,  "Command13", "Frame2", "设置", {9, 54, 57, 25}, W},
    {Cls::TextBox, "just2",     "Frame2", "0",    {73, 54, 57, 25}, W, false, kOffsetTip},
    {Cls::Button,  "Command14", "Frame2", "读取", {145, 54, 57, 25}, W},
    {Cls::Button,  "Command15", "Frame2", "设置", {9, 84, 57, 25}, W},
    {Cls::TextBox, "just3",     "Frame2", "0",    {73, 84, 57, 25}, W, false, kOffsetTip},
    {Cls::Button,  "Command16", "Frame2", "读取", {145, 84, 57, 25}, W},
    {Cls::Button,  "Command17", "Frame2", "设置", {9, 114, 57, 25}, W},
    {Cls::TextBox, "just4",     "Frame2", "0",    {73, 114, 57, 25}, W, false, kOffsetTip},
    {Cls::Button,  "Command18", "Frame2", "读取", {145, 114, 57, 25}, W},
    {Cls::Button,  "Command38", "Frame2", "设置", {8, 144, 57, 25}, W},
    {Cls::TextBox, "just5",     "Frame2", "0",    {72, 144, 57, 25}, W, false, kOffsetTip},
    {Cls::Button,  "Command39", "Frame2", "读取", {144, 144, 57, 25}, W},
    {Cls::Button,  "Command37", "Frame2", "设置", {9, 174, 57, 25}, W},
    {Cls::TextBox, "just6",     "Frame2", "0",    {73, 174, 57, 25}, W, false, kOffsetTip},
    {Cls::Button,  "Command36", "Frame2", "读取", {145, 174, 57, 25}, W},
    {Cls::Button,  "Command35", "Frame2", "设置", {9, 204, 57, 25}, W},
    {Cls::TextBox, "just7",     "Frame2", "0",    {73, 204, 57, 25}, W, false, kOffsetTip},
    {Cls::Button,  "Command34", "Frame2", "读取", {145, 204, 57, 25}, W},
    {Cls::Button,  "Command33", "Frame2", "设置", {9, 234, 57, 25}, W},
    {Cls::TextBox, "just8",     "Frame2", "0",    {73, 234, 57, 25}, W, false, kOffsetTip},
    {Cls::Button,  "Command32", "Frame2", "读取", {145, 234, 57, 25}, W},
    {Cls::Button,  "Command19", "Frame2", "设置所有", {9, 264, 90, 25}, 10.5},
    {Cls::Button,  "Command22", "Frame2", "读取所有", {108, 264, 93, 25}, 10.5},
    {Cls::Button,  "Command24", "Frame2", "Reset", {156, 0, 52, 22}, 9},

    {Cls::Button,  "Command6", "Frame7", "设置", {8, 24, 49, 25}, W},
    {Cls::List,    "bt",       "Frame7", "",     {64, 24, 81, 22}, 10.5, false, "不支持43000"},
    {Cls::Button,  "Command7", "Frame7", "读取", {152, 24, 49, 25}, W},

    {Cls::Button,  "Command64",  "Frame24", "设置", {8, 24, 49, 25}, W},
    {Cls::List,    "usart_stop", "Frame24", "",     {64, 24, 81, 22}, 10.5, false, "PC端不支持1.5，可使用2.0停止位测试"},
    {Cls::Button,  "Command65",  "Frame24", "读取", {152, 24, 49, 25}, W},

    {Cls::Button,  "Command60", "Frame23", "设置", {8, 16, 49, 25}, W},
    {Cls::List,    "usart_PS",  "Frame23", "",     {64, 16, 81, 22}, 10.5},
    {Cls::Button,  "Command57", "Frame23", "读取", {152, 16, 49, 25}, W},

    {Cls::TextBox, "random_ID", "Frame11", "",     {7, 21, 105, 25}, W, false, "随机ID，会重复"},
    {Cls::Button,  "Command58", "Frame11", "读取", {120, 21, 57, 25}, W},

    {Cls::Button,  "Command21",  "Frame5", "设置", {5, 24, 57, 25}, W},
    {Cls::TextBox, "fhGPRSaddr", "Frame5", "",     {69, 24, 65, 25}, W},
    {Cls::Button,  "Command20",  "Frame5", "读取", {144, 24, 57, 25}, W},

    {Cls::TextBox, "NtcTemp",   "Frame6", "",     {16, 24, 97, 25}, W},
    {Cls::Button,  "Command25", "Frame6", "读取", {120, 24, 57, 25}, W},
};
// clang-format on

QString caption(QWidget* w) {
    // Each class has its own accessor for the text. The classes tested do not derive from one
    // another, so the order of the casts is free.
    if (auto* x = qobject_cast<QLabel*>(w)) {
        return x->text();
    }
    if (auto* x = qobject_cast<QGroupBox*>(w)) {
        return x->title();
    }
    if (auto* x = qobject_cast<QPushButton*>(w)) {
        return x->text();
    }
    if (auto* x = qobject_cast<QLineEdit*>(w)) {
        return x->text();
    }
    if (auto* x = qobject_cast<QComboBox*>(w)) {
        // Empty for a list without a selection, unless it is editable: then it is the text in the
        // edit field, such as the prompt of Array_type_CH1.
        return x->currentText();
    }
    if (auto* x = qobject_cast<QPlainTextEdit*>(w)) {
        return x->toPlainText();
    }
    // No row has this caption, so a control of another class fails the comparison.
    return QStringLiteral("<unknown class>");
}

// qobject_cast accepts derived classes as well, so a control may be a subclass of the Qt class
// that its row stands for.
bool isClass(QWidget* w, Cls cls) {
    // There is no default label, so a compiler can warn when a new Cls value has no case here.
    switch (cls) {
    case Cls::Label:
        return qobject_cast<QLabel*>(w) != nullptr;
    case Cls::Frame:
        return qobject_cast<QGroupBox*>(w) != nullptr;
    case Cls::Button:
        return qobject_cast<QPushButton*>(w) != nullptr;
    case Cls::TextBox:
        return qobject_cast<QLineEdit*>(w) != nullptr;
    case Cls::List:
        return qobject_cast<QComboBox*>(w) != nullptr;
    case Cls::Monitor:
        return qobject_cast<QPlainTextEdit*>(w) != nullptr;
    }
    return false;
}

} // namespace

// The loop walks kControls, not the window, so a control that is added to the window is checked
// only once it has a row. The rig does not load, so the state is the one that the constructor
// leaves: the load would already have disabled cmdClosePort, for example.
TEST(frmMainLayout, EveryControlOfTheTables) {
    WindowRig rig;
    for (const Expected& e : kControls) {
        SCOPED_TRACE(e.name);
        auto* w = rig.find<QWidget>(e.name);
        // A failed ASSERT ends the whole test, not just this row, as the lines after it use the
        // pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(isClass(w, e.cls)) << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(), e.parent);
        EXPECT_EQ(w->geometry(), e.geometry);
        QString expectedCaption = QString::fromUtf8(e.caption);
        if (e.cls == Cls::Monitor) {
            // The document holds one separator per line break.
            expectedCaption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        }
        EXPECT_EQ(caption(w).toStdString(), expectedCaption.toStdString());
        // pointSizeF is needed, as pointSize would lose the fraction of 14.25 and 27.75.
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), e.points);
        EXPECT_EQ(w->font().bold(), e.bold);
        ASSERT_FALSE(w->font().families().isEmpty());
        EXPECT_EQ(w->font().families().front().toStdString(), "宋体");
        EXPECT_EQ(w->toolTip().toStdString(), e.tooltip);
        // The window is not shown here, so isVisible would be false for every control; isHidden is
        // true only for a control that was itself hidden.
        EXPECT_EQ(w->isHidden(), e.hidden);
        EXPECT_TRUE(w->isEnabled());
    }
}

TEST(frmMainLayout, FontsFallBackInTheAgreedOrder) {
    WindowRig rig;
    // Qt takes the first family that is installed, so the order decides what a system without 宋体
    // shows. CH1 stands for the child controls, which must carry the whole list as well, not only
    // the first name.
    const QStringList expected = {"宋体", "SimSun", "Noto Serif CJK SC", "Noto Sans CJK SC",
                                  "WenQuanYi Zen Hei"};
    EXPECT_EQ(rig.window().font().families(), expected);
    EXPECT_DOUBLE_EQ(rig.window().font().pointSizeF(), 14.25);
    EXPECT_EQ(rig.find<QWidget>("CH1")->font().families(), expected);
}

TEST(frmMainLayout, ListsHoldTheirEntriesAndStartWithoutSelection) {
    struct Case {
        const char* list;
        QStringList entries;
        bool editable;
    };
    // Positions are what the window stores and selects, so the order matters as much as the texts.
    // The bt list keeps the positions of Combt: two unsupported entries stand at 0 and 1, where
    // Combt has 300 and 600, so 1200 is 2 and 9600 is 5 in both. ComboPort is empty because the
    // load fills it.
    const Case cases[] = {
        {"ComboPort", {}, false},
        {"Combt",
         {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600",
          "115200"},
         false},
        {"StopBit", {"1", "2"}, false},
        {"Parity", {"None", "Odd", "Even"}, false},
        {"bt",
         {"不支持", "不支持", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000",
          "57600", "115200"},
         false},
        {"usart_stop", {"1.0", "1.5", "2.0"}, false},
        {"usart_PS", {"NONE", "ODD", "EVEN"}, false},
        {"Array_type_CH1", {"PT100", "PT1000"}, true},
    };
    WindowRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        auto* list = rig.find<QComboBox>(c.list);
        ASSERT_NE(list, nullptr);
        QStringList entries;
        for (int i = 0; i < list->count(); ++i) {
            entries << list->itemText(i);
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(list->isEditable(), c.editable);
        // Qt selects the first entry on its own when an empty list without a placeholder text is
        // filled, yet nothing may be selected before the load.
        EXPECT_EQ(list->currentIndex(), -1);
        EXPECT_EQ(rig.position(c.list), -1);
    }
    // An editable list keeps a text apart from its entries: the prompt shows while the position is
    // -1.
    EXPECT_EQ(rig.field("Array_type_CH1"), "请选择");
}

TEST(frmMainLayout, TextBoxesAreCentredAndTheTitleIsBlue) {
    WindowRig rig;
    int boxes = 0;
    for (const Expected& e : kControls) {
        if (e.cls == Cls::TextBox) {
            SCOPED_TRACE(e.name);
            ++boxes;
            // The alignment can hold a vertical flag as well, so the horizontal one is tested with
            // & and not by equality.
            EXPECT_TRUE(rig.find<QLineEdit>(e.name)->alignment() & Qt::AlignHCenter);
        }
    }
    // Guards the loop itself: if the table lost its TextBox rows, the checks above would pass
    // without comparing anything. The 20 are eight channels, eight offsets, Slaveaddr, random_ID,
    // fhGPRSaddr and NtcTemp.
    EXPECT_EQ(boxes, 20);
    auto* title = rig.find<QLabel>("Label5");
    EXPECT_TRUE(title->alignment() & Qt::AlignHCenter);
    // foregroundRole names the palette entry that the label draws its text with, so the check does
    // not depend on which role was coloured.
    EXPECT_EQ(title->palette().color(title->foregroundRole()), QColor(0, 0, 255));
}

TEST(frmMainLayout, MonitorWrapsScrollsAndIsEditable) {
    WindowRig rig;
    auto* monitor = rig.find<QPlainTextEdit>("txtMonitor");
    EXPECT_EQ(monitor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(monitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The user can type and move the caret, so code that adds text must not rely on where the
    // caret stands.
    EXPECT_FALSE(monitor->isReadOnly());
    EXPECT_EQ(rig.field("txtMonitor"),
              "本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n"
              "8种热电偶类型可选择，\r\n正负温测量，温度精确到一位小数点\r\n");
}

// The button lies inside the monitor's area: it spans x 568 to 622 and y 504 to 525, the monitor x
// 15 to 640 and y 504 to 610. Qt draws later siblings over earlier ones and hands them the click
// first, so the button has to come after the monitor in the window's children.
TEST(frmMainLayout, ClearButtonIsDrawnAboveTheMonitor) {
    WindowRig rig;
    auto* clr = rig.find<QWidget>("Command23");
    auto* monitor = rig.find<QWidget>("txtMonitor");
    ASSERT_TRUE(clr->geometry().intersects(monitor->geometry()));
    // What a click at the button's centre reaches.
    EXPECT_EQ(rig.window().childAt(clr->geometry().center()), clr);
    const QObjectList& siblings = rig.window().children();
    EXPECT_GT(siblings.indexOf(clr), siblings.indexOf(monitor));
}

TEST(frmMainLayout, WindowIsFixedWithTitleAndCloseButtonOnly) {
    WindowRig rig;
    frmMain& w = rig.window();
    EXPECT_EQ(w.size(), QSize(650, 619));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(w.minimumSize(), QSize(650, 619));
    EXPECT_EQ(w.maximumSize(), QSize(650, 619));
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::Window);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w.windowTitle().toStdString(), "TQ80 热电偶型 调试软件 www.example.com");
    EXPECT_FALSE(w.windowIcon().isNull());
    // allGray is true for an image without a coloured pixel, so a blank or grey picture does not
    // pass.
    EXPECT_FALSE(w.windowIcon().pixmap(32, 32).toImage().allGray());
}

// Show runs the load and makes the window visible. frameGeometry includes the title bar and
// border, and availableGeometry leaves out task bars, so the centring is judged as the user sees
// it. QRect::center rounds to whole pixels, for which a total difference of 1 is allowed.
TEST(frmMainLayout, ShownCentredOnTheScreenAfterTheLoad) {
    WindowRig rig;
    rig.window().Show();
    EXPECT_TRUE(rig.window().isLoaded());
    EXPECT_TRUE(rig.window().isVisible());
    const QPoint screenCentre = rig.window().screen()->availableGeometry().center();
    const QPoint centre = rig.window().frameGeometry().center();
    EXPECT_LE((centre - screenCentre).manhattanLength(), 1)
        << centre.x() << "," << centre.y() << " vs " << screenCentre.x() << "," << screenCentre.y();
}

// Each row of the command table names its button, so a name missing from the window would leave a
// command without one. Captions are compared here as well as in kControls, so renaming a button
// means changing the window and both tables together.
TEST(frmMainLayout, EveryDeviceCommandHasItsButton) {
    WindowRig rig;
    for (const tq80::CommandRow& row : tq80::CommandTable()) {
        const std::string name(row.control);
        SCOPED_TRACE(name);
        auto* button = rig.find<QPushButton>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), std::string(row.caption));
    }
}
