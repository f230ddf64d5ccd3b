/*
 * Exports C functions through which a program that does not link Qt makes an application object,
 * runs its events, shows a chart and deletes the application again.
 */
#include "ctl/plot/PlotModule.h"

#include "ctl/plot/PlotWindow.h"

#include <QApplication>

#include <algorithm>
#include <vector>

extern "C" {

__attribute__((visibility("default"))) void* tq80ctl_plot_application(int* argc, char** argv) {
    // QApplication keeps a reference to argc, so argc and argv must outlive it.
    return new QApplication(*argc, argv);
}

__attribute__((visibility("default"))) void tq80ctl_plot_release(void* application) {
    delete static_cast<QApplication*>(application);
}

__attribute__((visibility("default"))) void tq80ctl_plot_events() {
    QCoreApplication::processEvents();
}

__attribute__((visibility("default"))) tq80::ctl::WatchView* tq80ctl_plot_view(const int* stations,
                                                                               int count) {
    // A negative count becomes an empty list, for which the window takes station 1.
    return tq80::ctl::makePlotView(std::vector<int>(stations, stations + std::max(0, count)))
        .release();
}
}
