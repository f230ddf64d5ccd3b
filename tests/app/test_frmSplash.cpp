/*
 * Drives the splash window in virtual time and checks its layout, its timed course, its answers to
 * the mouse and its texts in two languages. Rig holds the fakes and builds a splash whose callback
 * opens a plain widget as the main window; a test then moves the clock and sends mouse events by
 * position. The splash's timer ticks every 100 ms, so tick 15 falls at 1500 and tick 20, which
 * closes the splash, at 2000. SplashRunning and the installed language belong to the whole
 * process, so whatever changes them has to put them back for the tests that follow.
 */
#include "app/frmSplash.h"

#include "app/ModOpenFile.h"
#include "app/Module1.h"
#include "app/SplashPicture.h"
#include "testkit/Fakes.h"
#include "testkit/RecordingSerialLibrary.h"
#include "testkit/VirtualTime.h"
#include "ui/Branding.h"
#include "ui/Language.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace tq80;
using testkit::VirtualTime;

namespace {

const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);

// The outside world of the splash in virtual time, and a stand-in main
// window that the splash's tick 15 shows.
struct Rig {
    Rig() {
        // show() builds the splash directly, without Main(), so the flag that Main() sets has to
        // be set here.
        SplashRunning = true;
        // The application object outlives the Rig. With context as the receiver, the connection
        // ends when the Rig goes, and no later signal reaches a dead counter.
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &context,
                         [this] { ++lastWindowClosed; });
    }
    // A test that stops before tick 15 leaves the flag set; clearing it keeps the next test
    // independent.
    ~Rig() { SplashRunning = false; }

    frmSplash& show() {
        splash = std::make_unique<frmSplash>(platform, [this] { showMain(); });
        splash->show();
        return *splash;
    }
    void showMain() {
        // Each call adds an entry, so a main window shown twice would be seen as a second time in
        // the list.
        mainShownAt.push_back(time.now());
        mainWindow = std::make_unique<QWidget>();
        mainWindow->show();
    }

    QWidget& child(const char* name) {
        auto* w = splash->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return *w;
    }
    // The result is in the splash's coordinates, which mouse() and its callers expect, not in
    // those of the label's parent.
    QPoint centreOf(const char* name) {
        QWidget& w = child(name);
        return w.mapTo(splash.get(), w.rect().center());
    }
    // Sends a mouse event where the window system would: to the widget
    // under the pointer, from where the toolkit propagates it.
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QWidget* target = splash->childAt(pos);
        // childAt() gives null where no child covers the point; the splash itself then gets the
        // event.
        if (target == nullptr) {
            target = splash.get();
        }
        // The local position must be in the target's own coordinates, hence mapFrom(); the global
        // one is taken from the splash.
        QMouseEvent e(type, QPointF(target->mapFrom(splash.get(), pos)),
                      QPointF(splash->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    void clickAt(QPoint pos) {
        mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
        // By Qt's convention the buttons argument is the state after the event, so a release of
        // the left button carries none.
        mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    }
    void moveTo(QPoint pos) { mouse(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton); }
    QColor linkColour() { return child("labURL").palette().color(QPalette::WindowText); }

    // The order of the members matters. The fakes and the platform hold references to what stands
    // above them, and destruction runs from the bottom up, so the splash and its timer go before
    // the platform and the clock they use.
    VirtualTime time;
    testkit::RecordingSerialLibrary serial{time};
    testkit::CountingEventPump pump;
    testkit::RecordingMessageBoxes boxes;
    testkit::MemorySettingsStore settings;
    testkit::RecordingShell shell;
    Platform platform{serial,
                      time,
                      pump,
                      boxes,
                      settings,
                      shell,
                      [this] { return std::unique_ptr<Timer>(time.createTimer()); },
                      "tq80"};
    QObject context;
    int lastWindowClosed = 0;
    std::vector<std::uint64_t> mainShownAt;
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<frmSplash> splash;
};

// Runs the application's event loop with action as its first event; gives
// 0 when the program ended by itself, kStillRunning when it was still running
// a moment later. The last window's closing ends a program only from
// within its event loop.
constexpr int kStillRunning = 99;
int runProgramWith(const std::function<void()>& action) {
    QTimer::singleShot(0, action);
    // These 200 ms are real time, counted by Qt's own timer. Virtual time stands still meanwhile,
    // so the splash does not tick while the loop runs.
    QTimer::singleShot(200, [] { QCoreApplication::exit(kStillRunning); });
    return QApplication::exec();
}

// In the picture's area, well above Frame1, whose top edge is at y = 642.
const QPoint kPicture(200, 300);
// Inside Frame1, away from both labels.
const QPoint kFrameSurface(700, 692);

} // namespace

TEST(frmSplash, LayoutAsDesigned) {
    Rig r;
    frmSplash& s = r.show();
    EXPECT_EQ(s.size(), QSize(801, 712));
    EXPECT_TRUE(s.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(s.windowType(), Qt::SplashScreen);
    // Qt sets this attribute by default for ordinary windows but not for splash screens. Without
    // it, closing the splash early would not end the program.
    EXPECT_TRUE(s.testAttribute(Qt::WA_QuitOnClose));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // One pixel of play for the rounding when a window is centred on the screen.
    EXPECT_LE((s.frameGeometry().center() - screen.center()).manhattanLength(), 1);

    auto* frame = qobject_cast<QGroupBox*>(&r.child("Frame1"));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->title(), QStringLiteral("版权信息"));
    EXPECT_EQ(frame->geometry(), QRect(0, 642, 802, 67));

    auto* label1 = qobject_cast<QLabel*>(&r.child("Label1"));
    ASSERT_NE(label1, nullptr);
    EXPECT_EQ(label1->parentWidget(), frame);
    // Relative to the frame, its parent: with the frame's top at 642, the label begins at y = 660
    // in the splash.
    EXPECT_EQ(label1->geometry(), QRect(9, 18, 484, 19));
    EXPECT_EQ(label1->text(), QStringLiteral("TQ80 温度变送模块调试软件 示例仪器有限公司 V1.0"));

    auto* url = qobject_cast<QLabel*>(&r.child("labURL"));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->parentWidget(), frame);
    EXPECT_EQ(url->text(), QString::fromUtf8(branding::kWebAddress));
    EXPECT_EQ(url->pos(), QPoint(346, 36));
    // The label is as large as its text needs, so only its position is fixed here and the size
    // follows the address and the font.
    EXPECT_EQ(url->size(), url->sizeHint());
    EXPECT_TRUE(url->alignment() & Qt::AlignRight);

    for (QLabel* l : {label1, url}) {
        // font() gives the family asked for, not the one the system found, so the check also holds
        // on a machine without that font.
        EXPECT_EQ(l->font().families().value(0), QStringLiteral("宋体"));
        EXPECT_EQ(l->font().pointSizeF(), 9.0);
    }
    EXPECT_EQ(r.splash->timer1().interval(), 100);
    const QImage picture = DrawSplashPicture();
    EXPECT_EQ(picture.size(), QSize(800, 641));
}

// Showing is the first activation: the count starts at once.
TEST(frmSplash, WithoutInputShowsTheMainWindowAt1500AndClosesAt2000) {
    Rig r;
    frmSplash& s = r.show();
    EXPECT_TRUE(s.timer1().isActive());
    // One millisecond before tick 15: fourteen ticks have run and nothing may show yet.
    r.time.advanceTo(1499);
    EXPECT_TRUE(r.mainShownAt.empty());
    EXPECT_TRUE(SplashRunning);
    // Ticks 15 to 19 have run. The main window is up and the flag is cleared, but the splash stays
    // until tick 20.
    r.time.advanceTo(1999);
    EXPECT_EQ(r.mainShownAt, (std::vector<std::uint64_t>{1500}));
    EXPECT_FALSE(SplashRunning);
    EXPECT_TRUE(s.isVisible());
    r.time.advanceTo(2000);
    EXPECT_FALSE(s.isVisible());
    EXPECT_FALSE(s.timer1().isActive());
    EXPECT_TRUE(r.mainWindow->isVisible());
    // The main window is already visible when the splash closes, so the splash is not the last
    // window and the program goes on.
    EXPECT_EQ(r.lastWindowClosed, 0);
    r.time.advanceTo(5000);
    EXPECT_EQ(r.mainShownAt.size(), 1u);
}

TEST(frmSplash, ClickOnThePictureBeforeTick15EndsTheProgram) {
    Rig r;
    frmSplash& s = r.show();
    r.time.advanceTo(1000);
    // At tick 10 there is no main window yet. The splash is the last window, and its closing ends
    // the event loop with 0.
    EXPECT_EQ(runProgramWith([&] { r.clickAt(kPicture); }), 0);
    EXPECT_FALSE(s.isVisible());
    EXPECT_FALSE(s.timer1().isActive());
    EXPECT_EQ(r.lastWindowClosed, 1);
    // Runs past ticks 15 and 20 to show that the closed splash no longer counts and opens no main
    // window afterwards.
    r.time.advanceTo(5000);
    EXPECT_TRUE(r.mainShownAt.empty());
}

TEST(frmSplash, ClickOnThePictureAt1800LeavesTheMainWindow) {
    Rig r;
    frmSplash& s = r.show();
    r.time.advanceTo(1800);
    // The main window has been up since 1500, so closing the splash leaves the loop running until
    // the 200 ms exit gives kStillRunning.
    EXPECT_EQ(runProgramWith([&] { r.clickAt(kPicture); }), kStillRunning);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(r.mainShownAt, (std::vector<std::uint64_t>{1500}));
    EXPECT_TRUE(r.mainWindow->isVisible());
    EXPECT_EQ(r.lastWindowClosed, 0);
}

TEST(frmSplash, ClicksOnTheFrameAndItsTextDoNotClose) {
    Rig r;
    frmSplash& s = r.show();
    r.time.advanceTo(500);
    // Qt passes a mouse event that a widget ignores on to its parent, so a click on the label or
    // the frame could climb to the splash; neither may close it.
    for (QPoint p : {kFrameSurface, r.centreOf("Label1")}) {
        r.clickAt(p);
        EXPECT_TRUE(s.isVisible());
    }
    EXPECT_TRUE(r.shell.opened.empty());
    // The count goes on undisturbed.
    r.time.advanceTo(2000);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(r.mainShownAt.size(), 1u);
}

TEST(frmSplash, LinkClickAt1000OpensTheAddressAndTheSplashStillClosesAt2000) {
    Rig r;
    r.shell.result = false; // a failure is not reported
    frmSplash& s = r.show();
    r.time.advanceTo(1000);
    r.clickAt(r.centreOf("labURL"));
    ASSERT_EQ(r.shell.opened.size(), 1u);
    EXPECT_EQ(r.shell.opened[0].address, branding::kWebAddress);
    EXPECT_EQ(r.shell.opened[0].directory, "");
    EXPECT_EQ(r.shell.opened[0].showMode, 4);
    // The browser leaves the focus with the splash; an activation now keeps
    // the count where it is.
    r.time.advanceTo(1003);
    // The odd moment makes a restart visible: a count-down begun again at 1003 would bring tick 20
    // at 2003, not at 2000 as checked below.
    s.Activate();
    EXPECT_TRUE(s.isVisible());
    r.time.advanceTo(1999);
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(r.mainShownAt, (std::vector<std::uint64_t>{1500}));
    r.time.advanceTo(2000);
    EXPECT_FALSE(s.isVisible());
}

TEST(frmSplash, LinkClickAt1700ActivatesTheSplashAndStopsTheCount) {
    Rig r;
    frmSplash& s = r.show();
    r.time.advanceTo(1700);
    r.clickAt(r.centreOf("labURL"));
    // Clicking the link of an inactive splash activates it.
    s.Activate();
    EXPECT_EQ(r.shell.opened.size(), 1u);
    // After tick 15 an activation stops the timer, unlike the one at 1003 in the test above.
    // Seventeen ticks have run, and the three still missing never come.
    EXPECT_FALSE(s.timer1().isActive());
    // Far beyond 2000, where the splash would have closed had the count gone on.
    r.time.advanceTo(10000);
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(r.mainShownAt, (std::vector<std::uint64_t>{1500}));
    // Only the picture area closes it now.
    r.clickAt(kFrameSurface);
    EXPECT_TRUE(s.isVisible());
    r.clickAt(kPicture);
    EXPECT_FALSE(s.isVisible());
}

TEST(frmSplash, LinkColourFollowsThePointer) {
    Rig r;
    r.show();
    // Before the pointer has touched the link, its colour is not yet the highlight.
    EXPECT_NE(r.linkColour(), kBlue);
    struct Step {
        QPoint where;
        QColor colour;
    };
    // The order counts, as each colour depends on the steps before it. The link turns blue under
    // the pointer and goes black only over the frame's bare surface; the picture and Label1 leave
    // it as it was.
    const Step steps[] = {
        {r.centreOf("labURL"), kBlue}, {kPicture, kBlue}, // straight onto the picture: stays blue
        {r.centreOf("Label1"), kBlue}, {kFrameSurface, kBlack}, {r.centreOf("labURL"), kBlue},
        {r.centreOf("Label1"), kBlue}, {kFrameSurface, kBlack},
    };
    for (const Step& step : steps) {
        r.moveTo(step.where);
        EXPECT_EQ(r.linkColour(), step.colour) << step.where.x() << "," << step.where.y();
    }
}

TEST(Module1, EntryShowsTheSplashWhichClosesAndReleasesItself) {
    Rig r;
    // The Rig has set the flag; it is cleared so that the check below proves that Main() sets it.
    SplashRunning = false;
    int shown = 0;
    // This splash is not the Rig's own. A QPointer turns null when its object is deleted, which
    // lets the end of the test see the release.
    QPointer<frmSplash> splash = Main(r.platform, [&] { ++shown; });
    ASSERT_TRUE(splash);
    EXPECT_TRUE(SplashRunning);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    EXPECT_TRUE(splash->isVisible());
    EXPECT_FALSE(splash->isModal());
    EXPECT_EQ(splash->parentWidget(), nullptr);
    r.time.advanceTo(2000);
    EXPECT_EQ(shown, 1);
    // A deletion put off with deleteLater() waits for an event loop, and none runs here, so the
    // pending deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
}

TEST(ModOpenFile, ShellOpenPassesItsArgumentsAndTheShellsAnswer) {
    testkit::RecordingShell shell;
    EXPECT_TRUE(ShellOpen(shell, "www.example.com", "", 4));
    shell.result = false;
    // Every argument differs from the first call's, so a fixed or left-over value would show in
    // the second record.
    EXPECT_FALSE(ShellOpen(shell, "http://example.org/a b", "/tmp", 1));
    ASSERT_EQ(shell.opened.size(), 2u);
    EXPECT_EQ(shell.opened[1].address, "http://example.org/a b");
    EXPECT_EQ(shell.opened[1].directory, "/tmp");
    EXPECT_EQ(shell.opened[1].showMode, 1);
}

// With TQ80_SPLASH_PNG set, the rendered splash is written there to be looked at.
TEST(frmSplash, RendersPictureAndTexts) {
    Rig r;
    frmSplash& s = r.show();
    const QImage shot = s.grab().toImage();
    // grab() renders at the screen's device pixel ratio, so the image has the widget's size only
    // at a ratio of 1.
    ASSERT_EQ(shot.size(), QSize(801, 712));
    // The picture is drawn (not the plain window colour) and the frame below
    // it is not.
    const QColor frame = shot.pixelColor(kFrameSurface);
    EXPECT_NE(shot.pixelColor(kPicture), frame);
    EXPECT_NE(shot.pixelColor(600, 300), frame);
    const QByteArray path = qgetenv("TQ80_SPLASH_PNG");
    if (!path.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path)));
    }
}

// In English every text of the splash is English and the picture's texts
// differ from the Chinese ones; the layout is the same.
TEST(frmSplash, SpeaksEnglishWhenChosen) {
    // Drawn before the switch, because the picture takes its texts from the language installed at
    // the time of the call.
    const QImage chinese = DrawSplashPicture();
    ASSERT_TRUE(InstallLanguage(*QCoreApplication::instance(), UiLanguage::English));
    Rig r;
    frmSplash& s = r.show();
    EXPECT_EQ(qobject_cast<QGroupBox*>(&r.child("Frame1"))->title(), QStringLiteral("Copyright"));
    auto* label1 = qobject_cast<QLabel*>(&r.child("Label1"));
    EXPECT_EQ(label1->text(), QStringLiteral("TQ80 Transmitter Configuration Tool "
                                             "Example Instruments Co., Ltd. V1.0"));
    // The label keeps its designed width; its text fits in it.
    EXPECT_EQ(label1->geometry(), QRect(9, 18, 484, 19));
    // The width is fixed at 484, so a longer translation would be cut off rather than widen the
    // label.
    EXPECT_LE(label1->fontMetrics().horizontalAdvance(label1->text()), label1->width());
    const QImage english = DrawSplashPicture();
    EXPECT_EQ(english.size(), chinese.size());
    EXPECT_NE(english, chinese);
    const QByteArray path = qgetenv("TQ80_SPLASH_EN_PNG");
    if (!path.isEmpty()) {
        EXPECT_TRUE(s.grab().save(QString::fromLocal8Bit(path)));
    }
    // The language holds for the whole application, and other tests expect the Chinese texts.
    // Checks after the switch should stay EXPECT: a failing ASSERT would return before this line.
    InstallLanguage(*QCoreApplication::instance(), UiLanguage::Chinese);
}
