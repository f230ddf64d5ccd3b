#pragma once

// tq80ctl as a function: arguments in, text out, an exit code back. Everything
// it reaches of the outside world comes in through the Environment, so that
// tests drive it in virtual time. run() parses the line and hands it to its
// command's row of the command table.

#include "ctl/Result.h"
#include "ctl/commands/WatchView.h"
#include "ctl/link/SerialPorts.h"
#include "ctl/link/Socket.h"
#include "ctl/link/Waiter.h"
#include "ctl/output/TextOut.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tq80::ctl {

enum ExitCode : int {
    kExitDone = 0,
    kExitDeviceError = 1, // an exception reply or a malformed reply
    kExitUsage = 2,
    kExitNoReply = 3,
    kExitPort = 4,   // the port cannot be opened, or failed while in use
    kExitOutput = 5, // standard output or the CSV file could not be written
};

struct Environment {
    SerialPorts& ports;
    Waiter& waiter;
    // The connection to a gateway for --tcp; nullptr where this build has none.
    Socket* socket = nullptr;
    std::function<WallTime()> wallClock = [] { return std::chrono::system_clock::now(); };
    // The chart for watch --plot of these stations, or why there is none
    // (no display).
    std::function<OrReason<std::unique_ptr<WatchView>>(const std::vector<int>& stations)> openPlot =
        nullptr;
    // Standard input, for apply -.
    std::FILE* input = nullptr;
    // True once the user asked to stop (Ctrl-C, SIGTERM): watch and scan end cleanly.
    std::function<bool()> interrupted = [] { return false; };
    // The exit code of that request: 130 for Ctrl-C, 143 for SIGTERM.
    std::function<int()> interruptionExitCode = [] { return 130; };
    // What is said should a second Ctrl-C end the program before the command
    // can say it; empty says nothing.
    std::function<void(const std::string& text)> setLastWords = [](const std::string&) {};
    // The watch log, opened for appending (or emptied first); nullptr: the
    // file itself.
    std::function<std::unique_ptr<std::ostream>(const std::string& path, bool overwrite)> openLog =
        nullptr;
};

int run(const std::vector<std::string>& args, TextOut& out, TextOut& err, Environment& env);
// The same onto streams, flushed at every write.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        Environment& env);

} // namespace tq80::ctl
