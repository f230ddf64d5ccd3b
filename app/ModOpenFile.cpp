/*
 * Passes its arguments straight through to the Shell interface and hands back the answer.
 */
#include "app/ModOpenFile.h"

namespace tq80 {

bool ShellOpen(Shell& shell, const std::string& document, const std::string& directory,
               std::int32_t showMode) {
    return shell.open(document, directory, showMode);
}

} // namespace tq80
