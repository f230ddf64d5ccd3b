// tq80ctl: a scriptable Modbus RTU master for the TQ80.

#include "ctl/CommandLine.h"
#include "ctl/Run.h"
#include "ctl/Waiter.h"
#include "ctl/plot/PlotModule.h"
#include "ctl/qt/QtPorts.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// Qt ends the process when the platform it is to use cannot start (a display
// that is named but does not answer, an unknown QT_QPA_PLATFORM): it aborts.
// So the window's application is first made in a child, which may die in our
// place; empty when it could be made, else what Qt said about it.
std::string whyNoWindow(Tq80ctlPlotApplication application) {
    constexpr int kPatienceMs = 10000;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Its abort is expected: no core file for it.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(pipeFds[1], STDERR_FILENO);
        int argc = 1;
        char name[] = "tq80ctl";
        char* argv[] = {name, nullptr};
        _exit(application(&argc, argv) != nullptr ? 0 : 1);
    }
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        return {};
    }
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    bool late = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left <= 0 || (poll(&p, 1, static_cast<int>(left)) == 0)) {
            late = true;
            kill(child, SIGKILL);
            break;
        }
        char buf[512];
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n > 0) {
            said.append(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 4096)));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!late && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    // Qt's first word on the platform says what is wrong.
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
    if (late) {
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
            return;
        }
        whyNot = whyNoWindow(application);
        if (!whyNot.empty()) {
            application = nullptr;
            view = nullptr;
        }
    }
};

// A standard descriptor closed by the caller (>&-) would be taken by the next
// file opened, an event descriptor of Qt's or the serial port itself, and
// readings meant for standard output would go there. Keep each one taken by
// /dev/null opened for reading only: a write to it fails as a write to a
// closed descriptor does, and is reported so.
void holdClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    holdClosedStandardDescriptors();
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
