// tq80ctl: a scriptable Modbus RTU master for the TQ80.

#include "ctl/CommandLine.h"
#include "ctl/Run.h"
#include "ctl/System.h"
#include "ctl/Waiter.h"
#include "ctl/plot/PlotModule.h"
#include "ctl/qt/QtPorts.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

bool nonEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

bool wantsPlot(const std::vector<std::string>& args) {
    const auto parsed = tq80::ctl::parseCommandLine(args);
    return parsed.invocation && parsed.invocation->action == tq80::ctl::Action::Watch &&
           parsed.invocation->watch.plot;
}

// Qt ends the process when the platform it is to use cannot start (a display
// that is named but does not answer, an unknown QT_QPA_PLATFORM): it aborts.
// So the window's application is first made in a child, which may die in our
// place; empty when it could be made, else what Qt said about it.
std::string whyNoWindow(Tq80ctlPlotApplication application) {
    constexpr int kPatienceMs = 10000;
    const tq80::ctl::sys::ChildOutcome outcome = tq80::ctl::sys::tryInChild(
        [application] {
            int argc = 1;
            char name[] = "tq80ctl";
            char* argv[] = {name, nullptr};
            return application(&argc, argv) != nullptr;
        },
        kPatienceMs);
    if (outcome.succeeded) {
        return {};
    }
    // Qt's first word on the platform says what is wrong.
    const std::string& said = outcome.said;
    std::string reason;
    for (std::size_t start = 0; start < said.size();) {
        const std::size_t end = std::min(said.find('\n', start), said.size());
        const std::string line = said.substr(start, end - start);
        if (line.rfind("qt.qpa.", 0) == 0) {
            reason = line;
            break;
        }
        start = end + 1;
    }
    const std::string advice =
        "Check DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, run it under a virtual display "
        "(xvfb-run -a tq80ctl watch --plot ...), or with QT_QPA_PLATFORM=offscreen for a "
        "window nobody sees.";
    if (outcome.late) {
        return "the display did not answer within " + std::to_string(kPatienceMs / 1000) + " s. " +
               advice;
    }
    return "the window cannot be shown" + (reason.empty() ? "" : " (" + reason + ")") + ". " +
           advice;
}

// The chart module, once loaded.
struct PlotModule {
    Tq80ctlPlotApplication application = nullptr;
    Tq80ctlPlotView view = nullptr;
    std::string whyNot;

    void load() {
        // A window needs a display; Qt would abort without one.
        if (!nonEmpty("QT_QPA_PLATFORM") && !nonEmpty("DISPLAY") && !nonEmpty("WAYLAND_DISPLAY")) {
            whyNot = "there is no display (DISPLAY and WAYLAND_DISPLAY are not set). Run it in a "
                     "desktop session, under a virtual one (xvfb-run -a tq80ctl watch --plot "
                     "...), or with QT_QPA_PLATFORM=offscreen for a window nobody sees.";
            return;
        }
        const std::string path =
            tq80::ctl::sys::executableDirectory() + "/" TQ80CTL_PLOT_DIR "/" TQ80CTL_PLOT_MODULE;
        // Kept loaded to the end: the window's code lives there.
        std::string whyNotLoaded;
        void* handle = tq80::ctl::sys::loadModule(path, whyNotLoaded);
        if (handle == nullptr) {
            whyNot = "the chart module cannot be loaded: " + whyNotLoaded;
            return;
        }
        application = reinterpret_cast<Tq80ctlPlotApplication>(
            tq80::ctl::sys::moduleSymbol(handle, TQ80CTL_PLOT_APPLICATION));
        view = reinterpret_cast<Tq80ctlPlotView>(
            tq80::ctl::sys::moduleSymbol(handle, TQ80CTL_PLOT_VIEW));
        if (application == nullptr || view == nullptr) {
            whyNot = path + " is not tq80ctl's chart module";
            application = nullptr;
            view = nullptr;
            return;
        }
        whyNot = whyNoWindow(application);
        if (!whyNot.empty()) {
            application = nullptr;
            view = nullptr;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    tq80::ctl::sys::holdClosedStandardStreams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Qt sees only the program's name: our options are not its options.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    PlotModule plot;
    if (wantsPlot(args)) {
        plot.load();
    }
    std::unique_ptr<QCoreApplication> app(plot.application ? plot.application(&qtArgc, qtArgv)
                                                           : new QCoreApplication(qtArgc, qtArgv));

    tq80::ctl::sys::catchInterrupts();

    tq80::ctl::QtPorts ports;
    tq80::ctl::SteadyWaiter waiter;
    tq80::ctl::Environment env{ports, waiter};
    env.interrupted = [] { return tq80::ctl::sys::interrupted(); };
    env.input = &std::cin;
    env.openPlot = [&](const std::vector<int>& stations,
                       std::string& whyNot) -> std::unique_ptr<tq80::ctl::WatchView> {
        if (plot.view == nullptr) {
            whyNot = plot.whyNot;
            return nullptr;
        }
        // The window stays alive while watch waits for the next reading.
        waiter.idle = [] { QCoreApplication::processEvents(); };
        return std::unique_ptr<tq80::ctl::WatchView>(
            plot.view(stations.data(), static_cast<int>(stations.size())));
    };
    const int code = tq80::ctl::run(args, std::cout, std::cerr, env);
    std::cout.flush();
    return code;
}
