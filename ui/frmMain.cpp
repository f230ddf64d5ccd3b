#include "ui/frmMain.h"

#include "detect/DetectionMonitorText.h"

#include "device/Detection.h"
#include "device/Registers.h"
#include "device/Settings.h"
#include "modbus/NumberText.h"
#include "requests/CommandTable.h"
#include "ui/Branding.h"
#include "ui/CaptionedFrame.h"
#include "ui/ModuleIcon.h"
#include "ui/Typography.h"
#include "ui/frmMainLayout.h"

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

#include <limits>
#include <vector>

namespace tq80 {

namespace {

using frmMainLayout::ControlRow;
using frmMainLayout::Kind;
using frmMainLayout::kWindowFont;
using frmMainLayout::kWindowPoints;
using frmMainLayout::ListRow;

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A text of the window (of its layout's tables, all NUL-terminated literals)
// in the window's language; a text without translation stands as it is.
QString tx(std::string_view source) {
    if (source.empty()) {
        return {};
    }
    return QCoreApplication::translate("frmMain", source.data());
}

// A caption or tooltip of the layout in the window's language.
QString layoutText(std::string_view source) {
    return QString::fromStdString(frmMainLayout::NameOffsetRange(tx(source).toStdString()));
}

QString monitorInitialText() {
    QString text;
    for (const char* line : frmMainLayout::MonitorInitialLines()) {
        text += tx(line) + QStringLiteral("\r\n");
    }
    return text;
}

// A whole decimal number, nothing around it; anything else is not one.
std::optional<int> decimalNumber(const std::string& text) {
    const auto value = ReadInteger(text, {.minus = true});
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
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
    return device::kRestartConfirmation;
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
    for (const ControlRow& row : frmMainLayout::Controls()) {
        QWidget* parent = row.frame.empty() ? this : control(row.frame);
        Q_ASSERT(parent != nullptr);
        const QString caption = layoutText(row.caption);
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
            widget->setToolTip(layoutText(row.tooltip));
        }
        if (row.hidden) {
            widget->hide();
        }
        controls_.emplace(std::string(row.name), widget);
    }

    for (const ListRow& row : frmMainLayout::Lists()) {
        auto* list = controlAs<QComboBox>(row.list);
        Q_ASSERT(list != nullptr);
        for (const std::string& entry : row.entries) {
            list->addItem(tx(entry));
        }
        // No list starts with a selection.
        list->setCurrentIndex(-1);
    }
    // A combo without a selection shows its caption instead.
    for (const ControlRow& row : frmMainLayout::Controls()) {
        if (row.kind == Kind::Combo) {
            controlAs<QComboBox>(row.name)->setEditText(layoutText(row.caption));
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
    const ByteArray probe = device::detectionProbe();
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
    const int guarded = device::guardBaudPosition(position);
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
