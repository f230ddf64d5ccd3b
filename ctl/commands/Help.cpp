// help and --version: what tq80ctl is and takes, without a port.

#include "ctl/commands/Commands.h"

#include "ctl/cli/CommandLine.h"
#include "ctl/commands/Context.h"

namespace tq80::ctl {

std::string helpHelp() {
    return "  help                        this text (also --help, -h)\n";
}

int runHelp(CommandContext& ctx) {
    ctx.emit(usageText());
    return kExitDone;
}

int runVersion(CommandContext& ctx) {
    ctx.emit("tq80ctl " TQ80_VERSION "\n");
    return kExitDone;
}

} // namespace tq80::ctl
