// Writes the window's icon as a PNG of the given size, for the desktop's icon
// theme: tq80_icon_png SIZE FILE

#include "ui/ModuleIcon.h"

#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: tq80_icon_png SIZE FILE\n", stderr);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size <= 0) {
        std::fprintf(stderr, "tq80_icon_png: '%s' is not a size\n", argv[1]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QPixmap pixmap = tq80::moduleIconPixmap(size);
    if (pixmap.width() != size || !pixmap.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "tq80_icon_png: cannot write a %d px icon to %s\n", size, argv[2]);
        return 1;
    }
    return 0;
}
