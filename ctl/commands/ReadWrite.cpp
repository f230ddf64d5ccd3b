// read, write and restart: one request to each station asked, its reply printed.

#include "ctl/commands/Commands.h"

#include "ctl/cli/CommandLine.h"
#include "ctl/cli/OptionTable.h"
#include "ctl/cli/ValueParsers.h"
#include "ctl/commands/Context.h"
#include "ctl/output/Words.h"
#include "serial/Global.h"

#include <climits>
#include <map>

namespace tq80::ctl {

namespace {

using Failure = UsageError;
using namespace values;

// Here w[0] is the command word itself, w[1] the quantity and w[2] an optional channel. A wrong
// word throws UsageError while the line is being parsed, before runDevice opens a port.
DeviceCommand readCommand(const std::vector<std::string>& w) {
    if (w.size() < 2) {
        throw Failure{"read what? temp, offset, sensor, baud, stop, parity, station, id or "
                      "module-temp"};
    }
    DeviceCommand c;
    const std::string& what = w[1];
    if (what == "temp" || what == "offset") {
        expectCount(w, 2, 3, "read " + what + " [CH|all]");
        c.quantity = what == "temp" ? Quantity::Temperature : Quantity::Offset;
        // A missing channel and "all" both give 0, which requestFor turns into a read of all eight
        // registers.
        c.channel = w.size() == 3 && w[2] != "all" ? channelOf(w[2]) : 0;
        return c;
    }
    // These take no channel, so exactly two words are allowed. Restart is left out because it can
    // only be written; a new readable quantity needs an entry here and in both messages that list
    // the allowed words.
    static const std::map<std::string, Quantity, std::less<>> kSingle = {
        {"sensor", Quantity::Sensor},
        {"baud", Quantity::Baud},
        {"stop", Quantity::Stop},
        {"parity", Quantity::Parity},
        {"station", Quantity::Station},
        {"id", Quantity::Id},
        {"module-temp", Quantity::ModuleTemp}};
    const auto it = kSingle.find(what);
    if (it == kSingle.end()) {
        throw Failure{"cannot read '" + cli::shownValue(what) +
                      "': allowed temp, offset, sensor, baud, stop, parity, station, id, "
                      "module-temp"};
    }
    expectCount(w, 2, 2, "read " + what);
    c.quantity = it->second;
    return c;
}

// Builds the command with its values already in register form, so that requestFor can send them
// unchanged. The force flag matters to baud alone.
DeviceCommand writeCommand(const std::vector<std::string>& w, bool force) {
    if (w.size() < 2) {
        throw Failure{"write what? offset, offsets, sensor, baud, stop, parity or station"};
    }
    DeviceCommand c;
    c.write = true;
    const std::string& what = w[1];
    if (what == "offset") {
        expectCount(w, 4, 4, "write offset CH VALUE");
        c.quantity = Quantity::Offset;
        c.channel = channelOf(w[2]);
        c.values = {offsetTenths(w[3])};
        return c;
    }
    if (what == "offsets") {
        // The two leading words plus one value per channel; w.size() is at least 2 here, so the
        // subtraction in the message cannot wrap.
        if (w.size() != 2 + device::kChannels) {
            throw Failure{"write offsets needs eight values, one per channel (got " +
                          std::to_string(w.size() - 2) + ")"};
        }
        c.quantity = Quantity::Offset;
        // Channel stays 0, so the write starts at channel 1's register, and the order of the words
        // becomes the order of the registers.
        for (std::size_t i = 2; i < w.size(); ++i) {
            c.values.push_back(offsetTenths(w[i]));
        }
        return c;
    }
    if (what == "sensor") {
        expectCount(w, 3, 3, "write sensor PT100|PT1000");
        c.quantity = Quantity::Sensor;
        c.values = {listCode("sensor", w[2], lists::kSensor)};
        return c;
    }
    if (what == "baud") {
        expectCount(w, 3, 3, "write baud RATE");
        c.quantity = Quantity::Baud;
        const auto v = integer(w[2]);
        // The range is checked before the cast to 32 bits; otherwise 4294976896, which is 2^32 +
        // 9600, could narrow to 9600 and pass as a valid rate.
        const auto code = v && *v > 0 && *v <= INT32_MAX
                              ? lists::baudCode(static_cast<std::int32_t>(*v))
                              : std::nullopt;
        if (!code) {
            throw Failure{"rate " + cli::shownValue(w[2]) +
                          " is not one the device can run at: allowed " +
                          joinRates(lists::writableRates())};
        }
        // v holds a number here, since code could not have a value without it. A negative result
        // means that no serial port here has the rate. This test comes after the device's own
        // list, so --force lifts only this limit and never writes a rate the device lacks.
        if (Global::BaudToCode(static_cast<std::int32_t>(*v)) < 0 && !force) {
            throw Failure{"rate " + cli::shownValue(w[2]) +
                          " is one the device can run at, but no serial port here can be set "
                          "to it (allowed " +
                          joinRates(portRates()) +
                          "): after the restart neither tq80ctl nor the window could reach the "
                          "device again. Give --force to write it all the same"};
        }
        c.values = {*code};
        return c;
    }
    if (what == "stop") {
        expectCount(w, 3, 3, "write stop 1.0|1.5|2.0");
        c.quantity = Quantity::Stop;
        c.values = {stopCode(w[2])};
        return c;
    }
    if (what == "parity") {
        expectCount(w, 3, 3, "write parity none|odd|even");
        c.quantity = Quantity::Parity;
        // The position in kParity is the code on the wire, so "even" gives 2; reordering that list
        // would change what is written.
        c.values = {listCode("parity", w[2], lists::kParity)};
        return c;
    }
    if (what == "station") {
        expectCount(w, 3, 3, "write station N");
        c.quantity = Quantity::Station;
        c.values = {
            static_cast<std::uint16_t>(integerIn("station", w[2], kMinStation, kMaxStation))};
        return c;
    }
    throw Failure{"cannot write '" + cli::shownValue(what) +
                  "': allowed offset, offsets, sensor, baud, stop, parity, station"};
}

// The rates a write may set that no serial port here can be set to.
std::vector<std::int32_t> unreachableRates() {
    std::vector<std::int32_t> out;
    for (std::int32_t rate : lists::writableRates()) {
        if (Global::BaudToCode(rate) < 0) {
            out.push_back(rate);
        }
    }
    return out;
}

} // namespace

void readWords(const GivenLine& given, Invocation& inv) {
    inv.command = readCommand(given.words);
}

void writeWords(const GivenLine& given, Invocation& inv) {
    inv.command = writeCommand(given.words, given.flags.contains("force"));
}

// Sets everything but the value, which restartOptions fills in from the options. Both have to run
// before requestFor: with values left empty it would build a multiple write of no registers.
void restartWords(const GivenLine& given, Invocation& inv) {
    expectCount(given.words, 1, 1, "restart");
    inv.command.write = true;
    inv.command.quantity = Quantity::Restart;
}

// One value, so the restart goes out as a single-register write.
void restartOptions(const GivenLine&, Invocation& inv) {
    inv.command.values = {inv.options.restartCode};
}

std::string readHelp() {
    return R"(  read temp [CH|all]          temperature of channel CH ()" + channelsAllowed() +
           R"() or of all eight
  read offset [CH|all]        calibration offset of channel CH or of all eight
  read sensor | baud | stop | parity | station | id | module-temp
)";
}

std::string writeHelp() {
    // The rates are worked out when the help is asked for, by the same test writeCommand applies,
    // so the text and the refusal name the same rates.
    const std::vector<std::int32_t> unreachable = unreachableRates();
    // A rate only --force writes.
    const std::string forced = unreachable.empty() ? "" : " (" + joined(unreachable, ", ") + ")";
    return R"(  write offset CH VALUE       offset of one channel, )" + offsetsAllowed() + R"(
  write offsets V1 ... V8     offsets of all eight channels at once
  write sensor )" +
           joined(lists::kSensor, "|") + R"(
  write baud RATE [--force]   )" +
           joined(lists::writableRates(), " ") + R"(; a rate
                              no serial port here can be set to)" +
           forced + R"( only with --force
  write stop )" +
           joined(lists::kStop, "|") + R"(
  write parity )" +
           joined(lists::kParity, "|") + R"(
  write station N             )" +
           rangeText(device::kStations) + R"(
  (the device takes baud, stop, parity and station at its next restart)
)";
}

std::string restartHelp() {
    return "  restart [--restart-code N]  restart the module (the code defaults to the "
           "firmware's)\n";
}

// Sends the one command to each station in turn over a single opened link and prints each reply as
// it comes. A station that fails does not stop the rest, but a port failure, an interruption or
// failed output does. The status is that of the first failure, except where the port or the output
// fails.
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
        // Checked between stations only when there are several; with one station, an interruption
        // shows up as the outcome of the exchange.
        if (several && ctx.env.interrupted()) {
            ctx.err << kProgram << "interrupted before station " << station << '\n';
            // An earlier failure keeps its status: if station 1 failed and the interruption comes
            // before station 2, station 1's code is returned. Otherwise the stations not asked
            // count as no reply.
            return result == kExitDone ? kExitNoReply : result;
        }
        const ByteArray request = requestFor(c, static_cast<std::uint8_t>(station));
        Exchange e = link.transact(request, ctx.patience());
        if (e.outcome != Exchange::Outcome::Reply) {
            ctx.explain(e, link);
            // Only a restart takes this step, and it comes before reportFailure so that the report
            // works on e as this leaves it.
            if (c.quantity == Quantity::Restart) {
                noteRestartUnderWay(e, request, link);
            }
            const int code = ctx.reportFailure(e, station);
            // All stations share this port, so asking the rest would be pointless. This code is
            // returned even when an earlier station failed in another way.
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
        // The station byte of the reply itself, which the printed text uses; the prefix below
        // names the station that was asked.
        const int answered = e.reply[0];
        std::string text;
        // A write's reply carries no reading to show, so the text is made from the command that
        // was sent.
        if (c.write) {
            text = ctx.o.json ? writeJson(c, answered) : writeText(c, answered);
        } else {
            const Reading r = decodeReply(c, e.reply);
            text = ctx.o.json ? readingJson(r) : readingText(r);
        }
        // JSON output is left without the prefix, which would make its lines unreadable to a
        // parser.
        ctx.emit(several && !ctx.o.json
                     ? prefixLines("station " + std::to_string(station) + ": ", text)
                     : text);
        // Stops before the next station is asked, so a write or restart does not go on to further
        // stations when its results can no longer be shown. This status replaces any earlier
        // failure's.
        if (ctx.output.failed()) {
            return kExitOutput;
        }
    }
    return result;
}

} // namespace tq80::ctl
