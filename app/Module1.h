#pragma once

#include "platform/Platform.h"

#include <functional>

namespace tq80 {

class frmSplash;

// True while the splash may run its count: set by the entry procedure,
// cleared by the splash at its tick 15.
extern bool SplashRunning;

// The entry procedure: shows the splash, not modal and without an owner, and
// lets the program end when its last window has closed. showMainWindow is
// called once, at the splash's tick 15; it creates the main window and shows
// it. The splash deletes itself when it closes; the pointer is for callers
// that want to watch it.
frmSplash* Main(Platform& platform, std::function<void()> showMainWindow);

} // namespace tq80
