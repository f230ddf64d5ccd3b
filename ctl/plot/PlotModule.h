#pragma once

// The chart part is a module of its own, loaded only for watch --plot, so that
// every other command starts without Qt Widgets and Qt Charts.

namespace tq80::ctl {
class WatchView;
}

// File name of the module, looked for next to the executable.
#define TQ80CTL_PLOT_MODULE "libtq80ctl_plot.so"

extern "C" {
// The application object a window needs (a QApplication), made; null when it
// cannot be. The caller hands it back to Tq80ctlPlotRelease, since tq80ctl
// itself does not link Qt.
using Tq80ctlPlotApplication = void* (*)(int* argc, char** argv);
using Tq80ctlPlotRelease = void (*)(void* application);
// Lets the window's pending events run.
using Tq80ctlPlotEvents = void (*)();
// A shown chart of the stations given (count of them); the caller owns it.
using Tq80ctlPlotView = tq80::ctl::WatchView* (*)(const int* stations, int count);
}

#define TQ80CTL_PLOT_APPLICATION "tq80ctl_plot_application"
#define TQ80CTL_PLOT_RELEASE "tq80ctl_plot_release"
#define TQ80CTL_PLOT_EVENTS "tq80ctl_plot_events"
#define TQ80CTL_PLOT_VIEW "tq80ctl_plot_view"
