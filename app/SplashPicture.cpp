/*
 * Paints the splash background into an image in memory, with no file read. DrawSplashPicture hands
 * one painter to the helpers from back to front, so each layer covers what lies beneath it:
 * background, title, rail, shadow, module, leads. Positions are absolute pixels in the 800 by 641
 * picture, so moving one part usually means moving its neighbours too. Pen, brush and font carry
 * over from one helper to the next, which is why a helper sets what it needs before it draws.
 */
#include "app/SplashPicture.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace tq80 {

namespace {

// The families are tried in order. The size is in pixels, not points, so the text keeps its
// proportion to the fixed geometry whatever the screen's resolution.
QFont latin(int pixels, bool bold = false) {
    QFont f;
    f.setFamilies(
        {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Arial")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Same scheme as latin(), with families that hold Chinese glyphs. Translated strings are drawn
// with it too, whatever language they come out in.
QFont chinese(int pixels, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei"),
                   QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("SimHei")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Geometry of the module's front, in picture pixels.
constexpr int kBodyLeft = 440;
constexpr int kBodyRight = 760;
constexpr int kBodyTop = 95;
constexpr int kBodyBottom = 600;
// The terminal blocks start 30 pixels inside the housing, which leaves room for the + and − marks,
// and end 10 pixels before its right edge.
constexpr int kBlockLeft = 470;
constexpr int kBlockRight = 750;
constexpr int kChannels = 8;

// Centre of a channel's terminal column, with channels counted from 1. The pitch is 280 / 8 = 35,
// so channel 1 lies at 470 + 17.5 = 487.5 and channel 8 at 732.5.
double channelX(int channel) {
    const double pitch = double(kBlockRight - kBlockLeft) / kChannels;
    return kBlockLeft + pitch / 2 + pitch * (channel - 1);
}

void drawBackground(QPainter& p) {
    QLinearGradient sky(0, 0, 0, kSplashPictureHeight);
    sky.setColorAt(0.0, QColor(0x0f, 0x25, 0x3e));
    sky.setColorAt(1.0, QColor(0x1c, 0x4e, 0x7a));
    // Must cover the whole picture: a new QImage holds undefined pixels until something is painted
    // on them.
    p.fillRect(0, 0, kSplashPictureWidth, kSplashPictureHeight, sky);

    // A faint drawing-board grid.
    p.setPen(QPen(QColor(255, 255, 255, 16), 1));
    // Vertical lines run from x = 0 to 760; the horizontal ones below reach y = 640, the picture's
    // last row.
    for (int x = 0; x < kSplashPictureWidth; x += 40) {
        p.drawLine(x, 0, x, kSplashPictureHeight);
    }
    for (int y = 0; y < kSplashPictureHeight; y += 40) {
        p.drawLine(0, y, kSplashPictureWidth, y);
    }

    // Centred behind the module, whose middle is at x = 600. Both stops share one colour and
    // differ only in alpha, so the glow fades out without a visible rim.
    QRadialGradient glow(600, 340, 330);
    glow.setColorAt(0.0, QColor(120, 190, 255, 70));
    glow.setColorAt(1.0, QColor(120, 190, 255, 0));
    p.fillRect(0, 0, kSplashPictureWidth, kSplashPictureHeight, glow);
}

void drawTitle(QPainter& p) {
    p.setPen(Qt::white);
    p.setFont(latin(92, true));
    // With a point instead of a rectangle, drawText takes y as the baseline, so the letters stand
    // above 170.
    p.drawText(44, 170, QStringLiteral("TQ80"));
    p.setFont(chinese(34, true));
    p.drawText(48, 232, QCoreApplication::translate("SplashPicture", "八通道温度变送模块"));

    p.fillRect(48, 256, 320, 3, QColor(0x4f, 0xc3, 0xf7));

    const QString lines[] = {
        QCoreApplication::translate("SplashPicture", "8 路热电偶输入，正负温测量"),
        QCoreApplication::translate("SplashPicture", "温度分辨率 0.1 ℃"),
        QCoreApplication::translate("SplashPicture", "Modbus RTU 从站 · RS-485"),
        QCoreApplication::translate("SplashPicture", "DIN 导轨安装"),
    };
    p.setFont(chinese(21));
    // Baseline of the first line; with a step of 40 the four lines sit at 305, 345, 385 and 425,
    // clear of the type letters at 490.
    int y = 305;
    for (const QString& line : lines) {
        p.setBrush(QColor(0x4f, 0xc3, 0xf7));
        // No outline for the bullet. The pen has to be set again before the text, since drawText
        // draws with it.
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(56, y - 7), 4, 4);
        p.setPen(QColor(0xe3, 0xf2, 0xfd));
        p.drawText(70, y, line);
        y += 40;
    }

    p.setFont(latin(17, true));
    p.setPen(QColor(0x90, 0xca, 0xf9));
    p.drawText(48, 490, QStringLiteral("K  J  E  T  S  R  B  N"));
    p.setFont(chinese(15));
    p.drawText(48, 514, QCoreApplication::translate("SplashPicture", "八种热电偶分度号可选"));
}

void drawRail(QPainter& p) {
    // A 35 mm top-hat rail running behind the module to the picture's edge.
    const QRectF rail(392, 372, kSplashPictureWidth - 392, 50);
    QLinearGradient metal(0, rail.top(), 0, rail.bottom());
    metal.setColorAt(0.0, QColor(0xe0, 0xe4, 0xea));
    metal.setColorAt(0.5, QColor(0xa9, 0xb1, 0xbc));
    metal.setColorAt(1.0, QColor(0x7d, 0x87, 0x94));
    p.setPen(QPen(QColor(0x55, 0x5e, 0x6a), 1));
    p.setBrush(metal);
    p.drawRect(rail);
    // The middle band leaves 10 pixels of the rail's 50 above and below, which read as its two
    // flanges.
    const QRectF web(rail.left(), rail.top() + 10, rail.width(), rail.height() - 20);
    p.setBrush(QColor(0x8e, 0x97, 0xa4));
    p.drawRect(web);
    p.setBrush(QColor(0x2a, 0x33, 0x40));
    p.setPen(Qt::NoPen);
    // Slots 26 wide at x = 406, 456 and so on up to 756; the next, at 806, would pass the edge at
    // 800. The housing later hides those from 456 to 706 and the first 4 pixels of the last.
    for (double x = rail.left() + 14; x + 26 < rail.right(); x += 50) {
        p.drawRoundedRect(QRectF(x, web.center().y() - 5, 26, 10), 5, 5);
    }
}

// Builds a soft edge from eight faint rectangles, each one pixel larger on every side than the one
// before. Where all eight overlap the black adds up to about 36 %, while the outermost ring has
// only one layer, about 5 %. The stack is shifted 6 right and 10 down, so it shows mainly at the
// housing's right and bottom.
void drawShadow(QPainter& p) {
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        p.setBrush(QColor(0, 0, 0, 14));
        p.drawRoundedRect(QRectF(kBodyLeft + 6 - i, kBodyTop + 10 - i,
                                 kBodyRight - kBodyLeft + 2 * i, kBodyBottom - kBodyTop + 2 * i),
                          10 + i, 10 + i);
    }
}

void drawScrew(QPainter& p, QPointF c, double r) {
    // The bright spot sits a third of the radius up and to the left, the same side as the
    // highlight in drawLed, so the light seems to come from one direction.
    QRadialGradient head(c + QPointF(-r / 3, -r / 3), r * 1.4);
    head.setColorAt(0.0, QColor(0xf5, 0xf5, 0xf5));
    head.setColorAt(1.0, QColor(0x8a, 0x8f, 0x96));
    p.setPen(QPen(QColor(0x3c, 0x41, 0x48), 1.2));
    p.setBrush(head);
    p.drawEllipse(c, r, r);
    p.setPen(QPen(QColor(0x3c, 0x41, 0x48), 2.2, Qt::SolidLine, Qt::RoundCap));
    // The slot's ends lie 0.65 r from the centre, so its round caps stay inside the rim.
    p.drawLine(c + QPointF(-r * 0.6, r * 0.25), c + QPointF(r * 0.6, -r * 0.25));
}

void drawTerminalBlock(QPainter& p, const QRectF& block, int cells) {
    QLinearGradient green(0, block.top(), 0, block.bottom());
    green.setColorAt(0.0, QColor(0x43, 0xa0, 0x47));
    green.setColorAt(1.0, QColor(0x1b, 0x5e, 0x20));
    p.setPen(QPen(QColor(0x10, 0x3b, 0x14), 1.2));
    p.setBrush(green);
    p.drawRoundedRect(block, 4, 4);
    p.setPen(QPen(QColor(0x10, 0x3b, 0x14, 160), 1));
    // Only the inner borders are drawn, cells - 1 of them. Eight cells on 280 pixels give a pitch
    // of 35, the same as in channelX, so the screws land in mid-cell.
    const double pitch = block.width() / cells;
    for (int i = 1; i < cells; ++i) {
        p.drawLine(QPointF(block.left() + pitch * i, block.top() + 3),
                   QPointF(block.left() + pitch * i, block.bottom() - 3));
    }
}

void drawWires(QPainter& p) {
    // Thermocouple leads on the first channels, positive green, negative white.
    struct Lead {
        int channel;
        // Offset from the column's centre; -7 and 7 keep a pair 14 pixels apart within its 35
        // pixel cell.
        double dx;
        QColor colour;
    };
    const Lead leads[] = {{1, -7, QColor(0x2e, 0x9e, 0x4f)}, {1, 7, QColor(0xf2, 0xf2, 0xf2)},
                          {2, -7, QColor(0x2e, 0x9e, 0x4f)}, {2, 7, QColor(0xf2, 0xf2, 0xf2)},
                          {3, -7, QColor(0x2e, 0x9e, 0x4f)}, {3, 7, QColor(0xf2, 0xf2, 0xf2)}};
    for (const Lead& lead : leads) {
        const double x = channelX(lead.channel) + lead.dx;
        // Starts 2 pixels below the block's top edge and ends at y = -4, so the round cap falls
        // outside the picture. The sideways shift shrinks with the channel number, 56, 42, then 28
        // pixels to the left, which spreads the leads apart towards the top.
        QPainterPath path(QPointF(x, 124));
        path.cubicTo(QPointF(x, 70), QPointF(x - 40 + lead.channel * 6, 40),
                     QPointF(x - 70 + lead.channel * 14, -4));
        // drawPath also fills with the current brush; without this the area under each curve would
        // be filled with the colour drawModule used last.
        p.setBrush(Qt::NoBrush);
        // The same path is drawn twice: the dark 7 pixel stroke leaves a 1 pixel outline on both
        // sides of the 5 pixel coloured one.
        p.setPen(QPen(QColor(0, 0, 0, 120), 7, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path);
        p.setPen(QPen(lead.colour, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path);
    }
}

// Three layers in order: a halo of 2.2 r that fades to nothing, the disc with a darker rim, and a
// small white highlight. Leaves the painter without a pen.
void drawLed(QPainter& p, QPointF c, double r, const QColor& colour) {
    QRadialGradient lit(c, r * 2.2);
    lit.setColorAt(0.0, QColor(colour.red(), colour.green(), colour.blue(), 150));
    lit.setColorAt(1.0, QColor(colour.red(), colour.green(), colour.blue(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(lit);
    p.drawEllipse(c, r * 2.2, r * 2.2);
    p.setPen(QPen(colour.darker(180), 1));
    p.setBrush(colour);
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(c + QPointF(-r / 3, -r / 3), r / 3, r / 3);
}

void drawModule(QPainter& p) {
    const QRectF body(kBodyLeft, kBodyTop, kBodyRight - kBodyLeft, kBodyBottom - kBodyTop);
    QLinearGradient housing(body.left(), 0, body.right(), 0);
    housing.setColorAt(0.0, QColor(0xd5, 0xdb, 0xe0));
    housing.setColorAt(0.5, QColor(0xf1, 0xf3, 0xf5));
    housing.setColorAt(1.0, QColor(0xc3, 0xcb, 0xd2));
    p.setPen(QPen(QColor(0x6b, 0x77, 0x82), 1.5));
    p.setBrush(housing);
    p.drawRoundedRect(body, 10, 10);

    // The stepped terminal sections, top and bottom.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xb4, 0xbe, 0xc6));
    // One pixel in from each side, so the housing's outline stays visible.
    p.drawRect(QRectF(body.left() + 1, 105, body.width() - 2, 125));
    p.drawRect(QRectF(body.left() + 1, 482, body.width() - 2, 108));

    // Eight channel inputs: a + and a - terminal each.
    const QRectF top(kBlockLeft, 122, kBlockRight - kBlockLeft, 80);
    drawTerminalBlock(p, top, kChannels);
    p.setFont(latin(15, true));
    p.setPen(QColor(0x26, 0x32, 0x38));
    // The boxes for the two marks are centred at y = 142 and 180, level with the screw rows drawn
    // below.
    p.drawText(QRectF(body.left(), 130, 30, 24), Qt::AlignCenter, QStringLiteral("+"));
    p.drawText(QRectF(body.left(), 168, 30, 24), Qt::AlignCenter, QStringLiteral("−"));
    for (int ch = 1; ch <= kChannels; ++ch) {
        drawScrew(p, QPointF(channelX(ch), 142), 11);
        drawScrew(p, QPointF(channelX(ch), 181), 11);
    }
    p.setFont(latin(12, true));
    // drawScrew has changed the pen, so the label colour is set again.
    p.setPen(QColor(0x26, 0x32, 0x38));
    for (int ch = 1; ch <= kChannels; ++ch) {
        p.drawText(QRectF(channelX(ch) - 18, 205, 36, 18), Qt::AlignCenter,
                   QStringLiteral("CH%1").arg(ch));
    }

    // The front plate.
    const QRectF plate(470, 244, 260, 226);
    p.setPen(QPen(QColor(0x90, 0x9a, 0xa4), 1));
    p.setBrush(QColor(0xfb, 0xfb, 0xf8));
    p.drawRoundedRect(plate, 6, 6);
    p.fillRect(QRectF(plate.left() + 1, plate.top() + 1, 8, plate.height() - 2),
               QColor(0x1e, 0x6f, 0xb8));
    p.setPen(QColor(0x0f, 0x25, 0x3e));
    p.setFont(latin(40, true));
    p.drawText(QPointF(492, 292), QStringLiteral("TQ80"));
    p.setFont(chinese(17));
    // The plate is narrow: its text may be shorter than the title's.
    p.drawText(QPointF(494, 320),
               QCoreApplication::translate("SplashPicture", "八通道温度变送模块", "front plate"));
    p.setPen(QPen(QColor(0xc5, 0xcb, 0xd1), 1));
    p.drawLine(QPointF(492, 334), QPointF(712, 334));

    struct Status {
        const char* name;
        QColor colour;
    };
    const Status status[] = {{"PWR", QColor(0x4c, 0xe0, 0x5a)},
                             {"RUN", QColor(0x4c, 0xe0, 0x5a)},
                             {"COM", QColor(0xff, 0xb3, 0x00)}};
    p.setFont(latin(12, true));
    for (int i = 0; i < 3; ++i) {
        // Lamps at x = 503, 575 and 647; each label starts 12 pixels to the right, outside the
        // disc of radius 6.
        const QPointF c(503 + i * 72, 356);
        drawLed(p, c, 6, status[i].colour);
        // Needed on each pass: after drawLed there is no pen and the text would not appear.
        p.setPen(QColor(0x37, 0x47, 0x4f));
        p.drawText(QPointF(c.x() + 12, c.y() + 5), QString::fromLatin1(status[i].name));
    }
    p.setFont(latin(11, true));
    for (int ch = 1; ch <= kChannels; ++ch) {
        // The lamps have their own pitch instead of channelX: they run from 500 to 706.5 and stay
        // on the plate, which ends at 730, while the terminal of channel 8 is centred at 732.5.
        const QPointF c(500 + (ch - 1) * 29.5, 396);
        drawLed(p, c, 5, QColor(0x4c, 0xe0, 0x5a));
        p.setPen(QColor(0x37, 0x47, 0x4f));
        p.drawText(QRectF(c.x() - 10, c.y() + 9, 20, 14), Qt::AlignCenter, QString::number(ch));
    }
    p.setFont(latin(12));
    p.setPen(QColor(0x37, 0x47, 0x4f));
    // Starts at x = 484, past the blue stripe, which ends at 479.
    p.drawText(QRectF(plate.left() + 14, 432, plate.width() - 24, 18), Qt::AlignLeft,
               QStringLiteral("Modbus RTU  ·  RS-485"));
    p.drawText(QRectF(plate.left() + 14, 448, plate.width() - 24, 18), Qt::AlignLeft,
               QStringLiteral("24 V DC"));

    // Power and bus terminals.
    const QString names[] = {QStringLiteral("24V+"), QStringLiteral("24V−"), QStringLiteral("GND"),
                             QStringLiteral("A"), QStringLiteral("B")};
    const QRectF bottom(kBlockLeft, 498, kBlockRight - kBlockLeft, 44);
    drawTerminalBlock(p, bottom, 5);
    // Repeats the division made in drawTerminalBlock: 280 / 5 = 56, so the screws sit at 498, 554,
    // 610, 666 and 722. The 52 pixel label boxes therefore do not overlap.
    const double pitch = bottom.width() / 5;
    p.setFont(latin(12, true));
    for (int i = 0; i < 5; ++i) {
        const double x = bottom.left() + pitch / 2 + pitch * i;
        drawScrew(p, QPointF(x, bottom.center().y()), 12);
        p.setPen(QColor(0x26, 0x32, 0x38));
        p.drawText(QRectF(x - 26, 548, 52, 18), Qt::AlignCenter, names[i]);
    }

    // The rail clip.
    p.setPen(QPen(QColor(0x8d, 0x3b, 0x00), 1));
    p.setBrush(QColor(0xef, 0x7d, 0x21));
    // Straddles the housing's lower edge at y = 600 and is centred on it at x = 600.
    p.drawRoundedRect(QRectF(578, 592, 44, 20), 4, 4);
}

} // namespace

QImage DrawSplashPicture() {
    // This format has no alpha channel: translucent colours blend with what is already painted and
    // the result is opaque.
    QImage image(kSplashPictureWidth, kSplashPictureHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawBackground(p);
    drawTitle(p);
    drawRail(p);
    // After the rail, so that the shadow falls on it, and before the module, which covers the
    // shadow's middle.
    drawShadow(p);
    drawModule(p);
    // The leads enter the terminal block from above, over the housing.
    drawWires(p);
    return image;
}

} // namespace tq80
