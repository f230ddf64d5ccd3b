#pragma once

#include <QIcon>
#include <QPixmap>

namespace tq80 {

// The window's icon, drawn here rather than shipped as a file: a small
// rail-mounted transmitter module with its terminal strip and status lamp.
QIcon moduleIcon();

// The same drawing at any size, for icon themes that want larger ones.
QPixmap moduleIconPixmap(int size);

} // namespace tq80
