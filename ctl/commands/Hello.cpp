// hello: a greeting, without a port.

#include "ctl/commands/Commands.h"

#include "ctl/commands/Context.h"

namespace tq80::ctl {

std::string helloHelp() {
    return "  hello                       a greeting\n";
}

int runHello(CommandContext& ctx) {
    ctx.emit("hello\n");
    return kExitDone;
}

} // namespace tq80::ctl
