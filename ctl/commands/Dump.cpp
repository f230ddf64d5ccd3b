// dump: every setting and value of a device as one document.

#include "ctl/commands/Commands.h"

#include "ctl/commands/Context.h"
#include "ctl/profile/Profile.h"

namespace tq80::ctl {

std::string dumpHelp() {
    return "  dump                        every setting and value of the device as one JSON "
           "document\n";
}

// Fills a Profile one request at a time and emits it only after the last read. The first failed
// read ends the command with its exit code, so the output is either the whole document or nothing.
int runDump(CommandContext& ctx) {
    const auto opened = ctx.chosenLink();
    Link& link = *opened;
    if (const auto opening = ctx.openLink(link); !opening) {
        return opening.error();
    }
    const int station = ctx.o.station();
    // Each quantity read as the window reads it, one request apiece: what
    // the device answers singly is known to work.
    const auto read = [&](Quantity q, int channel) -> OrExit<Reading> {
        // The command is kept for both steps, as decodeReply needs the one the request was made
        // from. Its write flag stays false, so nothing in a dump changes the device.
        DeviceCommand c;
        c.quantity = q;
        c.channel = channel;
        Exchange e =
            link.transact(requestFor(c, static_cast<std::uint8_t>(station)), ctx.patience());
        // An exception from the device is not a Reply either, so it ends the dump like silence
        // does. The failure is reported here, once; the callers below only pass the exit code on.
        if (e.outcome != Exchange::Outcome::Reply) {
            ctx.explain(e, link);
            return OrExit<Reading>::failure(ctx.reportFailure(e, station));
        }
        return decodeReply(c, e.reply);
    };
    // The list below holds pointers into p, so p has to exist before it and stay in place while
    // the loop fills it.
    Profile p;
    for (const auto& [q, into] :
         std::vector<std::pair<Quantity, std::uint16_t*>>{{Quantity::Station, &p.station},
                                                          {Quantity::Baud, &p.baudCode},
                                                          {Quantity::Stop, &p.stopCode},
                                                          {Quantity::Parity, &p.parityCode},
                                                          {Quantity::Sensor, &p.sensorCode},
                                                          {Quantity::Id, &p.id}}) {
        // For these quantities the channel is ignored and one register is read. The profile takes
        // the raw word, so baud, stop, parity and sensor are stored as codes, not as rates or
        // names.
        const auto r = read(q, 0);
        if (!r) {
            return r.error();
        }
        *into = r->word;
    }
    // Channel 0 asks for all eight offsets in one request, and decodeReply numbers them from 1.
    const auto offsets = read(Quantity::Offset, 0);
    if (!offsets) {
        return offsets.error();
    }
    p.offsets = offsets->channels;
    const auto moduleTemp = read(Quantity::ModuleTemp, 0);
    if (!moduleTemp) {
        return moduleTemp.error();
    }
    // The value is empty in two cases: the reply held no register, or the register held the sensor
    // error value, for which decodeReply clears the tenths.
    p.moduleTemp =
        moduleTemp->channels.empty() ? std::nullopt : moduleTemp->channels.front().tenths;
    const auto temperatures = read(Quantity::Temperature, 0);
    if (!temperatures) {
        return temperatures.error();
    }
    p.temperatures = temperatures->channels;
    ctx.emit(profileJson(p));
    return kExitDone;
}

} // namespace tq80::ctl
