#pragma once

#include "platform/Shell.h"

#include <cstdint>
#include <string>

namespace tq80 {

// Asks the system shell to open a document or web address with its default
// action; directory may be empty, showMode 4 shows the opened window without
// activating it. Gives what the shell said; the splash does not look at it,
// since a link that will not open is no reason to disturb the start.
bool ShellOpen(Shell& shell, const std::string& document, const std::string& directory,
               std::int32_t showMode);

} // namespace tq80
