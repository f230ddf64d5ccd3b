#pragma once

// Reading the ports module (ctl/qt/PortsModule.h), which lists the system's
// serial devices as Qt, and so the window, numbers them: for tq80ctl and for
// tq80d, which load it only when a port is chosen by its number.

#include "ctl/Result.h"

#include <string>
#include <vector>

namespace tq80::ctl {

// The texts that the module at path gives from its function `symbol`, each
// ended by '\0' in its answer; or why the module or the function cannot be had.
OrReason<std::vector<std::string>> portsModuleTexts(const std::string& path, const char* symbol);

} // namespace tq80::ctl
