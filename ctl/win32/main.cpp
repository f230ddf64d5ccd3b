// tq80ctl for Windows: the same commands on the Win32 serial library and on
// Winsock for gateways. This build has no Qt, hence no chart.

#include "ctl/Run.h"
#include "ctl/System.h"
#include "ctl/link/Waiter.h"
#include "ctl/win32/Win32Ports.h"
#include "ctl/win32/Win32Socket.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    tq80::ctl::sys::holdClosedStandardStreams();
    // argv[0], the program's own name, is left out, so run sees the arguments alone.
    const std::vector<std::string> args(argv + 1, argv + argc);
    tq80::ctl::sys::useUtf8Console();
    tq80::ctl::sys::useFineSleeps();
    tq80::ctl::sys::catchInterrupts();

    // ports, waiter and socket are declared before env, so they are still alive when it is
    // destroyed; env.socket is a plain pointer to the local.
    tq80::ctl::Win32Ports ports;
    tq80::ctl::SteadyWaiter waiter;
    // The waiter gets a hook of its own besides env.interrupted; both ask sys::interrupted(), so a
    // wait and the command see the same state.
    waiter.interruption = [] { return tq80::ctl::sys::interrupted(); };
    tq80::ctl::Win32Socket socket;
    tq80::ctl::Environment env{ports, waiter};
    env.socket = &socket;
    env.interrupted = [] { return tq80::ctl::sys::interrupted(); };
    env.interruptionExitCode = [] { return tq80::ctl::sys::interruptionExitCode(); };
    env.setLastWords = [](const std::string& text) { tq80::ctl::sys::setLastWords(text); };
    env.input = stdin;
    env.openPlot =
        [](const std::vector<int>&) -> tq80::ctl::OrReason<std::unique_ptr<tq80::ctl::WatchView>> {
        return tq80::ctl::OrReason<std::unique_ptr<tq80::ctl::WatchView>>::failure(
            "this Windows build of tq80ctl has no chart (it is built without Qt). Leave "
            "out --plot, or log the readings with --csv FILE and chart them elsewhere.");
    };
    const int code = tq80::ctl::run(args, std::cout, std::cerr, env);
    // std::cerr is flushed after each output by default, std::cout is not.
    std::cout.flush();
    return code;
}
