// detect: every port at every rate, with the window's probe, until a device answers.

#include "ctl/commands/Commands.h"

#include "ctl/cli/CommandLine.h"
#include "ctl/cli/ValueParsers.h"
#include "ctl/commands/Context.h"
#include "ctl/output/Words.h"
#include "device/Detection.h"
#include "modbus/MasterFrames.h"
#include "modbus/RtuFraming.h"

#include <algorithm>

namespace tq80::ctl {

namespace {

// What to do when there is no port to probe: on Windows a driver names
// them, elsewhere TQ80_PORTS can.
#if defined(_WIN32)
constexpr const char* kNoPortToProbe =
    "there is no serial port to probe: the system lists no COM port. Plug the adapter in "
    "(Device Manager lists its port under Ports (COM & LPT)), or give --port N";
#else
constexpr const char* kNoPortToProbe =
    "there is no serial port to probe: the system lists none. Name them with TQ80_PORTS "
    "(TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1), or give --device PATH";
#endif
// TQ80_PORTS, where it is set, stands for the system's list, also when empty.
constexpr const char* kNoPortNamed =
    "there is no serial port to probe: TQ80_PORTS is set but names no port. Name the ports "
    "in it by their paths (TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1), unset it to probe the "
    "ports the system lists, or give --device PATH";

// length that follows from it), with the bytes of several devices ANDed,
// so that the CRC fails. The TQ80 answers the probe with an exception, as
// registers 0 to 4 are not in its map. Noise at a wrong rate almost never
// has that shape.
bool collided(const ByteArray& probe, const ByteArray& reply) {
    const rtu::ReplyLength shape = rtu::expectedReplyLength(probe, reply);
    return shape.kind == rtu::ReplyLength::Kind::Known && reply.size() == shape.length;
}

} // namespace

void detectOptions(const GivenLine& given, Invocation& inv) {
    const auto& values = given.values;
    const Options& o = inv.options;
    if (auto it = values.find("ports"); it != values.end()) {
        if (o.port || o.device) {
            throw UsageError{"give either --ports or --port/--device to detect, not both"};
        }
        inv.detect.ports = values::portList(it->second);
    }
    if (auto it = values.find("rates"); it != values.end()) {
        inv.detect.rates = values::rateList(it->second);
    }
    inv.detect.allLineSettings = given.flags.contains("all-line-settings");
}

std::string detectHelp() {
    const std::vector<std::int32_t> detectRates = device::defaultDetectRates(portRates());
    // The rates detect leaves out of its range.
    std::vector<std::int32_t> skipped;
    for (std::int32_t rate : lists::writableRates()) {
        if (rate > detectRates.front() && rate < detectRates.back() &&
            std::find(detectRates.begin(), detectRates.end(), rate) == detectRates.end()) {
            skipped.push_back(rate);
        }
    }
    const std::string detectRange = std::to_string(detectRates.front()) + " to " +
                                    std::to_string(detectRates.back()) +
                                    (skipped.empty() ? "" : " but " + joined(skipped, ", "));
    return R"(  detect [--ports LIST] [--rates LIST] [--all-line-settings]
                              probe every port there is (or --port/--device, or the
                              ports 1,3,5-8) at every rate the device can be set to a
                              port here can be set to as well
                              ()" +
           detectRange + R"(), or the rates given, with the
                              window's probe; --all-line-settings also tries parity
                              even and odd and 2 stop bits (not over --tcp: a gateway
                              has no ports or rates to try; use scan)
)";
}

int runDetect(CommandContext& ctx) {
    std::vector<int> ports = ctx.inv.detect.ports;
    SerialLibrary* library = nullptr;
    if (ctx.o.device || ctx.o.port) {
        int port = 0;
        library = &ctx.chosenPort(port);
        ports = {port};
    } else {
        library = &ctx.env.ports.numbered();
        if (ports.empty()) {
            // Only the ports there are: a number without a device cannot answer.
            for (const PortInfo& p : ctx.env.ports.list()) {
                if (!p.path.empty()) {
                    ports.push_back(p.number);
                }
            }
            if (ports.empty()) {
                ctx.err << kProgram
                        << (ctx.env.ports.numberedByEnvironment() ? kNoPortNamed : kNoPortToProbe)
                        << '\n';
                return kExitPort;
            }
        }
    }
    const std::vector<std::int32_t> rates = ctx.inv.detect.rates.empty()
                                                ? device::defaultDetectRates(portRates())
                                                : ctx.inv.detect.rates;
    // The line's format first as the options give it; with --all-line-settings
    // then the others, even parity first, as the Modbus serial line guide
    // makes it the default.
    std::vector<std::pair<int, int>> formats = {{ctx.o.line.parity, ctx.o.line.stopBits}};
    if (ctx.inv.detect.allLineSettings) {
        for (const int stop : {1, 2}) {
            for (const int parity : {0, 2, 1}) {
                if (std::find(formats.begin(), formats.end(), std::pair{parity, stop}) ==
                    formats.end()) {
                    formats.emplace_back(parity, stop);
                }
            }
        }
    }
    // The window's probe: a broadcast read of five registers from 0.
    const ByteArray probe = device::detectionProbe();

    std::vector<std::string> unopened;
    std::vector<int> scanned;
    for (int port : ports) {
        Link link(*library, port, ctx.env.waiter, ctx.log());
        bool opened = false;
        bool gaveUp = false;
        for (const auto& format : formats) {
            // Named, not bound: clang 14 cannot capture a structured binding.
            const int parity = format.first;
            const int stopBits = format.second;
            for (std::int32_t rate : rates) {
                if (ctx.env.interrupted()) {
                    ctx.err << kProgram << "detect was interrupted before a device answered\n";
                    return kExitNoReply;
                }
                const LineSettings line{rate, parity, stopBits};
                const Link::OpenResult r = link.open(line);
                if (r == Link::OpenResult::OpenFailed) {
                    // As the window does: a port that will not open is not tried
                    // at its other rates.
                    if (!opened) {
                        unopened.push_back(ctx.whyNotOpen(*library, port, r, line));
                        if (ctx.log()) {
                            ctx.log()->event(unopened.back());
                        }
                    }
                    gaveUp = true;
                    break;
                }
                if (r == Link::OpenResult::SettingsRefused) {
                    // Unlike the window, a rate the adapter cannot do does not
                    // hide the rates it can.
                    if (ctx.log()) {
                        ctx.log()->event(ctx.whyNotOpen(*library, port, r, line));
                    }
                    continue;
                }
                if (!opened) {
                    opened = true;
                    scanned.push_back(port);
                }
                if (ctx.log()) {
                    ctx.log()->event("probe " + ctx.portText(*library, port) + " at " +
                                     lineText(line));
                }
                // Four and a half times the probe's own time on the wire.
                const double waitMs = std::max(device::kMinReplyWaitMs,
                                               device::detectionReplyWaitMs(probe.size(), rate));
                const Exchange e = link.transact(probe, {waitMs, 0, true});
                // Noise takes that shape by chance once in a few hundred
                // probes; a collision takes it every time.
                const bool garbled = e.outcome == Exchange::Outcome::Malformed &&
                                     collided(probe, e.reply) &&
                                     collided(probe, link.transact(probe, {waitMs, 0, true}).reply);
                link.close();
                // Something answers at this line: one station, or (none) the
                // garbled answer of several at once.
                // Bindings copied: clang 14 cannot capture them.
                const auto reportFound =
                    [&, parity = parity, stopBits = stopBits](std::optional<std::uint8_t> station) {
                        if (ctx.o.json) {
                            Json found = {{"port", port},
                                          {"device", ctx.env.ports.deviceName(*library, port)},
                                          {"baud", rate},
                                          {"parity", parityWord(line.parity)},
                                          {"stop", line.stopBits}};
                            if (station) {
                                found["station"] = *station;
                            } else {
                                found["station"] = nullptr;
                                found["garbled"] = true;
                            }
                            ctx.emit(jsonLine(found));
                        } else {
                            ctx.emit(
                                ctx.portText(*library, port) + " at " +
                                (ctx.inv.detect.allLineSettings ? lineText(line)
                                                                : std::to_string(rate) + " bit/s") +
                                (station ? ": station " + std::to_string(*station) + " answered\n"
                                         : std::string(": a garbled answer in the shape of one, as "
                                                       "when several stations answer at once; scan "
                                                       "finds which\n")));
                        }
                        return kExitDone;
                    };
                if (e.outcome == Exchange::Outcome::Reply ||
                    e.outcome == Exchange::Outcome::Exception) {
                    return reportFound(e.reply[0]);
                }
                if (garbled) {
                    // The probe is a broadcast: on a line of several devices
                    // they all answer at once. Something listens at this rate.
                    return reportFound(std::nullopt);
                }
                if (ctx.log() && e.outcome == Exchange::Outcome::Malformed) {
                    ctx.log()->event("not an answer: " + e.problem);
                }
            }
            if (gaveUp) {
                break;
            }
        }
        if (!opened && !gaveUp) {
            unopened.push_back(ctx.portText(*library, port) +
                               " could not be set to any of the rates");
        }
    }
    for (const std::string& why : unopened) {
        ctx.err << kProgram << why << '\n';
    }
    if (scanned.empty()) {
        ctx.err << kProgram
                << (unopened.size() == 1 ? "the port could not be opened\n"
                                         : "none of the ports could be opened\n");
        return kExitPort;
    }
    std::string where;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        where += (i == 0                    ? ""
                  : i + 1 == scanned.size() ? " and "
                                            : ", ") +
                 ctx.portText(*library, scanned[i]);
    }
    const std::string at =
        rates.size() == 1 ? std::to_string(rates.front())
                          : std::to_string(*std::min_element(rates.begin(), rates.end())) + " to " +
                                std::to_string(*std::max_element(rates.begin(), rates.end()));
    ctx.err << kProgram << "no device answered the probe at " << at << " bit/s"
            << (ctx.inv.detect.allLineSettings
                    ? " with any parity and 1 or 2 stop bits"
                    : ", parity " + parityWord(ctx.o.line.parity) + ", " +
                          std::to_string(ctx.o.line.stopBits) + " stop bit" +
                          (ctx.o.line.stopBits > 1 ? "s" : ""))
            << ", on " << where << '\n';
    return kExitNoReply;
}

} // namespace tq80::ctl
