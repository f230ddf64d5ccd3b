#include "ui/ModuleIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tq80 {

namespace {

QPixmap drawModule(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 32-unit grid, scaled to the requested size.
    p.scale(size / 32.0, size / 32.0);

    // The rail behind the module.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9a, 0xa3, 0xad));
    p.drawRect(QRectF(0, 13, 32, 6));

    // The housing.
    p.setPen(QPen(QColor(0x2b, 0x36, 0x42), 1.2));
    p.setBrush(QColor(0xe9, 0xec, 0xef));
    p.drawRoundedRect(QRectF(6, 2, 20, 28), 2.5, 2.5);

    // Terminal strips, top and bottom, with their screws.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x7a, 0x4d));
    p.drawRect(QRectF(7.5, 3.5, 17, 5));
    p.drawRect(QRectF(7.5, 23.5, 17, 5));
    p.setBrush(QColor(0xd9, 0xdd, 0xe1));
    for (int i = 0; i < 4; ++i) {
        const double x = 10 + i * 4;
        p.drawEllipse(QPointF(x, 6), 1.3, 1.3);
        p.drawEllipse(QPointF(x, 26), 1.3, 1.3);
    }

    // The front label with a trace of a temperature curve.
    p.setBrush(QColor(0x2f, 0x6f, 0xb5));
    p.drawRect(QRectF(9, 11, 14, 9));
    QPainterPath curve;
    curve.moveTo(10.5, 18);
    curve.cubicTo(13, 18, 14, 12.5, 16.5, 13.5);
    curve.cubicTo(18.5, 14.5, 19.5, 16, 21.5, 13);
    p.setPen(QPen(Qt::white, 1.1, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);

    // The status lamp.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf0, 0x3c, 0x2e));
    p.drawEllipse(QPointF(22, 21.8), 1.2, 1.2);
    return pixmap;
}

} // namespace

QPixmap moduleIconPixmap(int size) {
    return drawModule(size);
}

QIcon moduleIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        icon.addPixmap(drawModule(size));
    }
    return icon;
}

} // namespace tq80
