// Renders the loaded window to a PNG, to look at the layout with one's own
// eyes: frmMain_snapshot /tmp/frmMain.png [--fresh] [--icon /tmp/icon.png]
// --fresh shows the window as the load leaves it, without sample values.
// The window's language is chosen as the program chooses it (TQ80_LANG=en).

#include "testkit/WindowRig.h"
#include "ui/Language.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--fresh] [--icon ICON.png]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    tq80::InstallLanguage(app, tq80::ChosenLanguage());
    const QStringList args = app.arguments();
    tq80::testkit::WindowRig rig({1, 3, 12});
    rig->Show();
    if (const qsizetype at = args.indexOf(QStringLiteral("--icon"));
        at > 0 && at + 1 < args.size()) {
        if (!rig->windowIcon().pixmap(64, 64).save(args[at + 1])) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(args[at + 1]));
            return 1;
        }
    }
    if (args.contains(QStringLiteral("--fresh"))) {
        QTimer::singleShot(200, &app, &QApplication::quit);
        app.exec();
        return rig->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    }
    rig.setField("Slaveaddr", "1");
    rig.setField("CH1", "25.3");
    rig.setField("CH2", QCoreApplication::translate("RequestEngine", "错误").toStdString());
    rig.setField("just1", "-1.5");
    rig.setField("random_ID", "48879");
    rig.select("bt", 5);
    rig.select("usart_stop", 0);
    const QString sent = QCoreApplication::translate("RequestEngine", "发送: ");
    const QString received = QCoreApplication::translate("RequestEngine", "接收: ");
    rig->engine().AppendMonitor(sent.toStdString() + "\r\n01 03 00 28 00 01 04 02");
    rig->engine().AppendMonitor(received.toStdString() + "\r\n01 03 02 00 FD 79 C5");
    // Let the window be laid out and painted once before it is grabbed.
    QTimer::singleShot(200, &app, &QApplication::quit);
    app.exec();
    const QPixmap shot = rig->grab();
    if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
