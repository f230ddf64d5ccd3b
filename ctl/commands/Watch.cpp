// watch: all eight temperatures of each station, round after round, as text, JSON, CSV or a chart.

#include "ctl/commands/Commands.h"

#include "ctl/cli/ValueParsers.h"
#include "ctl/commands/Context.h"
#include "ctl/output/StreamOut.h"
#include "ctl/output/WatchLog.h"
#include "ctl/output/Words.h"
#include "modbus/ExactRounding.h"
#include "serial/PathText.h"
#include "serial/SerialLibraryBase.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

namespace tq80::ctl {

namespace {

// watch opens a failed port again this often.
constexpr double kReopenEveryMs = 1000.0;

// Totals of one run, printed by summary. A reading is one station's reply, not one round: two
// stations over five rounds give up to 10. The map is ordered, so the kinds of failure come out
// alphabetically.
struct Tally {
    long long readings = 0;
    std::map<std::string, long long> failures; // by failureKind
    double lostMs = 0;                         // without the port
};

// The short name of a failure, for the watch summary.
std::string failureKind(Exchange::Outcome o) {
    switch (o) {
    case Exchange::Outcome::Exception:
        return "exception";
    case Exchange::Outcome::Malformed:
        return "malformed";
    case Exchange::Outcome::Timeout:
        return "no reply";
    case Exchange::Outcome::PortFailure:
        return "port lost";
    case Exchange::Outcome::Interrupted:
        return "interrupted";
    // Listed without a text of its own so that the switch names every outcome; runWatch counts
    // only failures, so "ok" never becomes a key of the tally.
    case Exchange::Outcome::Reply:
        break;
    }
    return "ok";
}

// Closes the failed port (or connection) and opens it again every second
// until it opens, or the user stops the run (false). Adds the time
// without it to lostMs.
bool reopen(CommandContext& ctx, Link& link, const WatchView* view, double& lostMs) {
    const double lostAt = ctx.env.waiter.nowMs();
    link.close();
    bool back = false;
    while (!back) {
        // The pause comes before the try, so the first attempt is made a second after the loss. It
        // is counted from the end of the previous attempt: if opening takes 3000 ms to fail,
        // attempts start 4 s apart.
        if (!ctx.pauseUntil(ctx.env.waiter.nowMs() + kReopenEveryMs, view)) {
            break;
        }
        const Link::OpenResult r = link.open(ctx.o.line);
        back = r == Link::OpenResult::Opened;
        // Each vain attempt goes to the traffic log only, if there is one; standard error gets one
        // line at the loss and one at the return.
        if (!back && ctx.log()) {
            ctx.log()->event((link.gateway() ? "still no gateway: " : "still no port: ") +
                             ctx.whyNotOpen(link, r, ctx.o.line));
        }
    }
    // Added on both ways out of the loop, so an outage during which the user stops the run is in
    // the summary too.
    lostMs += ctx.env.waiter.nowMs() - lostAt;
    return back;
}

// Builds the list of kinds first, as the total has to be printed before it. With failures of 1
// "malformed" and 2 "no reply" the text reads "3 failures (1 malformed, 2 no reply)".
void summary(CommandContext& ctx, const Tally& t, double ranMs) {
    long long failed = 0;
    std::string kinds;
    for (const auto& [kind, n] : t.failures) {
        failed += n;
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    }
    ctx.err << kProgram << "stopped after " << durationText(ranMs) << ": " << t.readings
            << (t.readings == 1 ? " reading, " : " readings, ")
            << (failed == 0 ? std::string("no failures")
                            : std::to_string(failed) +
                                  (failed == 1 ? " failure (" : " failures (") + kinds + ")");
    if (t.lostMs > 0) {
        ctx.err << ", " << durationText(t.lostMs) << " without the "
                << (ctx.o.gateway ? "gateway" : "port");
    }
    ctx.err << '\n';
}

} // namespace

// Checks each option, then the combinations. inv.options must already be filled in, because the
// test of --csv - against --json reads it.
void watchOptions(const GivenLine& given, Invocation& inv) {
    using values::integerIn;
    const auto& values = given.values;
    const auto& flags = given.flags;
    if (auto it = values.find("interval"); it != values.end()) {
        inv.watch.intervalMs = static_cast<double>(
            integerIn("--interval", it->second, 0, 86'400'000, "0 to 86400000 (milliseconds)"));
    }
    if (auto it = values.find("count"); it != values.end()) {
        inv.watch.count = integerIn("--count", it->second, 0, 1'000'000'000'000LL,
                                    "0 (until interrupted) to 1000000000000");
    }
    if (auto it = values.find("csv"); it != values.end()) {
        // An empty name has to be refused here: from now on an empty inv.watch.csv means that no
        // CSV was asked for.
        if (it->second.empty()) {
            throw UsageError{"--csv needs a file name (or - for standard output)"};
        }
        inv.watch.csv = it->second;
    }
    inv.watch.plot = flags.contains("plot");
    inv.watch.overwrite = flags.contains("overwrite");
    if (inv.watch.overwrite && inv.watch.csv.empty()) {
        throw UsageError{"--overwrite needs --csv FILE"};
    }
    if (inv.watch.csv == "-") {
        if (inv.options.json) {
            throw UsageError{"--csv - and --json both write to standard output: give one"};
        }
        if (inv.watch.overwrite) {
            throw UsageError{"--overwrite replaces a file; --csv - writes to standard output"};
        }
    }
}

std::string watchHelp() {
    // What differs between the builds: the chart.
#if defined(_WIN32)
    constexpr const char* plotHelp = "--plot: this build has no chart";
#else
    constexpr const char* plotHelp = "--plot shows a live chart";
#endif
    // The default is shown from a fresh WatchOptions. The cast drops the decimals that
    // std::to_string gives a double, so 5000 does not appear as 5000.000000.
    const WatchOptions watch;
    return R"(  watch [--interval MS] [--count N] [--csv FILE [--overwrite]] [--plot]
                              read all eight temperatures of each station every MS
                              (default )" +
           std::to_string(static_cast<long long>(watch.intervalMs)) +
           R"() ms, N times (default: until Ctrl-C or
                              SIGTERM, then a summary on standard error); CSV rows with
                              an ISO 8601 time stamp and the station, added to the end
                              of FILE (--overwrite replaces it; - is standard output)
                              and flushed one by one; a port or gateway that fails is
                              opened again every second; )" +
           plotHelp + "\n";
}

// Prepares the chart, the CSV target, the link and the CSV file in that order, so that a refusal
// comes before anything later is touched. Then it asks every station once a round and sends each
// result to the text or JSON output, the CSV and the chart. Failures of a station or the port do
// not end the run; a stop by the user, a failed output or the end of --count does.
int runWatch(CommandContext& ctx) {
    const WatchOptions& w = ctx.inv.watch;
    const bool csvOut = w.csv == "-";
    std::unique_ptr<WatchView> view;
    if (w.plot) {
        std::string whyNot;
        if (ctx.env.openPlot) {
            auto opened = ctx.env.openPlot(ctx.o.stations);
            if (opened) {
                view = std::move(*opened);
            } else {
                whyNot = opened.error();
            }
        }
        // No view means either that there is no openPlot or that it returned an error; both end
        // the run before the port is opened.
        if (!view) {
            ctx.err << kProgram
                    << "--plot: " << (whyNot.empty() ? "this build has no chart window" : whyNot)
                    << '\n';
            return kExitUsage;
        }
    }
    // An existing log is added to, never emptied; and nothing is written to
    // the file before the port is known to open.
    CsvTarget target;
    if (!w.csv.empty() && !csvOut) {
        target = inspectCsv(w.csv, w.overwrite);
        if (!target.refusal.empty()) {
            ctx.err << kProgram << target.refusal << '\n';
            return kExitUsage;
        }
    }
    const auto opened = ctx.chosenLink();
    Link& link = *opened;
    if (const auto opening = ctx.openLink(link); !opening) {
        return opening.error();
    }
    std::unique_ptr<std::ostream> csvFile;
    // Each of these three is built on the one before. They are destroyed in reverse order, so a
    // wrapped object outlives its wrapper; keep the declarations in this order.
    std::optional<StreamOut> csvStream;
    std::optional<CheckedOutput> fileOutput;
    const bool csvRows = !w.csv.empty();
    if (csvRows && !csvOut) {
        // An openLog set in the environment takes the place of openLogFile.
        csvFile =
            ctx.env.openLog ? ctx.env.openLog(w.csv, w.overwrite) : openLogFile(w.csv, w.overwrite);
        if (!csvFile || !*csvFile) {
            ctx.err << kProgram << "cannot write " << printablePath(w.csv) << ": "
                    << std::strerror(errno) << '\n';
            return kExitUsage;
        }
        csvStream.emplace(*csvFile);
        fileOutput.emplace(*csvStream, printablePath(w.csv), std::filesystem::path(w.csv));
    }
    CheckedOutput& csv = csvOut ? ctx.output : *fileOutput;
    Tally tally;
    const double began = ctx.env.waiter.nowMs();
    // On standard output a failed write is reported once, at the end; but a
    // reader that left (watch | head) ends the run as Ctrl-C would: what it
    // logged is summed up after the failure.
    const auto outputEnded = [&](CheckedOutput& failed) -> int {
        // The object itself tells standard output from the file, not csvOut: the check at the end
        // of the station loop passes ctx.output even when the rows go to a file. Only a failed
        // file is reported here.
        if (!failed.readerLeft()) {
            return &failed == &ctx.output ? kExitOutput : ctx.outputFailed(failed);
        }
        ctx.outputFailed(failed);
        // Set only when it was standard output that lost its reader; a true from earlier is kept.
        ctx.outputReported = ctx.outputReported || &failed == &ctx.output;
        summary(ctx, tally, ctx.env.waiter.nowMs() - began);
        return kExitOutput;
    };
    if (csvOut) {
        if (!csv.write(csvHeader())) {
            return kExitOutput;
        }
    } else if (csvRows) {
        // The line break must come before the header, so that what is added does not run on from
        // an unfinished last line. If writing it fails, the header is not tried.
        if ((target.endLineFirst && !csv.write("\n")) ||
            (target.writeHeader && !csv.write(csvHeader()))) {
            return ctx.outputFailed(csv);
        }
    }
    // Standard output carries the CSV rows alone when they go there.
    const auto show = [&](const std::string& text) {
        if (!csvOut) {
            ctx.emit(text);
        }
    };

    // The same command builds each request and decodes its reply, so the two always agree on the
    // quantity.
    DeviceCommand all;
    all.quantity = Quantity::Temperature;
    int result = kExitDone;
    bool stopped = false;
    // A count of 0 has no upper limit; then only stopped or a return ends the loop.
    for (long long n = 0; !stopped && (w.count == 0 || n < w.count); ++n) {
        // A target of 0 asks for no delay; the call is made for its result, which ends the run
        // before another round begins.
        if (!ctx.pauseUntil(0, view.get())) {
            stopped = true;
            break;
        }
        const double started = ctx.env.waiter.nowMs();
        for (const int station : ctx.o.stations) {
            // Looked at before each station, so that a stop or a closed chart does not have to
            // wait for the rest of the round.
            if (ctx.env.interrupted() || (view && !view->isOpen())) {
                stopped = true;
                break;
            }
            // Taken before the request, so the text, the CSV row and the chart point all carry the
            // moment of asking, however long the reply or its retries took.
            const WallTime at = ctx.env.wallClock();
            const std::string when = ctx.stamp(at);
            Exchange e =
                link.transact(requestFor(all, static_cast<std::uint8_t>(station)), ctx.patience());
            // A request cut off by the user is no failure: it enters neither the tally nor the
            // exit code.
            if (e.outcome == Exchange::Outcome::Interrupted) {
                stopped = true;
                break;
            }
            if (e.outcome == Exchange::Outcome::Reply) {
                ++tally.readings;
                const Reading r = decodeReply(all, e.reply);
                show(ctx.o.json ? watchJson(when, r) : watchText(when, r));
                if (csvRows && !csv.write(csvRow(when, r))) {
                    return outputEnded(csv);
                }
                if (view) {
                    view->add(at, station, r.channels);
                }
            } else if (e.outcome == Exchange::Outcome::PortFailure) {
                // The log goes on: the port is opened again until it is back,
                // without being asked to.
                ctx.explain(e, link);
                // Cuts the text from the advice to its end and puts in what watch itself will do.
                // This must come before the messages and the CSV row below, which are made from
                // the changed text.
                if (const auto advice = e.problem.rfind(SerialLibraryBase::kVanishedAdvice);
                    advice != std::string::npos) {
                    e.problem.replace(advice, std::string::npos,
                                      "watch opens it again every second until it is back.");
                }
                ++tally.failures[failureKind(e.outcome)];
                // The first failure of the run fixes the exit code. A time-out followed by a lost
                // port keeps the time-out's code, and later good readings do not bring back
                // kExitDone.
                result = result == kExitDone ? kExitPort : result;
                // A new stamp, because the time-outs and retries of the request may have passed
                // since its own was taken.
                const std::string lostAt = ctx.stamp(ctx.env.wallClock());
                ctx.err << kProgram << lostAt << ": " << failureText(e, station, ctx.o.timeoutMs)
                        << '\n'
                        << kProgram
                        << (link.gateway() ? "connecting to the gateway again"
                                           : "opening the port again")
                        << " every second until it is back\n";
                if (ctx.o.json) {
                    show(watchFailureJson(lostAt, e, station, ctx.o.timeoutMs));
                }
                if (csvRows && !csv.write(csvEventRow(lostAt, "port lost: " + e.problem))) {
                    return outputEnded(csv);
                }
                // lostMs adds up all outages of the run, so the length of this one is a
                // difference: 4000 ms before and 7000 ms after make 3000 ms.
                const double lostBefore = tally.lostMs;
                // False means that the user ended the run while waiting; no "port back" is then
                // reported, and the summary follows.
                if (!reopen(ctx, link, view.get(), tally.lostMs)) {
                    stopped = true;
                    break;
                }
                const std::string away = durationText(tally.lostMs - lostBefore);
                const std::string backAt = ctx.stamp(ctx.env.wallClock());
                ctx.err << kProgram << backAt << ": the " << (link.gateway() ? "gateway" : "port")
                        << " is back after " << away << '\n';
                if (ctx.o.json) {
                    show(jsonLine({{"time", backAt},
                                   {"event", "port back"},
                                   {"after_ms", roundedToInteger(tally.lostMs - lostBefore)}}));
                }
                if (csvRows && !csv.write(csvEventRow(backAt, "port back after " + away))) {
                    return outputEnded(csv);
                }
                // What was left of this round would be read late; the next
                // round starts on time.
                break;
            } else {
                // Marked in its rows, and asked again next round; the other
                // stations are not held up beyond its time-out.
                ++tally.failures[failureKind(e.outcome)];
                result = result == kExitDone ? exitCodeOf(e.outcome) : result;
                ctx.err << kProgram << when << ": " << failureText(e, station, ctx.o.timeoutMs)
                        << '\n';
                if (ctx.o.json) {
                    show(watchFailureJson(when, e, station, ctx.o.timeoutMs));
                }
                if (csvRows && !csv.write(csvFailureRow(when, station, e))) {
                    return outputEnded(csv);
                }
            }
            // Catches a failed standard output after any outcome, including when the CSV goes to a
            // file whose own writes succeed.
            if (ctx.output.failed()) {
                // Nobody gets the readings: stop instead of talking to the device for nothing.
                return outputEnded(ctx.output);
            }
        }
        // n counts from 0, so with --count 3 the round with n == 2 is the last, and no interval is
        // waited out after it.
        const bool last = w.count != 0 && n + 1 >= w.count;
        // The interval runs from the start of the round: at 1000 ms, a round that took 300 ms is
        // followed by a pause of 700 ms. A round longer than the interval is followed at once by
        // the next, and missed rounds are not made up, as started is taken anew each time.
        if (!stopped && !last && !ctx.pauseUntil(started + w.intervalMs, view.get())) {
            stopped = true;
        }
    }
    // A run that completes its --count ends without a summary; only a stopped one gets it here.
    if (stopped) {
        summary(ctx, tally, ctx.env.waiter.nowMs() - began);
    }
    // Only a run that completed its count keeps the chart up; after a stop the user is not made to
    // close it as well.
    if (view && !stopped && view->isOpen() && !ctx.env.interrupted()) {
        view->waitUntilClosed(ctx.env.interrupted);
    }
    return result;
}

} // namespace tq80::ctl
