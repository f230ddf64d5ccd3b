#pragma once

#include "platform/Platform.h"
#include "platform/Timer.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QGroupBox;
class QLabel;

namespace tq80 {

// The start-up window: a picture, the product line and the maker's web
// link. It counts 100 ms ticks from its activation; at tick 15 it shows the
// main window (through showMainWindow), at tick 20 it closes itself. A click
// on the picture closes it at once.
class frmSplash : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTickMs = 100;
    static constexpr int kShowMainTick = 15;
    static constexpr int kCloseTick = 20;
    // ShellOpen's mode: show the browser without taking the focus.
    static constexpr int kShowNoActivate = 4;

    frmSplash(Platform& platform, std::function<void()> showMainWindow, QWidget* parent = nullptr);
    ~frmSplash() override;

    Timer& timer1() { return *Timer1; }

public slots:
    // The window became the active one. The window-system event calls it;
    // tests call it to stand for that event.
    void Activate();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Load();
    void onTimer1Tick();
    void setLinkColour(const QColor& c);
    // A press and a release of the left button inside the same widget.
    bool isClick(QObject* watched, QEvent* e);

    Shell& shell_;
    std::function<void()> showMainWindow_;
    std::unique_ptr<Timer> Timer1;
    QImage picture_;
    QGroupBox* Frame1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* labURL = nullptr;
    // Ticks since the count began, kept from one tick to the next.
    std::int32_t tickCount_ = 0;
    QObject* pressedOn_ = nullptr;
};

} // namespace tq80
