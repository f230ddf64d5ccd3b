#include "ui/frmMain.h"

#include "detect/DetectionMonitorText.h"

#include "modbus/Tq80Registers.h"
#include "requests/CommandTable.h"
#include "ui/Branding.h"
#include "ui/CaptionedFrame.h"
#include "ui/ModuleIcon.h"
#include "ui/Typography.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>

#include <charconv>
#include <vector>

namespace tq80 {

namespace {

// ---------------------------------------------------------------------------
// Layout, in twips as the window was drawn: 15 twips make one logical pixel.
// A control in a frame is placed relative to the frame's top-left corner.

enum class Kind { Label, Frame, Button, TextBox, PickList, Combo, Monitor };

// Point sizes; 0 stands for the window font.
constexpr double kWindowFont = 0;
constexpr double kWindowPoints = 14.25;

struct ControlRow {
    Kind kind;
    std::string_view name;
    std::string_view frame; // empty: on the window itself
    std::string_view caption;
    int left, top, width, height;
    double points = kWindowFont;
    bool bold = false;
    std::string_view tooltip = {};
    bool hidden = false;
    bool centred = false;
};

// The monitor's first lines, each ended by CR LF.
constexpr const char* kMonitorInitialLines[] = {
    QT_TRANSLATE_NOOP("frmMain", "本软件不支持43000波特率"),
    QT_TRANSLATE_NOOP("frmMain", "自动查找功能只能接一个设备"),
    QT_TRANSLATE_NOOP("frmMain", "8种热电偶类型可选择，"),
    QT_TRANSLATE_NOOP("frmMain", "正负温测量，温度精确到一位小数点"),
};

using K = Kind;
constexpr bool kHidden = true;
constexpr bool kCentred = true;
constexpr bool kBold = true;

// clang-format off
// Rows in creation order: a frame before its controls, and later rows drawn
// above earlier ones where they overlap (Command23 over txtMonitor).
const ControlRow kLayout[] = {
    {K::Label, "Label5", "", QT_TRANSLATE_NOOP("frmMain", "TQ80 调试软件"), 225, 120, 9840, 615, 27.75, kBold, {}, false, kCentred},

    {K::Frame, "Frame1", "", QT_TRANSLATE_NOOP("frmMain", "通迅口"), 240, 840, 3810, 1095, 9},
    {K::PickList, "ComboPort", "Frame1", "", 120, 240, 975, 300, 9},
    {K::PickList, "Combt", "Frame1", "", 1200, 240, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "不支持43000")},
    {K::PickList, "StopBit", "Frame1", "", 2520, 240, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "PC端停止位不支持1.5位")},
    {K::PickList, "Parity", "Frame1", "", 2520, 600, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "校验")},
    {K::Button, "cmdClosePort", "Frame1", QT_TRANSLATE_NOOP("frmMain", "关闭"), 480, 600, 555, 345, 9},
    {K::Button, "cmdOpenPort", "Frame1", QT_TRANSLATE_NOOP("frmMain", "打开"), 1440, 585, 585, 345, 9},
    {K::Button, "Command1", "Frame1", QT_TRANSLATE_NOOP("frmMain", "自动查找"), 4200, 225, 1335, 735, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "请先关闭串口"), kHidden},

    {K::Frame, "Frame15", "", QT_TRANSLATE_NOOP("frmMain", "站地址"), 7080, 960, 975, 810, 10.5},
    {K::TextBox, "Slaveaddr", "Frame15", "0", 105, 315, 735, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "需要配置的设备的站地址，广播请用0"), false, kCentred},

    {K::Button, "Command59", "", QT_TRANSLATE_NOOP("frmMain", "重启模块"), 8280, 1080, 1335, 615},

    {K::Frame, "Frame4", "", QT_TRANSLATE_NOOP("frmMain", "传感器类型设置"), 6480, 1980, 3135, 825, 10.5},
    {K::Button, "Command26", "Frame4", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 360, 735, 375},
    {K::Combo, "Array_type_CH1", "Frame4", QT_TRANSLATE_NOOP("frmMain", "请选择"), 990, 360, 1095, 330, 10.5},
    {K::Button, "Command27", "Frame4", QT_TRANSLATE_NOOP("frmMain", "读取"), 2160, 360, 870, 375},
    {K::Button, "Command56", "Frame4", "Reset", 2160, 0, 780, 330, 9},

    {K::Frame, "Frame3", "", QT_TRANSLATE_NOOP("frmMain", "实时温度(℃)"), 225, 2025, 2895, 4500, 10.5},
    {K::TextBox, "CH1", "Frame3", "", 120, 315, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command8", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH1"), 1215, 315, 1335, 375},
    {K::TextBox, "CH2", "Frame3", "", 105, 765, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command9", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH2"), 1215, 765, 1335, 375},
    {K::TextBox, "CH3", "Frame3", "", 105, 1215, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command10", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH3"), 1215, 1215, 1335, 375},
    {K::TextBox, "CH4", "Frame3", "", 105, 1665, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command11", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH4"), 1215, 1680, 1335, 375},
    {K::TextBox, "CH5", "Frame3", "", 105, 2115, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command31", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH5"), 1200, 2115, 1335, 375},
    {K::TextBox, "CH6", "Frame3", "", 90, 2565, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command30", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH6"), 1200, 2565, 1335, 375},
    {K::TextBox, "CH7", "Frame3", "", 90, 3015, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command29", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH7"), 1200, 3015, 1335, 375},
    {K::TextBox, "CH8", "Frame3", "", 90, 3465, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command28", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH8"), 1200, 3480, 1335, 375},
    {K::Button, "Command12", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取所有"), 405, 3960, 1665, 375, 10.5},

    {K::Frame, "Frame2", "", QT_TRANSLATE_NOOP("frmMain", "偏移值设置"), 3240, 2025, 3135, 4500, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "(-12.8-12.7)")},
    {K::Button, "Command3", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 360, 855, 375},
    {K::TextBox, "just1", "Frame2", "0", 1080, 360, 855, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "设置范围为(-12.8~12.7)"), false, kCentred},
    {K::Button, "Command2", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2160, 360, 855, 375},
    {K::Button, "Command13", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 810, 855, 375},
    {K::TextBox, "just2", "Frame2", "0", 1095, 810, 855, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "设置范围为(-12.8~12.7)"), false, kCentred},
    {K::Button, "Command14", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 810, 855, 375},
    {K::Button, "Command15", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 1260, 855, 375},
    {K::TextBox, "just3", "Frame2", "0", 1095, 1260, 855, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "设置范围为(-12.8~12.7)"), false, kCentred},
    {K::Button, "Command16", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 1260, 855, 375},
    {K::Button, "Command17", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 1710, 855, 375},
    {K::TextBox, "just4", "Frame2", "0", 1095, 1710, 855, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "设置范围为(-12.8~12.7)"), false, kCentred},
    {K::Button, "Command18", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 1710, 855, 375},
    {K::Button, "Command38", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 2160, 855, 375},
    {K::TextBox, "just5", "Frame2", "0", 1080, 2160, 855, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "设置范围为(-12.8~12.7)"), false, kCentred},
    {K::Button, "Command39", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2160, 2160, 855, 375},
    {K::Button, "Command37", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 2610, 855, 375},
    {K::TextBox, "just6", "Frame2", "0", 1095, 2610, 855, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "设置范围为(-12.8~12.7)"), false, kCentred},
    {K::Button, "Command36", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 2610, 855, 375},
    {K::Button, "Command35", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 3060, 855, 375},
    {K::TextBox, "just7", "Frame2", "0", 1095, 3060, 855, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "设置范围为(-12.8~12.7)"), false, kCentred},
    {K::Button, "Command34", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 3060, 855, 375},
    {K::Button, "Command33", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 3510, 855, 375},
    {K::TextBox, "just8", "Frame2", "0", 1095, 3510, 855, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "设置范围为(-12.8~12.7)"), false, kCentred},
    {K::Button, "Command32", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 3510, 855, 375},
    {K::Button, "Command19", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置所有"), 135, 3960, 1350, 375, 10.5},
    {K::Button, "Command22", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取所有"), 1620, 3960, 1395, 375, 10.5},
    {K::Button, "Command24", "Frame2", "Reset", 2340, 0, 780, 330, 9},

    {K::Frame, "Frame7", "", QT_TRANSLATE_NOOP("frmMain", "波特率"), 6480, 3000, 3135, 855, 10.5},
    {K::Button, "Command6", "Frame7", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 360, 735, 375},
    {K::PickList, "bt", "Frame7", "", 960, 360, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "不支持43000")},
    {K::Button, "Command7", "Frame7", QT_TRANSLATE_NOOP("frmMain", "读取"), 2280, 360, 735, 375},

    {K::Frame, "Frame24", "", QT_TRANSLATE_NOOP("frmMain", "停止位"), 6480, 4080, 3135, 855, 10.5},
    {K::Button, "Command64", "Frame24", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 360, 735, 375},
    {K::PickList, "usart_stop", "Frame24", "", 960, 360, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "PC端不支持1.5，可使用2.0停止位测试")},
    {K::Button, "Command65", "Frame24", QT_TRANSLATE_NOOP("frmMain", "读取"), 2280, 360, 735, 375},

    {K::Frame, "Frame23", "", QT_TRANSLATE_NOOP("frmMain", "校验"), 6480, 5160, 3135, 795, 10.5},
    {K::Button, "Command60", "Frame23", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 240, 735, 375},
    {K::PickList, "usart_PS", "Frame23", "", 960, 240, 1215, 330, 10.5},
    {K::Button, "Command57", "Frame23", QT_TRANSLATE_NOOP("frmMain", "读取"), 2280, 240, 735, 375},

    {K::Frame, "Frame11", "", "ID", 240, 6600, 2895, 810, 10.5},
    {K::TextBox, "random_ID", "Frame11", "", 105, 315, 1575, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "随机ID，会重复"), false, kCentred},
    {K::Button, "Command58", "Frame11", QT_TRANSLATE_NOOP("frmMain", "读取"), 1800, 315, 855, 375},

    {K::Frame, "Frame5", "", QT_TRANSLATE_NOOP("frmMain", "站地址设置"), 3240, 6600, 3135, 855, 10.5},
    {K::Button, "Command21", "Frame5", QT_TRANSLATE_NOOP("frmMain", "设置"), 75, 360, 855, 375},
    {K::TextBox, "fhGPRSaddr", "Frame5", "", 1035, 360, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command20", "Frame5", QT_TRANSLATE_NOOP("frmMain", "读取"), 2160, 360, 855, 375},

    {K::Frame, "Frame6", "", QT_TRANSLATE_NOOP("frmMain", "模块温度"), 2520, 7440, 2895, 855, 10.5, false, {}, kHidden},
    {K::TextBox, "NtcTemp", "Frame6", "", 240, 360, 1455, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command25", "Frame6", QT_TRANSLATE_NOOP("frmMain", "读取"), 1800, 360, 855, 375},

    {K::Monitor, "txtMonitor", "", "", 225, 7560, 9390, 1605, 9},
    {K::Button, "Command23", "", "CLR", 8520, 7560, 825, 330},
};
// clang-format on

// The lists' entries, separated by '|', in position order.
struct ListRow {
    std::string_view list;
    std::string_view entries;
};

const ListRow kLists[] = {
    {"Combt", "300|600|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200"},
    {"StopBit", "1|2"},
    {"Parity", "None|Odd|Even"},
    {"bt", "不支持|不支持|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200"},
    {"usart_stop", "1.0|1.5|2.0"},
    {"usart_PS", "NONE|ODD|EVEN"},
    {"Array_type_CH1", "PT100|PT1000"},
};

// The device's list calls its unsupported codes so. Looked up entry by entry
// with the other entries; named here for the translation tools.
[[maybe_unused]] constexpr const char* kUnsupported = QT_TRANSLATE_NOOP("frmMain", "不支持");

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A text of the window (of the tables above, all NUL-terminated literals) in
// the window's language; a text without translation stands as it is.
QString tx(std::string_view source) {
    if (source.empty()) {
        return {};
    }
    return QCoreApplication::translate("frmMain", source.data());
}

QString monitorInitialText() {
    QString text;
    for (const char* line : kMonitorInitialLines) {
        text += tx(line) + QStringLiteral("\r\n");
    }
    return text;
}

// A whole decimal number, nothing around it; anything else is not one.
std::optional<int> decimalNumber(const std::string& text) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

constexpr const char* kSection = "Config";
constexpr const char* kComPortKey = "ComPort";
constexpr const char* kBaudrateKey = "Baudrate";
// An override of the restart confirmation value, for a device whose firmware
// expects another one; only read.
constexpr const char* kRestartCodeKey = "RestartCode";

std::uint16_t restartConfirmationFrom(const Platform& platform) {
    const std::optional<int> code = decimalNumber(
        platform.settings.value(platform.applicationName, kSection, kRestartCodeKey, ""));
    if (code && *code >= 0 && *code <= 0xFFFF) {
        return static_cast<std::uint16_t>(*code);
    }
    return reg::kRestartConfirmation;
}

const QString& monitorLineBreak() {
    static const QString crlf = QStringLiteral("\r\n");
    return crlf;
}

} // namespace

frmMain::frmMain(Platform& platform, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , platform_(platform)
    , restartCode_(restartConfirmationFrom(platform))
    , engine_(*this, platform.messageBoxes, tx(branding::kApplicationTitle).toStdString(),
              restartCode_)
    , timerPCComm(platform.makeTimer())
    , Timer1(platform.makeTimer()) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QCoreApplication::translate("frmMain", "TQ80 热电偶型 调试软件 ") +
                   QString::fromUtf8(branding::kWebAddress));
    setWindowIcon(moduleIcon());
    setFont(songFont(kWindowPoints, false));
    setFixedSize(kClientWidth, kClientHeight);

    // Enabled but without an interval: it does not fire until the port
    // object, to which the load lends it, sets it up.
    timerPCComm->start();
    Timer1->setInterval(300);
    Timer1->stop();

    buildControls();
    connectControls();
}

frmMain::~frmMain() {
    Unload();
}

void frmMain::buildControls() {
    for (const ControlRow& row : kLayout) {
        QWidget* parent = row.frame.empty() ? this : control(row.frame);
        Q_ASSERT(parent != nullptr);
        const QString caption = tx(row.caption);
        QWidget* widget = nullptr;
        switch (row.kind) {
        case Kind::Label: {
            auto* label = new QLabel(caption, parent);
            label->setAlignment(row.centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case Kind::Frame:
            widget = new CaptionedFrame(caption, parent);
            break;
        case Kind::Button:
            widget = new QPushButton(caption, parent);
            break;
        case Kind::TextBox: {
            auto* box = new QLineEdit(caption, parent);
            if (row.centred) {
                box->setAlignment(Qt::AlignCenter);
            }
            box->setCursorPosition(0);
            widget = box;
            break;
        }
        case Kind::PickList:
        case Kind::Combo: {
            auto* list = new QComboBox(parent);
            list->setEditable(row.kind == Kind::Combo);
            // A typed text must not become a new entry: the positions are the
            // codes the device knows.
            list->setInsertPolicy(QComboBox::NoInsert);
            widget = list;
            break;
        }
        case Kind::Monitor: {
            auto* monitor = new QPlainTextEdit(parent);
            monitor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            monitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            // Every entry would otherwise stay on the undo stack for as long
            // as the window lives.
            monitor->setUndoRedoEnabled(false);
            monitor->setPlainText(monitorInitialText());
            widget = monitor;
            break;
        }
        }
        widget->setObjectName(qs(row.name));
        widget->setGeometry(pixels(row.left), pixels(row.top), pixels(row.width),
                            pixels(row.height));
        widget->setFont(songFont(row.points == kWindowFont ? kWindowPoints : row.points, row.bold));
        if (!row.tooltip.empty()) {
            widget->setToolTip(tx(row.tooltip));
        }
        if (row.hidden) {
            widget->hide();
        }
        controls_.emplace(std::string(row.name), widget);
    }

    for (const ListRow& row : kLists) {
        auto* list = controlAs<QComboBox>(row.list);
        Q_ASSERT(list != nullptr);
        for (const QString& entry : qs(row.entries).split(u'|')) {
            list->addItem(tx(entry.toStdString().c_str()));
        }
        // No list starts with a selection.
        list->setCurrentIndex(-1);
    }
    // A combo without a selection shows its caption instead.
    for (const ControlRow& row : kLayout) {
        if (row.kind == Kind::Combo) {
            controlAs<QComboBox>(row.name)->setEditText(tx(row.caption));
        }
    }

    auto* title = controlAs<QLabel>("Label5");
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    title->setPalette(palette);

    ComboPort = controlAs<QComboBox>("ComboPort");
    Combt = controlAs<QComboBox>("Combt");
    StopBit = controlAs<QComboBox>("StopBit");
    Parity = controlAs<QComboBox>("Parity");
    bt = controlAs<QComboBox>("bt");
    cmdOpenPort = controlAs<QPushButton>("cmdOpenPort");
    cmdClosePort = controlAs<QPushButton>("cmdClosePort");
    Command1 = controlAs<QPushButton>("Command1");
    Command23 = controlAs<QPushButton>("Command23");
    txtMonitor = controlAs<QPlainTextEdit>("txtMonitor");

    // The entries of these lists are Latin only and must be read whole in
    // the closed box ("COM12", "PT1000").
    ComboPort->setFont(songLatinFont(9));
    controlAs<QComboBox>("Array_type_CH1")->setFont(songLatinFont(10.5));

    // CLR lies over the monitor's corner and must stay clickable.
    Command23->raise();
}

void frmMain::connectControls() {
    connect(cmdOpenPort, &QPushButton::clicked, this, [this] { cmdOpenPort_Click(); });
    connect(cmdClosePort, &QPushButton::clicked, this, [this] { cmdClosePort_Click(); });
    connect(Command23, &QPushButton::clicked, this, [this] { Command23_Click(); });

    for (const CommandRow& row : CommandTable()) {
        auto* button = controlAs<QPushButton>(row.control);
        Q_ASSERT(button != nullptr);
        if (button == nullptr) {
            qWarning("frmMain: no button %.*s for a device command", int(row.control.size()),
                     row.control.data());
            continue;
        }
        const CommandRow* command = &row;
        connect(button, &QPushButton::clicked, this,
                [this, command] { engine_.RunCommand(*command); });
    }

    // The guard runs on every way a position comes to be selected: a change of
    // position (user or code), a pick of the same entry, and leaving the list.
    connect(bt, &QComboBox::currentIndexChanged, this, [this] { bt_Guard(); });
    connect(bt, &QComboBox::activated, this, [this] { bt_Guard(); });
    bt->installEventFilter(this);

    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bt && event->type() == QEvent::FocusOut) {
        bt_Guard();
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* frmMain::control(std::string_view name) const {
    const auto it = controls_.find(name);
    return it == controls_.end() ? nullptr : it->second;
}

template <typename T> T* frmMain::controlAs(std::string_view name) const {
    return qobject_cast<T*>(control(name));
}

// ---------------------------------------------------------------------------
// Lifetime

void frmMain::Show() {
    Load();
    if (!isVisible()) {
        const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        if (where != nullptr) {
            // With its native window made, the frame's margins are known
            // where the platform can tell them before the window is shown.
            winId();
            QRect placed = frameGeometry();
            placed.moveCenter(where->availableGeometry().center());
            move(placed.topLeft());
        }
    }
    show();
}

void frmMain::Load() {
    if (loaded_) {
        return;
    }
    loaded_ = true;

    engine_.AllowMonitor = true;

    oAC = std::make_unique<cAutoComm>(platform_.events);
    oComm = std::make_unique<cComm>(platform_.serial, platform_.clock);
    oComm->OnDeviceGone.connect([this] { oComm_DeviceGone(); });
    // The engine's Timer1 handler must be connected before the timer can be
    // lent to anyone, so that it runs first on every tick.
    engine_.attach(*oComm, *Timer1);

    StopBit->setCurrentIndex(0);
    Parity->setCurrentIndex(0);

    oComm->InitObject(*timerPCComm);

    SetButtonState();

    std::vector<std::int32_t> ports;
    const std::int32_t count = oComm->GetComPortList(ports);
    if (count <= 0) {
        platform_.messageBoxes.show(
            QCoreApplication::translate("frmMain", "未发现串口!").toStdString(),
            QCoreApplication::translate("frmMain", "警告").toStdString(), MessageIcon::Information);
    } else {
        ComboPort->clear();
        for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(ports.size()); ++i) {
            ComboPort->addItem(QStringLiteral("COM") + QString::number(ports[i]));
            // Which adapter is which COMn.
            ComboPort->setItemData(
                ComboPort->count() - 1,
                QString::fromStdString(platform_.serial.portDescription(ports[i])),
                Qt::ToolTipRole);
        }
        const int p = storedPosition(kComPortKey).value_or(0);
        ComboPort->setCurrentIndex(p >= 0 && p < ComboPort->count() ? p : -1);
    }

    const int b = storedPosition(kBaudrateKey).value_or(0);
    Combt->setCurrentIndex(b >= 0 && b < Combt->count() ? b : 0);
}

void frmMain::Unload() {
    if (!loaded_ || unloaded_) {
        return;
    }
    unloaded_ = true;
    oComm->CloseComm();
    oAC.reset();
    engine_.detach();
    // Releasing the port object stops its polling and closes the port once more.
    oComm.reset();
}

void frmMain::closeEvent(QCloseEvent* event) {
    Unload();
    event->accept();
}

std::optional<int> frmMain::storedPosition(const char* key) {
    return decimalNumber(platform_.settings.value(platform_.applicationName, kSection, key, ""));
}

void frmMain::storePosition(const char* key, int position) {
    platform_.settings.setValue(platform_.applicationName, kSection, key, std::to_string(position));
}

// ---------------------------------------------------------------------------
// Port panel

void frmMain::SetButtonState() {
    const bool open = oComm != nullptr && oComm->PortOpen();
    // The button that undoes the change takes the focus from the one that
    // greys out, before that one is disabled: left to the toolkit, the focus
    // would pass on to the station address and select its text for the next
    // key to overwrite.
    QPushButton* usable = open ? cmdClosePort : cmdOpenPort;
    QPushButton* greyed = open ? cmdOpenPort : cmdClosePort;
    usable->setEnabled(true);
    if (focusWidget() == greyed) {
        usable->setFocus(Qt::OtherFocusReason);
    }
    greyed->setEnabled(false);
    ComboPort->setEnabled(!open);
}

void frmMain::cmdOpenPort_Click() {
    if (oComm == nullptr || ComboPort->currentText().isEmpty()) {
        return;
    }
    const std::optional<int> port = decimalNumber(ComboPort->currentText().mid(3).toStdString());
    if (!port) {
        return;
    }
    // A bit-rate list without a selection gives no rate, which the port
    // object refuses like any rate outside its table.
    const int rate = decimalNumber(Combt->currentText().toStdString()).value_or(0);
    oComm->OpenComm(*port, rate, StopBit->currentIndex(), Parity->currentIndex());
    openedPort_ = *port;
    SetButtonState();
    storePosition(kComPortKey, ComboPort->currentIndex());
    storePosition(kBaudrateKey, Combt->currentIndex());
    Command1->setEnabled(false);
}

void frmMain::cmdClosePort_Click() {
    if (oComm == nullptr) {
        return;
    }
    oComm->CloseComm();
    SetButtonState();
    Command1->setEnabled(true);
}

void frmMain::oComm_DeviceGone() {
    // A port that a detection tried is its own business: it treats the
    // silence as no device there.
    if (detecting_) {
        return;
    }
    SetButtonState();
    Command1->setEnabled(true);
    std::string name = PortEntryText(openedPort_);
    if (const std::string path = platform_.serial.portDescription(openedPort_); !path.empty()) {
        name += " (" + path + ")";
    }
    platform_.messageBoxes.show(
        QCoreApplication::translate("frmMain", "串口已断开").toStdString() + ": " + name,
        tx(branding::kApplicationTitle).toStdString(), MessageIcon::Warning);
}

void frmMain::Command1_Click() {
    if (oComm == nullptr) {
        return;
    }
    detecting_ = true;
    setText("CH1", " ");
    selectListPosition("bt", 0);
    setText("just1", " ");
    setText("fhGPRSaddr", " ");
    const ByteArray probe = DetectionProbe();
    Command1->setEnabled(false);
    engine_.RequestKind = RequestEngine::kDetecting;
    oAC = std::make_unique<cAutoComm>(platform_.events);
    oAC->StartDetect.connect([this](std::int32_t p, std::int32_t r) { oAC_StartDetect(p, r); });
    oAC->EndDetect.connect(
        [this](std::int32_t p, std::int32_t r, bool ok) { oAC_EndDetect(p, r, ok); });
    oAC->RecvData.connect([this](ByteArray& d, bool& c) { oAC_RecvData(d, c); });
    oAC->AllOK.connect([this] { oAC_AllOK(); });
    oAC->InitComm(*oComm, *Timer1, probe);
    oAC->StartAutoDetect();
}

void frmMain::oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate) {
    engine_.AppendMonitor(StartDetectLine(CurCommPort, CurBaudrate, translator()));
}

void frmMain::oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK) {
    engine_.AppendMonitor(EndDetectLine(CurCommPort, CurBaudrate, isOK, translator()));
}

void frmMain::oAC_RecvData(ByteArray& outData, bool& isContinue) {
    engine_.AppendMonitor(RecvDataLine(oAC->GetHEXString(outData), translator()));
    isContinue = false;
    const QString entry = QString::fromStdString(PortEntryText(oAC->ComPort()));
    int port = ComboPort->findText(entry);
    if (port < 0) {
        // The port failed to open at load and so has no entry; add it, so
        // that the user can open the port that answered.
        ComboPort->addItem(entry);
        port = ComboPort->count() - 1;
    }
    ComboPort->setCurrentIndex(port);
    std::vector<std::string> rates;
    for (int i = 0; i < Combt->count(); ++i) {
        rates.push_back(Combt->itemText(i).toStdString());
    }
    const int rate = FindRateEntry(rates, oAC->Baudrate());
    if (rate >= 0) {
        Combt->setCurrentIndex(rate);
    }
}

void frmMain::oAC_AllOK() {
    engine_.AppendMonitor(AllOKLine(translator()));
    // The detector's tick is still running; it touches nothing of its own
    // once released.
    oAC.reset();
    detecting_ = false;
    Command1->setEnabled(true);
}

void frmMain::Command23_Click() {
    txtMonitor->setPlainText(QStringLiteral(" "));
}

void frmMain::bt_Guard() {
    const int position = bt->currentIndex();
    const int guarded = GuardBitRatePosition(position);
    if (guarded != position) {
        bt->setCurrentIndex(guarded);
    }
}

// ---------------------------------------------------------------------------
// The fields, by object name

std::string frmMain::text(std::string_view control) const {
    QWidget* widget = this->control(control);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) {
        return box->text().toStdString();
    }
    if (auto* monitor = qobject_cast<QPlainTextEdit*>(widget)) {
        // The document keeps one separator per line break, however it was
        // written; the monitor's text reads back with CR LF.
        return monitor->toPlainText().replace(u'\n', monitorLineBreak()).toStdString();
    }
    if (auto* list = qobject_cast<QComboBox*>(widget)) {
        return list->currentText().toStdString();
    }
    return {};
}

void frmMain::setText(std::string_view control, const std::string& text) {
    QWidget* widget = this->control(control);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) {
        box->setText(QString::fromStdString(text));
        // A value wider than its box shows its start, sign and all; the box
        // would otherwise scroll to the caret at the end.
        box->setCursorPosition(0);
    } else if (auto* monitor = qobject_cast<QPlainTextEdit*>(widget)) {
        monitor->setPlainText(QString::fromStdString(text));
    } else if (auto* list = qobject_cast<QComboBox*>(widget);
               list != nullptr && list->isEditable()) {
        list->setEditText(QString::fromStdString(text));
    }
}

int frmMain::listPosition(std::string_view name) const {
    auto* list = controlAs<QComboBox>(name);
    if (list == nullptr) {
        return -1;
    }
    if (!list->isEditable()) {
        return list->currentIndex();
    }
    // A typed text counts as the entry it spells; any other text is no entry.
    const int current = list->currentIndex();
    if (current >= 0 && list->itemText(current) == list->currentText()) {
        return current;
    }
    return list->findText(list->currentText(), Qt::MatchExactly);
}

bool frmMain::selectListPosition(std::string_view name, int position) {
    auto* list = controlAs<QComboBox>(name);
    if (list == nullptr || position < -1 || position >= list->count()) {
        return false;
    }
    list->setCurrentIndex(position);
    if (list == bt) {
        // Selecting the position already selected raises no change.
        bt_Guard();
    }
    return true;
}

void frmMain::appendToMonitor(const std::string& text) {
    QTextDocument* document = txtMonitor->document();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromStdString(text));

    // characterCount() counts the document's final separator as well.
    if (document->characterCount() - 1 > monitorBound_.limit) {
        const qsizetype drop = monitorTrimLength(document->toPlainText(), monitorBound_);
        if (drop > 0) {
            QTextCursor oldest(document);
            oldest.setPosition(static_cast<int>(drop), QTextCursor::KeepAnchor);
            oldest.removeSelectedText();
        }
    }

    end.movePosition(QTextCursor::End);
    txtMonitor->setTextCursor(end);
    txtMonitor->ensureCursorVisible();
}

std::string frmMain::translated(const char* context, const char* source) const {
    return QCoreApplication::translate(context, source).toStdString();
}

Translator frmMain::translator() const {
    return [this](const char* context, const char* source) { return translated(context, source); };
}

char frmMain::decimalSeparator() const {
    // The number texts know only these two separators.
    const QString point = QLocale().decimalPoint();
    if (!point.isEmpty() && point.front() == u',') {
        return ',';
    }
    return '.';
}

} // namespace tq80
