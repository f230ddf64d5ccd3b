#pragma once

// The exit statuses of tq80sim.

namespace tq80::sim {

enum ExitCode : int {
    kExitDone = 0, // stopped by a signal, or the help or version shown
    // The pseudo-terminal, link, listening socket or log cannot be set up, or
    // waiting on them failed while serving.
    kExitServeFailed = 1,
    kExitUsage = 2, // a bad option or value
};

} // namespace tq80::sim
