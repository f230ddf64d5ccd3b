#pragma once

// Measures and faces shared by the tool's windows.

#include <QFont>

namespace tq80 {

// The windows are laid out in twips, 15 to a logical pixel at 96 dpi; Qt
// scales logical pixels on high-dpi screens.
constexpr int kTwipsPerPixel = 15;

constexpr int pixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// "宋体", the face the windows were drawn with; where it is missing, the
// Song-style Noto face comes closest, then the sans faces.
inline QFont songFont(double points, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// For Latin text in a box sized for the Song face, whose Latin letters are
// half an ideograph wide ("COM12" in 30 px at 9 pt): the proportional Latin of
// the Noto Serif face is a third wider and would cut the entries of the port
// list. The Noto mono face keeps the half-width Latin of the Song face.
inline QFont songLatinFont(double points) {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPointSizeF(points);
    return font;
}

} // namespace tq80
