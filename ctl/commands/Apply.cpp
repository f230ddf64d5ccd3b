// apply: the settings of a document written to a device and read back, in an order that never
// leaves it half moved.

#include "ctl/commands/Commands.h"

#include "ctl/cli/ValueParsers.h"
#include "ctl/commands/Context.h"
#include "ctl/output/Words.h"
#include "ctl/profile/Profile.h"
#include "device/Registers.h"
#include "modbus/MasterFrames.h"
#include "modbus/Mbap.h"
#include "serial/Global.h"
#include "serial/PathText.h"

namespace tq80::ctl {

namespace {

// How long apply --restart looks for the device at its new settings.
constexpr double kFindAfterRestartMs = 2000.0;

// The line a device with these codes listens at, as the serial port sets it.
LineSettings deviceLine(const LineSettings& before, const ProfileSettings& s) {
    // Starts from the line the command was given, so a setting the document leaves out keeps the
    // value the port is already using.
    LineSettings line = before;
    if (s.baud) {
        // A code the table doesn't know leaves the rate as it was instead of failing here.
        line.baud = lists::baudOfCode(*s.baud).value_or(line.baud);
    }
    if (s.parity) {
        line.parity = *s.parity;
    }
    if (s.stop) {
        // A port has no 1.5 stop bits for eight data bits; the device's 1.5
        // listens to 2 as a receiver listens to any longer stop.
        line.stopBits = *s.stop == 0 ? 1 : 2;
    }
    return line;
}

} // namespace

void applyWords(const GivenLine& given, Invocation& inv) {
    // The verb counts as a word, so exactly two words means "apply" and one file name, which is
    // then words[1].
    values::expectCount(given.words, 2, 2, "apply FILE");
    inv.apply.file = given.words[1];
    if (inv.apply.file.empty()) {
        throw UsageError{"apply needs a file name (or - for standard input)"};
    }
}

void applyOptions(const GivenLine& given, Invocation& inv) {
    inv.apply.dryRun = given.flags.contains("dry-run");
    inv.apply.restart = given.flags.contains("restart");
    inv.apply.force = given.flags.contains("force");
    // The restart code goes only into the restart request, so giving it without --restart would
    // silently do nothing; it is refused instead.
    if (given.values.contains("restart-code") && !inv.apply.restart) {
        throw UsageError{"--restart-code needs --restart"};
    }
}

bool applyNeedsPort(const Invocation& inv) {
    // A dry run returns before runApply chooses a link, so it can do without a port or gateway.
    return !inv.apply.dryRun;
}

std::string applyHelp() {
    return R"(  apply FILE [--dry-run] [--restart [--restart-code N]] [--force]
                              write the settings of a dump document (FILE, or - for
                              standard input) and read each back: offsets and sensor
                              first, then baud, stop, parity and station; --restart
                              restarts the device at the end and finds it at its new
                              settings; --dry-run prints the frames instead of sending
                              them. Keys left out are not written; a document with an
                              unknown key or a bad value is refused before anything
                              is sent
)";
}

// Works in three stages: builds the list of steps, sends each write followed by its read-back,
// then restarts the device and looks for it if asked. The first failure ends the run, with its
// exit code and a word on how many settings were already confirmed.
int runApply(CommandContext& ctx) {
    const ApplyOptions& a = ctx.inv.apply;
    const ParsedProfile parsed = readProfile(a.file, ctx.env.input, ctx.env.interrupted, a.force);
    if (!parsed) {
        ctx.err << kProgram << parsed.error().message << '\n';
        // A Ctrl-C while the document was being read ends with the interruption's exit code, so
        // that it isn't taken for a bad document.
        return parsed.error().interrupted ? ctx.env.interruptionExitCode() : kExitUsage;
    }
    const std::string name = a.file == "-" ? "standard input" : printablePath(a.file);
    const ProfileSettings& s = *parsed;
    // An empty document is accepted together with --restart: the list of steps stays empty and the
    // run goes straight on to the restart.
    if (s.empty() && !a.restart) {
        ctx.err << kProgram << name
                << ": holds no setting to write (offsets, sensor, baud, stop, parity, station); "
                   "nothing was sent\n";
        return kExitUsage;
    }

    // Offsets and sensor type first; the line settings last, so that a
    // failure on the way never leaves the device half moved to another line.
    struct Step {
        DeviceCommand write;
        DeviceCommand readBack;
    };
    // The order of the pushes below is the order of sending, and the index into this list doubles
    // as the count of settings already confirmed. Moving an entry changes both what a failure
    // leaves behind and what the messages say.
    std::vector<Step> steps;
    // A setting missing from the document adds no step, so its register is neither written nor
    // read.
    const auto setting = [&](Quantity q, const std::optional<std::uint16_t>& v) {
        if (v) {
            DeviceCommand w{true, q, 0, {*v}};
            steps.push_back({w, DeviceCommand{false, q, 0, {}}});
        }
    };
    if (s.offsets) {
        steps.push_back({DeviceCommand{true, Quantity::Offset, 0, *s.offsets},
                         DeviceCommand{false, Quantity::Offset, 0, {}}});
    }
    setting(Quantity::Sensor, s.sensor);
    setting(Quantity::Baud, s.baud);
    setting(Quantity::Stop, s.stop);
    setting(Quantity::Parity, s.parity);
    setting(Quantity::Station, s.station);
    const DeviceCommand restart{true, Quantity::Restart, 0, {ctx.o.restartCode}};
    // Each request up to and including the restart goes to this station, even after a new station
    // number has been written; the new one is used only in the search after the restart.
    const auto station = static_cast<std::uint8_t>(ctx.o.station());

    if (a.dryRun) {
        // In the framing the link would send, numbered as it would number them.
        const bool mbapFraming = ctx.o.gateway && ctx.o.gateway->framing == Framing::Mbap;
        // Incremented before use, so the first frame carries 1. With two settings and --restart
        // the writes are 1 and 3, the read-backs 2 and 4, and the restart 5.
        std::uint16_t transaction = 0;
        const auto frame = [&](const DeviceCommand& c, const std::string& what) {
            const ByteArray rtu = requestFor(c, station);
            const std::string hex =
                GetHEXString(mbapFraming ? mbap::fromRtu(++transaction, rtu).value_or(rtu) : rtu);
            ctx.emit(ctx.o.json ? jsonLine({{"frame", hex}, {"what", what}})
                                : hex + "  " + what + "\n");
        };
        for (const Step& st : steps) {
            std::string what = writeText(st.write, station);
            // Drops the newline that ends writeText's sentence, because frame adds its own after
            // the text.
            what.pop_back();
            frame(st.write, "write: " + what);
            frame(st.readBack, "read it back");
        }
        if (a.restart) {
            frame(restart, "restart the device");
        }
        return kExitDone;
    }

    // Whatever ends the run, what the device holds now is said; a second
    // Ctrl-C, which ends the program at once, leaves these words behind.
    struct Quiet {
        Environment& env;
        // Runs on every return below, so that words about this run don't outlive it.
        ~Quiet() { env.setLastWords(""); }
    } quiet{ctx.env};
    const auto doneText = [&](std::size_t done) {
        // The empty list is tested first, because there done == 0 and done == steps.size() hold at
        // once. With five steps, 0 gives "none of the 5 settings was written", 2 gives "the first
        // 2 of 5 settings were written and read back", and 5 gives "all 5 settings were written
        // and read back".
        return steps.empty() ? std::string("there was no setting to write")
               : done == 0 ? "none of the " + std::to_string(steps.size()) + " settings was written"
               : done == steps.size()
                   ? (done == 1 ? std::string("the setting was")
                                : "all " + std::to_string(done) + " settings were") +
                         " written and read back"
                   : "the first " + std::to_string(done) + " of " + std::to_string(steps.size()) +
                         " settings were written and read back";
    };
    const auto underWay = [&](std::size_t done, const std::string& what) {
        // Has to be called before the action it describes: a second Ctrl-C leaves no time to
        // update the words afterwards.
        ctx.env.setLastWords(kProgram + std::string("stopped at once: ") + doneText(done) + "; " +
                             what + "\n");
    };
    underWay(0, "nothing was sent");
    // Stops before the next write; the one in progress has been read back.
    const auto stopped = [&](std::size_t done, const std::string& notDone) {
        const std::string message = "interrupted: " + doneText(done) + "; " + notDone;
        ctx.err << kProgram << message << '\n';
        if (ctx.o.json) {
            ctx.emit(
                jsonLine({{"error", "interrupted"}, {"station", station}, {"message", message}}));
        }
        return ctx.env.interruptionExitCode();
    };
    const auto notSent = [&](std::size_t done) {
        // Needs done below steps.size(); callers test for the last step first. With five steps and
        // two done it says "the other 3 were not sent".
        const std::size_t left = steps.size() - done;
        return (left == 1 ? std::string("the other one was")
                          : "the other " + std::to_string(left) + " were") +
               " not sent" + (a.restart ? ", and the device was not restarted" : "");
    };

    // Owns the link until runApply returns; the reference below and the gateway pointer taken
    // later are valid only as long as this is.
    const auto opened = ctx.chosenLink();
    Link& link = *opened;
    if (const auto opening = ctx.openLink(link); !opening) {
        return opening.error();
    }
    const auto failed = [&](Exchange& e, std::size_t done) {
        // Comes before the report, because it may add the port's or gateway's reason to e.problem.
        ctx.explain(e, link);
        const int code = ctx.reportFailure(e, station);
        if (done > 0) {
            ctx.err << kProgram << "the first " << done << " of " << steps.size()
                    << " settings were written and read back before this\n";
        }
        return code;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        // Tested between steps only, so an interruption never separates a write from its
        // read-back.
        if (ctx.env.interrupted()) {
            return stopped(i, i == 0 ? "nothing was sent" : notSent(i));
        }
        std::string writing = writeText(st.write, station);
        writing.pop_back();
        // From here until the reply arrives nobody can tell whether the device took the value, so
        // the last words say "may have".
        underWay(i, "\"" + writing + "\" was being written, and may have reached the device");
        // A stop asked for now comes after the read-back.
        const Waiter::Hold whole(ctx.env.waiter);
        Exchange e = link.transact(requestFor(st.write, station), ctx.patience());
        if (e.outcome != Exchange::Outcome::Reply) {
            // Passes i, not i + 1: the setting in progress isn't counted as confirmed, even when
            // it was the read-back that failed.
            return failed(e, i);
        }
        underWay(i, "\"" + writing + "\" was written, and was being read back");
        Exchange back = link.transact(requestFor(st.readBack, station), ctx.patience());
        if (back.outcome != Exchange::Outcome::Reply) {
            return failed(back, i);
        }
        const Reading r = decodeReply(st.readBack, back.reply);
        std::vector<std::uint16_t> got;
        for (const ChannelValue& v : r.channels) {
            // The cast turns tenths back into the register's 16-bit word, so that they compare
            // with what was sent: -15 becomes 65521. A channel without a value counts as 0.
            got.push_back(static_cast<std::uint16_t>(v.tenths.value_or(0)));
        }
        // A reading without channels carries its value in the single word, which makes a list of
        // one to match the one value written.
        if (r.channels.empty()) {
            got = {r.word};
        }
        // Compares whole lists, so a different number of values is a mismatch as well as a
        // different value.
        if (got != st.write.values) {
            // A copy of the write holding the values read, so that both halves of the message are
            // worded by the same function.
            DeviceCommand seen = st.write;
            seen.values = got;
            std::string wrote = writeText(st.write, station);
            std::string holds = writeText(seen, station);
            wrote.pop_back();
            holds.pop_back();
            ctx.err << kProgram << "station " << int{station}
                    << " did not keep what was written: " << wrote
                    << ", but it reads back as: " << holds << '\n';
            if (i > 0) {
                ctx.err << kProgram << doneText(i) << " before this\n";
            }
            if (ctx.o.json) {
                ctx.emit(jsonLine({{"error", "read back"},
                                   {"station", station},
                                   {"message", wrote + ", but it reads back as: " + holds}}));
            }
            // Ends the run at the first mismatch: later steps, line settings among them, are not
            // sent, and neither is the restart.
            return kExitDeviceError;
        }
        if (ctx.o.json) {
            // The first byte of the reply is the station that answered.
            Json line = writeObject(st.write, e.reply[0]);
            line["read_back"] = true;
            ctx.emit(jsonLine(line));
        } else {
            std::string line = writeText(st.write, e.reply[0]);
            line.pop_back();
            ctx.emit(line + " (read back)\n");
        }
        underWay(i + 1, i + 1 == steps.size() ? "nothing else was to be sent" : notSent(i + 1));
        // Once the results can't be written, nothing more is sent to the device; standard error
        // still tells how far the run got.
        if (ctx.output.failed()) {
            ctx.outputFailed(ctx.output);
            // Keeps finish from reporting the same output failure a second time.
            ctx.outputReported = true;
            ctx.err << kProgram << doneText(i + 1) << "; "
                    << (i + 1 < steps.size() ? notSent(i + 1)
                        : a.restart          ? "the device was not restarted"
                                             : "nothing else was to be sent")
                    << '\n';
            return kExitOutput;
        }
    }
    if (!a.restart) {
        return kExitDone;
    }
    // Catches an interruption that came during the last step, or before the restart when there
    // were no steps.
    if (ctx.env.interrupted()) {
        return stopped(steps.size(), "the device was not restarted");
    }
    underWay(steps.size(), "the restart was being sent, and may have reached the device");
    const ByteArray restartRequest = requestFor(restart, station);
    // The lambda limits the hold to this one exchange; held any longer, it would also cover the
    // search below, which the user must be able to stop.
    Exchange e = [&] {
        const Waiter::Hold whole(ctx.env.waiter);
        return link.transact(restartRequest, ctx.patience());
    }();
    if (e.outcome != Exchange::Outcome::Reply) {
        // Must come before failed, which prints the problem text this may lengthen.
        noteRestartUnderWay(e, restartRequest, link);
        return failed(e, steps.size());
    }
    ctx.emit(ctx.o.json ? writeJson(restart, e.reply[0]) : writeText(restart, e.reply[0]));
    underWay(steps.size(),
             "the device was restarted, and was being looked for at its new settings");
    // Where the device listens now: found there, the job is done.
    const LineSettings now = deviceLine(ctx.o.line, s);
    // Falls back to the old station when the document gives no new one.
    const auto newStation = static_cast<std::uint8_t>(s.station.value_or(station));
    const Gateway* gateway = link.gateway();
    // A negative code means the serial library has no such rate. The settings are written and the
    // restart is answered by then, so the run still counts as done; only the search is skipped.
    if (!gateway && Global::BaudToCode(now.baud) < 0) {
        ctx.err << kProgram << "the device now runs at " << now.baud
                << " bit/s, which no serial port here can be set to\n";
        return kExitDone;
    }
    // A gateway keeps its own line: it is connected to again, and finds the
    // device only where its line settings still match the device's.
    if (const auto opening = ctx.openLink(link, gateway ? nullptr : &now); !opening) {
        return opening.error();
    }
    // The time starts after the link has been opened again, so a slow opening doesn't shorten the
    // search.
    const double until = ctx.env.waiter.nowMs() + kFindAfterRestartMs;
    Exchange found;
    // Asks at least once, whatever the clock says. Timeouts, exceptions and malformed replies are
    // tried again until the deadline, since the device may still be starting.
    do {
        found = link.transact(master::readRequest(newStation, device::reg::kStation, 1),
                              ctx.patience());
        // A failed port or connection ends the search at once, as asking again over it can't find
        // the device.
        if (found.outcome == Exchange::Outcome::PortFailure) {
            return failed(found, steps.size());
        }
        if (found.outcome != Exchange::Outcome::Reply) {
            // Waits 100 ms or up to the deadline, whichever is sooner. The result can be ignored
            // because the loop's condition tests for the interruption itself.
            ctx.pauseUntil(std::min(until, ctx.env.waiter.nowMs() + 100.0), nullptr);
        }
    } while (found.outcome != Exchange::Outcome::Reply && ctx.env.waiter.nowMs() < until &&
             !ctx.env.interrupted());
    const std::string where =
        "station " + std::to_string(newStation) +
        (gateway ? " behind the gateway at " + gateway->address() : " at " + lineText(now));
    // The reply is tested first, so a device that did answer is reported as found even if Ctrl-C
    // arrived meanwhile.
    if (found.outcome != Exchange::Outcome::Reply && ctx.env.interrupted()) {
        return stopped(steps.size(),
                       "the device was restarted, and was not looked for as " + where);
    }
    if (found.outcome != Exchange::Outcome::Reply) {
        ctx.err << kProgram << "after the restart, no answer from " << where << " within "
                << durationText(kFindAfterRestartMs) << '\n';
        // A document that changed only the station leaves the device's line alone, so this advice
        // would mislead there.
        if (gateway && (s.baud || s.stop || s.parity)) {
            ctx.err << kProgram << "the device's line is now " << lineText(now)
                    << ": set the gateway's line to match\n";
        }
        if (ctx.o.json) {
            ctx.emit(jsonLine({{"error", "timeout"},
                               {"station", newStation},
                               {"message", "after the restart, no answer from " + where}}));
        }
        return kExitNoReply;
    }
    // The line settings are left out here: the answer came over the gateway's own line, which this
    // program doesn't set.
    if (gateway) {
        ctx.emit(ctx.o.json ? jsonLine({{"station", newStation},
                                        {"answers", true},
                                        {"gateway", gateway->address()}})
                            : "the device answers as " + where + "\n");
        return kExitDone;
    }
    ctx.emit(ctx.o.json ? jsonLine({{"station", newStation},
                                    {"answers", true},
                                    {"baud", now.baud},
                                    {"parity", parityWord(now.parity)},
                                    {"stop", now.stopBits}})
                        : "the device answers as " + where + "\n");
    return kExitDone;
}

} // namespace tq80::ctl
