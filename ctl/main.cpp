// tq80ctl: a scriptable Modbus RTU master for the TQ80.

#include "ctl/CommandLine.h"
#include "ctl/Run.h"
#include "ctl/Waiter.h"
#include "ctl/plot/PlotModule.h"
#include "ctl/qt/QtPorts.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

// The first Ctrl-C ends watch and scan after the exchange under way; a second
// one ends the program at once.
extern "C" void onInterrupt(int) {
    if (gInterrupted) {
        _exit(130);
    }
    gInterrupted = 1;
}

bool nonEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

bool wantsPlot(const std::vector<std::string>& args) {
    const auto parsed = tq80::ctl::parseCommandLine(args);
    return parsed.invocation && parsed.invocation->action == tq80::ctl::Action::Watch &&
           parsed.invocation->watch.plot;
}

std::string executableDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return ".";
    }
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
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
            executableDirectory() + "/" TQ80CTL_PLOT_DIR "/" TQ80CTL_PLOT_MODULE;
        // Kept loaded to the end: the window's code lives there.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            whyNot = std::string("the chart module cannot be loaded: ") + dlerror();
            return;
        }
        application =
            reinterpret_cast<Tq80ctlPlotApplication>(dlsym(handle, TQ80CTL_PLOT_APPLICATION));
        view = reinterpret_cast<Tq80ctlPlotView>(dlsym(handle, TQ80CTL_PLOT_VIEW));
        if (application == nullptr || view == nullptr) {
            whyNot = path + " is not tq80ctl's chart module";
            application = nullptr;
            view = nullptr;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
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

    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    tq80::ctl::QtPorts ports;
    tq80::ctl::SteadyWaiter waiter;
    tq80::ctl::Environment env{ports, waiter};
    env.interrupted = [] { return gInterrupted != 0; };
    env.openPlot = [&](std::string& whyNot) -> std::unique_ptr<tq80::ctl::WatchView> {
        if (plot.view == nullptr) {
            whyNot = plot.whyNot;
            return nullptr;
        }
        // The window stays alive while watch waits for the next reading.
        waiter.idle = [] { QCoreApplication::processEvents(); };
        return std::unique_ptr<tq80::ctl::WatchView>(plot.view());
    };
    const int code = tq80::ctl::run(args, std::cout, std::cerr, env);
    std::cout.flush();
    return code;
}
