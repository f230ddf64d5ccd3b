// tq80ctl: a scriptable Modbus RTU master for the TQ80. It starts without Qt;
// the chart and the system's list of serial ports are modules loaded when
// they are needed.

#include "ctl/CommandTable.h"
#include "ctl/Run.h"
#include "ctl/System.h"
#include "ctl/cli/CommandLine.h"
#include "ctl/link/Waiter.h"
#include "ctl/plot/PlotModule.h"
#include "ctl/posix/FdOut.h"
#include "ctl/posix/PortsModuleTexts.h"
#include "ctl/posix/PosixPorts.h"
#include "ctl/posix/PosixSocket.h"
#include "ctl/qt/PortsModule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

bool nonEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// run() reads the line again; the first reading is paid only by a line that
// can ask for the chart at all. The command line takes no option by a part of
// its name, so a line without the word cannot ask for it.
bool wantsPlot(const std::vector<std::string>& args) {
    const bool mayAsk = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a.find("plot") != std::string::npos;
    });
    if (!mayAsk) {
        return false;
    }
    const auto parsed = tq80::ctl::parseCommandLine(args);
    return parsed && parsed->row->verb == "watch" && parsed->watch.plot;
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

// Where tq80ctl's modules are, in the build tree as where it is installed.
std::string moduleDirectory() {
    return tq80::ctl::sys::executableDirectory() + "/" TQ80CTL_PLOT_DIR "/";
}

// The texts one of the port module's functions gives; what cannot be had
// goes to standard error with what to do instead, and gives nothing.
std::vector<std::string> fromPortsModule(const char* symbol, const char* instead) {
    const std::string path = moduleDirectory() + TQ80CTL_PORTS_MODULE;
    auto texts = tq80::ctl::portsModuleTexts(path, symbol);
    if (!texts) {
        tq80::ctl::FdOut err(2);
        err << "tq80ctl: cannot list the system's serial ports (" << texts.error() << ")" << instead
            << "\n";
        return {};
    }
    return std::move(*texts);
}

// The system's serial ports as the window numbers them, from the module that
// asks Qt; loaded only when a port is chosen by number without TQ80_PORTS.
std::vector<std::string> systemPorts() {
    return fromPortsModule(TQ80CTL_SYSTEM_PORTS,
                           "; name them in TQ80_PORTS, or give --device PATH");
}

// What the system knows of its serial ports' adapters, from the same module;
// loaded only when the ports are listed.
std::vector<tq80::ctl::PortInfo> portAdapters() {
    const std::vector<std::string> texts =
        fromPortsModule(TQ80CTL_PORT_ADAPTERS, "; the list says nothing of the adapters");
    std::vector<tq80::ctl::PortInfo> adapters;
    for (std::size_t i = 0; i + 4 <= texts.size(); i += 4) {
        tq80::ctl::PortInfo a;
        a.path = texts[i];
        a.description = texts[i + 1];
        a.manufacturer = texts[i + 2];
        a.serialNumber = texts[i + 3];
        adapters.push_back(std::move(a));
    }
    return adapters;
}

// The chart module, once loaded.
struct PlotModule {
    Tq80ctlPlotApplication application = nullptr;
    Tq80ctlPlotRelease release = nullptr;
    Tq80ctlPlotEvents events = nullptr;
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
        const std::string path = moduleDirectory() + TQ80CTL_PLOT_MODULE;
        // Kept loaded to the end: the window's code lives there.
        const auto loaded = tq80::ctl::sys::loadModule(path);
        if (!loaded) {
            whyNot = "the chart module cannot be loaded: " + loaded.error();
            return;
        }
        void* const handle = *loaded;
        application = reinterpret_cast<Tq80ctlPlotApplication>(
            tq80::ctl::sys::moduleSymbol(handle, TQ80CTL_PLOT_APPLICATION));
        release = reinterpret_cast<Tq80ctlPlotRelease>(
            tq80::ctl::sys::moduleSymbol(handle, TQ80CTL_PLOT_RELEASE));
        events = reinterpret_cast<Tq80ctlPlotEvents>(
            tq80::ctl::sys::moduleSymbol(handle, TQ80CTL_PLOT_EVENTS));
        view = reinterpret_cast<Tq80ctlPlotView>(
            tq80::ctl::sys::moduleSymbol(handle, TQ80CTL_PLOT_VIEW));
        if (application == nullptr || release == nullptr || events == nullptr || view == nullptr) {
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
    // Only the chart needs Qt; everything else starts without it.
    void* app = plot.application ? plot.application(&qtArgc, qtArgv) : nullptr;

    tq80::ctl::sys::catchInterrupts();
    tq80::ctl::sys::reportBrokenPipes();

    tq80::ctl::PosixPorts ports(systemPorts, portAdapters);
    tq80::ctl::SteadyWaiter waiter;
    waiter.interruption = [] { return tq80::ctl::sys::interrupted(); };
    tq80::ctl::PosixSocket socket;
    tq80::ctl::Environment env{ports, waiter};
    env.socket = &socket;
    env.interrupted = [] { return tq80::ctl::sys::interrupted(); };
    env.interruptionExitCode = [] { return tq80::ctl::sys::interruptionExitCode(); };
    env.setLastWords = [](const std::string& text) { tq80::ctl::sys::setLastWords(text); };
    env.input = stdin;
    env.openPlot = [&](const std::vector<int>& stations)
        -> tq80::ctl::OrReason<std::unique_ptr<tq80::ctl::WatchView>> {
        if (plot.view == nullptr) {
            return tq80::ctl::OrReason<std::unique_ptr<tq80::ctl::WatchView>>::failure(plot.whyNot);
        }
        // The window stays alive while watch waits for the next reading.
        waiter.idle = plot.events;
        return std::unique_ptr<tq80::ctl::WatchView>(
            plot.view(stations.data(), static_cast<int>(stations.size())));
    };
    // The descriptors themselves, not std::cout: a stream would build the
    // iostreams' locale, the larger part of a short run's start-up.
    tq80::ctl::FdOut out(1);
    tq80::ctl::FdOut err(2);
    const int code = tq80::ctl::run(args, out, err, env);
    if (app) {
        waiter.idle = nullptr;
        plot.release(app);
    }
    return code;
}
