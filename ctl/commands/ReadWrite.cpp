// read, write and restart: one request to each station asked, its reply printed.

#include "ctl/commands/Commands.h"

#include "ctl/commands/Context.h"
#include "ctl/output/Words.h"

namespace tq80::ctl {

int runDevice(CommandContext& ctx) {
    const auto opened = ctx.chosenLink();
    Link& link = *opened;
    if (const auto opening = ctx.openLink(link); !opening) {
        return opening.error();
    }
    const DeviceCommand& c = ctx.inv.command;
    const bool several = ctx.o.stations.size() > 1;
    int result = kExitDone;
    for (const int station : ctx.o.stations) {
        if (several && ctx.env.interrupted()) {
            ctx.err << kProgram << "interrupted before station " << station << '\n';
            return result == kExitDone ? kExitNoReply : result;
        }
        const ByteArray request = requestFor(c, static_cast<std::uint8_t>(station));
        Exchange e = link.transact(request, ctx.patience());
        if (e.outcome != Exchange::Outcome::Reply) {
            ctx.explain(e, link);
            if (c.quantity == Quantity::Restart) {
                noteRestartUnderWay(e, request, link);
            }
            const int code = ctx.reportFailure(e, station);
            if (e.outcome == Exchange::Outcome::PortFailure) {
                return code;
            }
            if (e.outcome == Exchange::Outcome::Interrupted) {
                return result == kExitDone ? code : result;
            }
            // The others are still asked; the first failure sets the status.
            result = result == kExitDone ? code : result;
            continue;
        }
        const int answered = e.reply[0];
        std::string text;
        if (c.write) {
            text = ctx.o.json ? writeJson(c, answered) : writeText(c, answered);
        } else {
            const Reading r = decodeReply(c, e.reply);
            text = ctx.o.json ? readingJson(r) : readingText(r);
        }
        ctx.emit(several && !ctx.o.json
                     ? prefixLines("station " + std::to_string(station) + ": ", text)
                     : text);
        if (ctx.output.failed()) {
            return kExitOutput;
        }
    }
    return result;
}

} // namespace tq80::ctl
