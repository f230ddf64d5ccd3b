#pragma once

#include <QIcon>

namespace tq80 {

// The window's icon, drawn here rather than shipped as a file: a small
// rail-mounted transmitter module with its terminal strip and status lamp.
QIcon moduleIcon();

} // namespace tq80
