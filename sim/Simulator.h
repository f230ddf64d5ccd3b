#pragma once

// tq80sim once its command line is read: the devices, the faults, the stop
// signals and the log, then the pseudo-terminal or the gateway.

#include "sim/SimOptions.h"

namespace tq80::sim {

// The exit statuses of tq80sim: 0 after a stop signal.
constexpr int kExitRuntime = 1; // the line, link, socket or log cannot be set up
constexpr int kExitUsage = 2;   // a bad option or value

// Serves as the options say until SIGINT, SIGTERM or SIGHUP; the exit status.
// The first line on standard output says where: the pseudo-terminal's path,
// or the gateway's address.
int serve(const SimOptions& options);

} // namespace tq80::sim
