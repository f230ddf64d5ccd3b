/*
 * Runs the start-up window: it lays out the picture, frame and labels, counts timer ticks and
 * reacts to the mouse. Showing the window and activating it both lead to Activate, which starts
 * the timer while SplashRunning is set; onTimer1Tick then brings up the main window and later
 * closes this one. Clicks on the picture reach the window's own mouse handlers, those on the frame
 * and the link go through eventFilter, and both paths share isClick and the widget it remembers.
 */
#include "app/frmSplash.h"

#include "app/ModOpenFile.h"
#include "app/Module1.h"
#include "app/SplashPicture.h"
#include "ui/Branding.h"
#include "ui/Typography.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace tq80 {

// The picture is rendered once here and only copied when painting. shell_ is a reference, so the
// shell must outlive this window.
frmSplash::frmSplash(Platform& platform, std::function<void()> showMainWindow, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , shell_(platform.shell)
    , showMainWindow_(std::move(showMainWindow))
    , Timer1(platform.makeTimer())
    , picture_(DrawSplashPicture()) {
    setObjectName(QStringLiteral("frmSplash"));
    // A splash-screen window would otherwise not count among the windows
    // whose closing ends the program: a click before the main window is up
    // must end it.
    setAttribute(Qt::WA_QuitOnClose, true);
    setFixedSize(pixels(12015), pixels(10680));
    setFont(songFont(9));

    Frame1 = new QGroupBox(QCoreApplication::translate("frmSplash", "版权信息"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    // 15 twips wider than the window: the frame's right edge lies outside.
    Frame1->setGeometry(pixels(0), pixels(9630), pixels(12030), pixels(1005));
    // Without tracking, move events come only while a button is held, and the link would not
    // change colour under the pointer.
    Frame1->setMouseTracking(true);
    Frame1->installEventFilter(this);

    Label1 = new QLabel(Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(pixels(135), pixels(270), pixels(7260), pixels(285));
    Label1->setFont(songFont(9));

    labURL = new QLabel(Frame1);
    labURL->setObjectName(QStringLiteral("labURL"));
    labURL->setGeometry(pixels(5190), pixels(540), pixels(2160), pixels(180));
    labURL->setFont(songFont(9));
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labURL->setText(QString::fromUtf8(branding::kWebAddress));
    // Sizes itself to its text, from its left edge.
    labURL->adjustSize();
    labURL->setMouseTracking(true);
    labURL->installEventFilter(this);

    // Only prepared here; the count waits for Activate.
    Timer1->stop();
    Timer1->setInterval(kTickMs);
    Timer1->tick.connect([this] { onTimer1Tick(); });

    // With no primary screen the window keeps its default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    Load();
}

frmSplash::~frmSplash() = default;

// Fills the product line. Label1 must exist by now, so the constructor calls this last.
void frmSplash::Load() {
    Label1->setText(QCoreApplication::translate("frmSplash", "TQ80 温度变送模块调试软件 ") +
                    QCoreApplication::translate("frmSplash", branding::kCompanyName) +
                    QStringLiteral(" ") + QString::fromUtf8(branding::kVersion));
}

void frmSplash::Activate() {
    // A window that is activated again keeps counting where it was.
    if (SplashRunning) {
        // Showing and a WindowActivate event may both arrive for one start; a timer that already
        // runs is left alone.
        if (!Timer1->isActive()) {
            Timer1->start();
        }
    } else {
        Timer1->stop();
    }
}

bool frmSplash::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) {
        Activate();
    }
    return QWidget::event(e);
}

void frmSplash::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Window managers may decline to activate a splash window; the count
    // must begin all the same, so showing counts as the first activation.
    activateWindow();
    Activate();
}

// At 100 ms a tick, the main window comes after about 1.5 s and the close after about 2 s of
// counting.
void frmSplash::onTimer1Tick() {
    ++tickCount_;
    if (tickCount_ == kShowMainTick) {
        SplashRunning = false;
        // Calling an empty std::function would throw.
        if (showMainWindow_) {
            showMainWindow_();
        }
    } else if (tickCount_ == kCloseTick) {
        Timer1->stop();
        tickCount_ = 0;
        // Last, because Main sets WA_DeleteOnClose and closing leads to this window's deletion.
        close();
    }
}

void frmSplash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

// Takes press and release events only, as the cast relies on it. A left press stores the widget
// and gives false; the release gives true if it belongs to the same widget and lies inside its
// rectangle. Pressing on the link, dragging off it and letting go is therefore no click.
bool frmSplash::isClick(QObject* watched, QEvent* e) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::LeftButton) {
        return false;
    }
    if (e->type() == QEvent::MouseButtonPress) {
        pressedOn_ = watched;
        return false;
    }
    const bool click = pressedOn_ == watched && watched->isWidgetType() &&
                       static_cast<QWidget*>(watched)->rect().contains(me->position().toPoint());
    // Forgotten after each left release, so one press yields at most one click.
    pressedOn_ = nullptr;
    return click;
}

void frmSplash::mousePressEvent(QMouseEvent* e) {
    isClick(this, e);
}

void frmSplash::mouseReleaseEvent(QMouseEvent* e) {
    if (isClick(this, e)) {
        // A click before tick 15 stops the count, so showMainWindow_ is not called.
        Timer1->stop();
        close();
    }
}

// Returning true ends the handling here; otherwise a click on the frame or link could pass up to
// the window and close it.
bool frmSplash::eventFilter(QObject* watched, QEvent* e) {
    if (watched != Frame1 && watched != labURL) {
        return QWidget::eventFilter(watched, e);
    }
    switch (e->type()) {
    case QEvent::MouseMove:
        setLinkColour(watched == labURL ? QColor(0, 0, 255) : QColor(0, 0, 0));
        return true;
    case QEvent::MouseButtonPress:
        isClick(watched, e);
        return true;
    case QEvent::MouseButtonRelease:
        // isClick stands first so that the stored press is cleared for the frame as well as for
        // the link.
        if (isClick(watched, e) && watched == labURL) {
            ShellOpen(shell_, labURL->text().toStdString(), std::string(), kShowNoActivate);
        }
        return true;
    // Qt sends this in place of the second press. As it stores nothing, the release that follows
    // is no click and the link opens once.
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return QWidget::eventFilter(watched, e);
    }
}

// Changes a copy of the label's palette, so its other colours stay as they were.
void frmSplash::setLinkColour(const QColor& c) {
    QPalette pal = labURL->palette();
    pal.setColor(QPalette::WindowText, c);
    labURL->setPalette(pal);
}

} // namespace tq80
