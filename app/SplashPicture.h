#pragma once

#include <QImage>

namespace tq80 {

inline constexpr int kSplashPictureWidth = 800;
inline constexpr int kSplashPictureHeight = 641;

// The splash's background: the TQ80 module on its DIN rail, with the eight
// channel terminals and the power and RS-485 terminals, beside the product's
// name. Drawn here rather than loaded, so the program carries no artwork file.
QImage DrawSplashPicture();

} // namespace tq80
