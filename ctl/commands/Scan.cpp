// scan: every station of a range asked for its address.

#include "ctl/commands/Commands.h"

#include "ctl/cli/ValueParsers.h"
#include "ctl/commands/Context.h"
#include "ctl/output/Words.h"
#include "device/Registers.h"
#include "modbus/MasterFrames.h"

namespace tq80::ctl {

// An option that is not given leaves the default already in inv.scan, so --from alone is still
// checked against the default --to. The order test therefore has to come after both values are
// stored.
void scanOptions(const GivenLine& given, Invocation& inv) {
    using values::integerIn;
    const auto& values = given.values;
    if (auto it = values.find("from"); it != values.end()) {
        inv.scan.from = static_cast<int>(integerIn("--from", it->second, 1, kMaxStation));
    }
    if (auto it = values.find("to"); it != values.end()) {
        inv.scan.to = static_cast<int>(integerIn("--to", it->second, 1, kMaxStation));
    }
    if (inv.scan.from > inv.scan.to) {
        throw UsageError{"--from " + std::to_string(inv.scan.from) + " is above --to " +
                         std::to_string(inv.scan.to) + ": allowed " + std::to_string(kMinStation) +
                         " <= from <= to <= " + std::to_string(kMaxStation)};
    }
}

// The range is read from a default-constructed ScanOptions, so the help follows the defaults
// whenever they change.
std::string scanHelp() {
    const ScanOptions scan;
    return R"(  scan [--from N --to M]      ask every station from N to M (default )" +
           std::to_string(scan.from) + " to " + std::to_string(scan.to) + R"(); the
                              last line lists those that answered, as --station
                              takes them
)";
}

// Asks each station in ascending order for one register, kStation, and collects those that answer
// in any well-formed way. Leaving the loop by break still prints the closing list of what was
// found so far; a port or output failure returns at once without it.
int runScan(CommandContext& ctx) {
    const auto opened = ctx.chosenLink();
    Link& link = *opened;
    if (const auto opening = ctx.openLink(link); !opening) {
        return opening.error();
    }
    std::vector<int> answered;
    int malformed = 0;
    for (int station = ctx.inv.scan.from; station <= ctx.inv.scan.to; ++station) {
        if (ctx.env.interrupted()) {
            break;
        }
        const auto st = static_cast<std::uint8_t>(station);
        Exchange e =
            link.transact(master::readRequest(st, device::reg::kStation, 1), ctx.patience());
        const std::string number = std::to_string(station);
        switch (e.outcome) {
        case Exchange::Outcome::Reply: {
            answered.push_back(station);
            const auto regs = master::replyRegisters(e.reply);
            // The guard keeps front() from being called on an empty list; the address then shows
            // as 0, and only in JSON.
            const int address = regs.empty() ? 0 : regs.front();
            ctx.emit(ctx.o.json ? jsonLine({{"station", station}, {"address", address}})
                                : "station " + number + " answers\n");
            break;
        }
        case Exchange::Outcome::Exception:
            // An exception also proves that a device is present at this address, so the station
            // counts as answered.
            answered.push_back(station);
            ctx.emit(ctx.o.json ? jsonLine({{"station", station},
                                            {"exception", e.exceptionCode},
                                            {"name", master::exceptionName(e.exceptionCode)}})
                                : "station " + number + " answers with exception " +
                                      GetHEXString({e.exceptionCode}) + " (" +
                                      master::exceptionName(e.exceptionCode) + ")\n");
            break;
        case Exchange::Outcome::Malformed:
            // A malformed reply does not put the station on the list; the count matters only for
            // the exit code when no station answered.
            ++malformed;
            ctx.err << kProgram << failureText(e, station, ctx.o.timeoutMs) << '\n';
            break;
        // Silence is the normal result for an unused address, so nothing is printed. Over a
        // gateway, Link also turns exceptions 0x0A and 0x0B into Timeout, so such a station is not
        // listed.
        case Exchange::Outcome::Timeout:
        case Exchange::Outcome::Interrupted:
            break;
        case Exchange::Outcome::PortFailure:
            ctx.explain(e, link);
            return ctx.reportFailure(e, station);
        }
        // The break inside the switch leaves only the switch; this one leaves the loop.
        if (e.outcome == Exchange::Outcome::Interrupted) {
            break;
        }
        if (ctx.output.failed()) {
            return kExitOutput;
        }
    }
    // The last line is what --station takes: scan's findings feed watch.
    const std::string list = stationsText(answered);
    const std::size_t n = answered.size();
    ctx.emit(ctx.o.json ? jsonLine({{"answered", n}, {"stations", list}})
                        : std::to_string(n) + (n == 1 ? " station" : " stations") + " answered" +
                              (n > 0 ? ": " + list : std::string()) + "\n");
    // One answer outweighs any number of malformed replies: with one station answering and two
    // malformed, the result is kExitDone.
    if (n > 0) {
        return kExitDone;
    }
    if (malformed > 0) {
        return kExitDeviceError;
    }
    ctx.err << kProgram << "no station from " << ctx.inv.scan.from << " to " << ctx.inv.scan.to
            << " answered within " << static_cast<long long>(ctx.o.timeoutMs) << " ms\n";
    return kExitNoReply;
}

} // namespace tq80::ctl
