#include "ui/CaptionedFrame.h"

#include <QFontMetrics>
#include <QPainter>
#include <qdrawutil.h>

namespace tq80 {

namespace {

constexpr int kCaptionLeft = 8;
constexpr int kCaptionGap = 2;

// The ink of an ideograph fills the em box of the faces the layout was drawn
// with; its height in the present face stands for the caption's height.
QRect ideographInk(const QFontMetrics& metrics) {
    return metrics.tightBoundingRect(QStringLiteral("国"));
}

} // namespace

CaptionedFrame::CaptionedFrame(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent) {}

QPoint CaptionedFrame::captionOrigin() const {
    return {kCaptionLeft, -ideographInk(fontMetrics()).top()};
}

void CaptionedFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const QRect ink = ideographInk(metrics);
    const int lineY = ink.height() / 2;

    // An etched border, as a frame of the window's design; the styles' group
    // box border would reserve a line of the font's height above it.
    qDrawShadeRect(&painter, QRect(0, lineY, width(), height() - lineY), palette(), true, 1, 0);

    if (title().isEmpty()) {
        return;
    }
    const QPoint origin = captionOrigin();
    const int textWidth = metrics.horizontalAdvance(title());
    // The border's line stops short of the caption on either side.
    painter.fillRect(
        QRect(origin.x() - kCaptionGap, 0, textWidth + 2 * kCaptionGap, ink.height() + 1),
        palette().brush(backgroundRole()));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(origin, title());
}

} // namespace tq80
