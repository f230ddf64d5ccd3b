/*
 * Carries a command from its options to a link, and from a failure to an exit code. chosenLink
 * builds a link to a gateway or a serial port, and openLink opens it with the settings given or
 * those of the command line. When an exchange fails, explain first adds the lower layer's reason
 * to it, then reportFailure prints it and gives the code from exitCodeOf. Output goes through one
 * checked stream, whose failure finish turns into an exit code when the command ends.
 */
#include "ctl/commands/Context.h"

#include "ctl/output/Words.h"
#include "modbus/Mbap.h"

#include <algorithm>

namespace tq80::ctl {

int exitCodeOf(Exchange::Outcome o) {
    switch (o) {
    case Exchange::Outcome::Reply:
        return kExitDone;
    case Exchange::Outcome::Exception:
    case Exchange::Outcome::Malformed:
        return kExitDeviceError;
    case Exchange::Outcome::Timeout:
    case Exchange::Outcome::Interrupted:
        return kExitNoReply;
    case Exchange::Outcome::PortFailure:
        return kExitPort;
    }
    // Reached only by a value outside the enumeration; the switch has no default.
    return kExitDeviceError;
}

void noteRestartUnderWay(Exchange& e, const ByteArray& request, const Link& link) {
    if (e.outcome != Exchange::Outcome::Malformed) {
        return;
    }
    const Gateway* gateway = link.gateway();
    // The unit identifier ends the MBAP header and begins the RTU frame.
    const std::size_t header =
        gateway && gateway->framing == Framing::Mbap ? mbap::kHeaderLength - 1 : 0;
    // Asks for at least the station and function code, since a shorter piece would match the
    // request too easily.
    if (e.reply.size() < header + 2) {
        return;
    }
    const ByteArray echo(e.reply.begin() + static_cast<long>(header), e.reply.end());
    // The echo must be strictly shorter than the request and equal to its beginning: the first 5
    // bytes of an 8-byte request pass, while 8 bytes with one changed do not.
    if (echo.size() < request.size() && std::equal(echo.begin(), echo.end(), request.begin())) {
        e.problem += "; the device took the restart and may be restarting: ask it again "
                     "in a few seconds";
    }
}

// Replies to a broadcast that left together: the shape of a reply to the
// probe (its function code, or the same with the exception bit, and the

CommandContext::CommandContext(const Invocation& invocation, TextOut& out, TextOut& errors,
                               Environment& environment)
    : inv(invocation)
    , o(invocation.options)
    , err(errors)
    , env(environment)
    , output(out, "standard output")
    , traffic(errors, environment.wallClock, invocation.options.localTime) {}

int CommandContext::outputFailed(const CheckedOutput& failed) {
    err << kProgram << failed.failure() << '\n';
    return kExitOutput;
}

void CommandContext::explain(Exchange& e, const Link& link) {
    if (e.outcome != Exchange::Outcome::PortFailure) {
        return;
    }
    // A gateway link is asked itself; library() and port() are used only for a serial link.
    const std::string why = link.gateway() ? link.gatewayFailure()
                                           : env.ports.openFailure(*link.library(), link.port());
    if (!why.empty()) {
        e.problem += ": " + why;
    }
}

SerialLibrary& CommandContext::chosenPort(int& port) {
    if (o.device) {
        return env.ports.forDevice(*o.device, port);
    }
    // Without a device name the port number must be set, as it is read here unchecked.
    port = *o.port;
    return env.ports.numbered();
}

std::string CommandContext::portText(SerialLibrary& library, int port) {
    const std::string name = env.ports.deviceName(library, port);
    return "port " + std::to_string(port) + (name.empty() ? "" : " (" + name + ")");
}

std::string CommandContext::whyNotOpen(SerialLibrary& library, int port, Link::OpenResult r,
                                       const LineSettings& line) {
    const std::string why = env.ports.openFailure(library, port);
    if (r == Link::OpenResult::SettingsRefused) {
        const std::string head = portText(library, port) + " refused " + lineText(line);
        return why.empty() ? head : head + ": " + why;
    }
    // The library's reason names the device already.
    return why.empty() ? "cannot open " + portText(library, port)
                       : "port " + std::to_string(port) + ": " + why;
}

std::string CommandContext::whyNotOpen(const Link& link, Link::OpenResult r,
                                       const LineSettings& line) {
    return link.gateway() ? "cannot connect to the gateway at " + link.gateway()->address() + ": " +
                                link.gatewayFailure()
                          : whyNotOpen(*link.library(), link.port(), r, line);
}

std::unique_ptr<Link> CommandContext::chosenLink() {
    if (o.gateway) {
        // The link refers to the socket, waiter and traffic log held by this context and its
        // environment, so it must not be used after they are gone.
        return std::make_unique<Link>(*env.socket, *o.gateway, env.waiter, log());
    }
    int port = 0;
    SerialLibrary& library = chosenPort(port);
    return std::make_unique<Link>(library, port, env.waiter, log());
}

OrExit<> CommandContext::openLink(Link& link, const LineSettings* line) {
    const LineSettings& settings = line ? *line : o.line;
    const Link::OpenResult r = link.open(settings);
    if (r == Link::OpenResult::Opened) {
        return Done{};
    }
    const std::string why = whyNotOpen(link, r, settings);
    err << kProgram << why << '\n';
    if (o.json) {
        emit(jsonLine({{"error", "port"}, {"message", why}}));
    }
    // The failure has been printed by now, so callers just return this code.
    return OrExit<>::failure(kExitPort);
}

int CommandContext::reportFailure(const Exchange& e, int station) {
    err << kProgram << failureText(e, station, o.timeoutMs) << '\n';
    if (o.json) {
        emit(failureJson(e, station, o.timeoutMs));
    }
    return exitCodeOf(e.outcome);
}

bool CommandContext::pauseUntil(double untilMs, const WatchView* view) {
    for (;;) {
        // Looked at before the clock, so a stop wins even when the time is already up.
        if (env.interrupted() || (view && !view->isOpen())) {
            return false;
        }
        const double now = env.waiter.nowMs();
        if (now >= untilMs) {
            return true;
        }
        // Sleeps at most 50 ms at a time, so that a stop or a closed view is noticed soon: a wait
        // of 120 ms takes slices of about 50, 50 and 20.
        env.waiter.sleepUntil(std::min(untilMs, now + 50.0));
    }
}

int CommandContext::finish(int code) {
    if (!output.failed()) {
        return code;
    }
    if (!outputReported) {
        outputFailed(output);
    }
    // A command that had already failed keeps its own code; only success is replaced.
    return code == kExitDone ? kExitOutput : code;
}

} // namespace tq80::ctl
