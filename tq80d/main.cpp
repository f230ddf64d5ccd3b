// tq80d: polls a plant's TQ80 buses around the clock and serves their
// readings to Prometheus and a status page.

#include "ctl/System.h"
#include "ctl/posix/PortsModuleTexts.h"
#include "ctl/qt/PortsModule.h"
#include "tq80d/Daemon.h"

#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: tq80d CONFIG             poll the plant that CONFIG describes, until SIGTERM\n"
    "       tq80d --check-config CONFIG   check CONFIG and exit: 0 when it is good, 2 when not\n"
    "       tq80d --version | --help\n"
    "\n"
    "CONFIG is a YAML file (see tq80d.yaml(5)); SIGHUP reads it again.\n";

// The system's serial ports as tq80ctl and the window number them, for a bus
// given by its port number while TQ80_PORTS is not set. Qt lists them, in a
// module loaded only then, so that the service otherwise runs without Qt.
std::vector<std::string> systemPorts(tq80::daemon::Log& log) {
    const std::string path =
        tq80::ctl::sys::executableDirectory() + "/" TQ80CTL_PLOT_DIR "/" TQ80CTL_PORTS_MODULE;
    auto texts = tq80::ctl::portsModuleTexts(path, TQ80CTL_SYSTEM_PORTS);
    if (!texts) {
        log.line("cannot list the system's serial ports (" + texts.error() +
                 "); name them in TQ80_PORTS, or give each bus its serial: path");
        return {};
    }
    return std::move(*texts);
}

} // namespace

int main(int argc, char** argv) {
    using namespace tq80::daemon;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "tq80d " TQ80_VERSION "\n";
        return 0;
    }
    const SystemConfigEnvironment environment;
    if (args.size() == 2 && args[0] == "--check-config") {
        return checkConfig(args[1], std::cout, std::cerr, environment);
    }
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::cerr << kUsage;
        return 2;
    }

    // A scrape whose client has gone is that client's loss, not the end of
    // the service.
    signal(SIGPIPE, SIG_IGN);
    Daemon::blockSignals();
    Log log(std::cerr);
    Daemon daemon(args[0], environment, log, [&log] { return systemPorts(log); });
    if (const int failed = daemon.start(); failed != 0) {
        return failed;
    }
    daemon.waitForSignals();
    return 0;
}
