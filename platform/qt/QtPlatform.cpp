#include "platform/qt/QtPlatform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>

#include <chrono>

namespace tq80 {

namespace {
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

QtClock::QtClock()
    // Start at the system's monotonic count so that the figure looks like an
    // uptime tick count rather than always starting at 0.
    : base_(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count())) {
    elapsed_.start();
}

std::uint32_t QtClock::tickCount() {
    return base_ + static_cast<std::uint32_t>(elapsed_.elapsed());
}

QtTimer::QtTimer(QObject* parent)
    : timer_(parent) {
    // Coarse timers may fire up to 5% late, which would stretch the designed
    // 50/100/300 ms timeline.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick.raise(); });
}

// A timer that is running without an interval does not fire (a QTimer of
// interval 0 would fire on every pass of the event loop).
void QtTimer::start() {
    active_ = true;
    apply();
}

void QtTimer::stop() {
    active_ = false;
    timer_.stop();
}

void QtTimer::setInterval(int ms) {
    timer_.setInterval(ms);
    if (active_) {
        apply();
    }
}

void QtTimer::apply() {
    if (timer_.interval() > 0) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

int QtTimer::interval() const {
    return timer_.interval();
}
bool QtTimer::isActive() const {
    return active_;
}

void QtEventPump::processEvents() {
    QCoreApplication::processEvents();
}

void QtMessageBoxes::show(const std::string& text, const std::string& title, MessageIcon icon) {
    QMessageBox box;
    box.setWindowTitle(qs(title));
    // Every text is plain: a typed value echoed in a refusal must not be
    // taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(qs(text));
    switch (icon) {
    case MessageIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

std::string QtSettingsStore::value(const std::string& application, const std::string& section,
                                   const std::string& key, const std::string& defaultValue) {
    QSettings settings(qs(application), qs(application));
    settings.beginGroup(qs(section));
    const QVariant v = settings.value(qs(key));
    if (!v.isValid()) {
        return defaultValue;
    }
    return v.toString().toStdString();
}

void QtSettingsStore::setValue(const std::string& application, const std::string& section,
                               const std::string& key, const std::string& value) {
    QSettings settings(qs(application), qs(application));
    settings.beginGroup(qs(section));
    settings.setValue(qs(key), qs(value));
}

bool QtShell::open(const std::string& address, const std::string& directory, int /*showMode*/) {
    // Desktop environments decide focus themselves; the browser opens
    // without our window asking for it back.
    QUrl url = QUrl::fromUserInput(qs(address), directory.empty() ? QString() : qs(directory));
    if (!url.isValid()) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}

} // namespace tq80
