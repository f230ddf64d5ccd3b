#pragma once

// The chart part is a module of its own, loaded only for watch --plot, so that
// every other command starts without Qt Widgets and Qt Charts.

namespace tq80::ctl {
class WatchView;
}
class QCoreApplication;

// File name of the module, looked for next to the executable.
#define TQ80CTL_PLOT_MODULE "libtq80ctl_plot.so"

extern "C" {
// The application object a window needs (a QApplication); the caller owns it.
using Tq80ctlPlotApplication = QCoreApplication* (*)(int* argc, char** argv);
// A shown chart of the stations given (count of them); the caller owns it.
using Tq80ctlPlotView = tq80::ctl::WatchView* (*)(const int* stations, int count);
}

#define TQ80CTL_PLOT_APPLICATION "tq80ctl_plot_application"
#define TQ80CTL_PLOT_VIEW "tq80ctl_plot_view"
