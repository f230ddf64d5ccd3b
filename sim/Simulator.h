#pragma once

// tq80sim once its command line is read: the devices, the faults, the stop
// signals and the log, then the pseudo-terminal or the gateway.

#include "sim/ExitCode.h"
#include "sim/SimOptions.h"

namespace tq80::sim {

// Serves as the options say until SIGINT, SIGTERM or SIGHUP; the exit status.
// The first line on standard output says where: the pseudo-terminal's path,
// or the gateway's address.
ExitCode serve(const SimOptions& options);

} // namespace tq80::sim
