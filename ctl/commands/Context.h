#pragma once

// What every command of tq80ctl shares: the parsed line, the environment,
// standard output checked at every write, the frame trace, the link that
// --port, --device or --tcp names, and one way of saying what failed.
//
// Errors here: a command is a function of this context that returns its exit
// code (ExitCode in Run.h), having said on standard error (and in --json) why
// it failed. A step of a command that may end it returns OrExit<T>: the value
// to go on with, or the exit code, its failure already said. A step that only
// finds out why something cannot be done returns OrReason<T> and leaves the
// saying to its caller. No failure is thrown out of a command.

#include "ctl/Result.h"
#include "ctl/Run.h"
#include "ctl/cli/Invocation.h"
#include "ctl/link/Link.h"
#include "ctl/output/CheckedOutput.h"
#include "ctl/output/Format.h"
#include "ctl/output/Trace.h"

#include <memory>
#include <string>
#include <string_view>

namespace tq80::ctl {

inline constexpr const char* kProgram = "tq80ctl: ";

// The exit code of an exchange that ended this way.
int exitCodeOf(Exchange::Outcome o);

// A restart's echo that began and stopped short: the device took the
// request and may be restarting already, which "malformed" alone would hide.
void noteRestartUnderWay(Exchange& e, const ByteArray& request, const Link& link);

struct CommandContext {
    CommandContext(const Invocation& invocation, TextOut& out, TextOut& errors,
                   Environment& environment);

    const Invocation& inv;
    const Options& o;
    TextOut& err;
    Environment& env;
    CheckedOutput output;
    // The failure of output has been said already.
    bool outputReported = false;
    StreamTrafficLog traffic;

    bool emit(std::string_view text) { return output.write(text); }
    int outputFailed(const CheckedOutput& failed);
    std::string stamp(WallTime t) const { return isoTime(t, o.localTime); }
    TrafficLog* log() { return o.verbose ? &traffic : nullptr; }
    Patience patience() const { return {o.timeoutMs, o.retries, false}; }

    // Why a port or a gateway's connection failed, when the layer below knows.
    void explain(Exchange& e, const Link& link);
    // The library and port that --port or --device name.
    SerialLibrary& chosenPort(int& port);
    std::string portText(SerialLibrary& library, int port);
    std::string whyNotOpen(SerialLibrary& library, int port, Link::OpenResult r,
                           const LineSettings& line);
    // Why the link did not open: the port's or the gateway's reason.
    std::string whyNotOpen(const Link& link, Link::OpenResult r, const LineSettings& line);
    // The link that --port, --device or --tcp names, not yet open.
    std::unique_ptr<Link> chosenLink();
    // Opens the link at the line options (or those given), or says why not
    // and gives the exit code the command ends with.
    OrExit<> openLink(Link& link, const LineSettings* line = nullptr);
    // Says what failed, on standard error and in --json; its exit code.
    int reportFailure(const Exchange& e, int station);
    // Waits until untilMs; false when the user stopped the run first.
    bool pauseUntil(double untilMs, const WatchView* view);
    // Whatever the command ended with: a failure to write its output is
    // reported, and turns success into kExitOutput.
    int finish(int code);
};

} // namespace tq80::ctl
