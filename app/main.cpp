// The program: the Qt side of the platform seam, the real serial layer, and
// the entry procedure, whose splash shows the main window at its tick 15.

#include "app/Module1.h"
#include "platform/qt/QtPlatform.h"
#include "serial/qt/QtSerialLibrary.h"
#include "ui/Language.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Without a display the toolkit would stop with a message of its own that
// says nothing of what to do.
bool haveDisplay() {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char** argv) {
    // Answered before any display is needed, so that scripts and package
    // checks can ask it anywhere.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("tq80 " TQ80_VERSION);
        return 0;
    }
    // Known before the toolkit is up, so that even the missing display is
    // told in the user's language.
    const tq80::UiLanguage language = tq80::ChosenLanguage();
    if (!haveDisplay()) {
        std::fputs(language == tq80::UiLanguage::English
                       ? "No display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                         "is set).\n"
                         "Run it in a desktop session or log in with ssh -X; or run it in a "
                         "virtual X server:\n"
                         "    xvfb-run -a tq80\n"
                       : "没有可用的显示 (DISPLAY 与 WAYLAND_DISPLAY 均未设置)。\n"
                         "请在桌面会话中运行, 或用 ssh -X 登录; 也可以在虚拟 X 服务器中运行:\n"
                         "    xvfb-run -a tq80\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    if (!tq80::InstallLanguage(app, language)) {
        std::fputs("tq80: the English translation is missing from this build; the window "
                   "stays Chinese.\n",
                   stderr);
    }

    tq80::QtSerialLibrary serial;
    tq80::QtClock clock;
    tq80::QtEventPump events;
    tq80::QtMessageBoxes messageBoxes;
    tq80::QtSettingsStore settings;
    tq80::QtShell shell;
    tq80::Platform platform{
        serial,
        clock,
        events,
        messageBoxes,
        settings,
        shell,
        [] { return std::unique_ptr<tq80::Timer>(std::make_unique<tq80::QtTimer>()); },
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString()};

    std::unique_ptr<tq80::frmMain> mainWindow;
    tq80::Main(platform, [&] {
        mainWindow = std::make_unique<tq80::frmMain>(platform);
        mainWindow->Show();
    });
    return app.exec();
}
