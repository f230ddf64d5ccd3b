/*
 * Creates the splash window and holds the flag that lets its timer start.
 */
#include "app/Module1.h"

#include "app/frmSplash.h"

#include <QApplication>

namespace tq80 {

bool SplashRunning = false;

frmSplash* Main(Platform& platform, std::function<void()> showMainWindow) {
    QApplication::setQuitOnLastWindowClosed(true);
    // Set before show(), because showEvent runs Activate, which starts the timer only while this
    // is true.
    SplashRunning = true;
    auto* splash = new frmSplash(platform, std::move(showMainWindow));
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    return splash;
}

} // namespace tq80
