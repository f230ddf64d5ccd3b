#include "ctl/Run.h"

#include "ctl/CommandLine.h"
#include "ctl/Frames.h"
#include "modbus/Codec.h"
#include "modbus/Tq80Registers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

namespace tq80::ctl {

namespace {

constexpr const char* kProgram = "tq80ctl: ";
// The window's probe: a broadcast read of five registers from 0.
constexpr const char* kProbeText = "00 03 00 00 00 05";
constexpr double kProbeBits = 80.0;
constexpr double kMinProbeWaitMs = 100.0;

int exitCodeOf(Exchange::Outcome o) {
    switch (o) {
    case Exchange::Outcome::Reply:
        return kExitDone;
    case Exchange::Outcome::Exception:
    case Exchange::Outcome::Malformed:
        return kExitDeviceError;
    case Exchange::Outcome::Timeout:
        return kExitNoReply;
    case Exchange::Outcome::PortFailure:
        return kExitPort;
    }
    return kExitDeviceError;
}

std::string parityWord(int parity) {
    return std::string(lists::kParity[parity]);
}

std::string lineText(const LineSettings& line) {
    return std::to_string(line.baud) + " bit/s, parity " + parityWord(line.parity) + ", " +
           std::to_string(line.stopBits) + " stop bit" + (line.stopBits > 1 ? "s" : "");
}

class Session {
public:
    Session(const Invocation& inv, std::ostream& out, std::ostream& err, Environment& env)
        : inv_(inv)
        , o_(inv.options)
        , out_(out)
        , err_(err)
        , env_(env)
        , traffic_(err, env.wallClock) {}

    int device();
    int detect();
    int scan();
    int watch();

private:
    TrafficLog* log() { return o_.verbose ? &traffic_ : nullptr; }
    Patience patience() const { return {o_.timeoutMs, o_.retries, false}; }

    // The library and port that --port or --device name.
    SerialLibrary& chosenPort(int& port) {
        if (o_.device) {
            return env_.ports.forDevice(*o_.device, port);
        }
        port = *o_.port;
        return env_.ports.numbered();
    }

    std::string portText(SerialLibrary& library, int port) {
        const std::string name = env_.ports.deviceName(library, port);
        return "port " + std::to_string(port) + (name.empty() ? "" : " (" + name + ")");
    }

    std::string whyNotOpen(SerialLibrary& library, int port, Link::OpenResult r,
                           const LineSettings& line) {
        const std::string why = env_.ports.openFailure(library, port);
        if (r == Link::OpenResult::SettingsRefused) {
            const std::string head = portText(library, port) + " refused " + lineText(line);
            return why.empty() ? head : head + ": " + why;
        }
        // The library's reason names the device already.
        return why.empty() ? "cannot open " + portText(library, port)
                           : "port " + std::to_string(port) + ": " + why;
    }

    // Opens the named port at the line options, or says why not.
    std::optional<int> openLink(Link& link, SerialLibrary& library) {
        const Link::OpenResult r = link.open(o_.line);
        if (r == Link::OpenResult::Opened) {
            return std::nullopt;
        }
        const std::string why = whyNotOpen(library, link.port(), r, o_.line);
        err_ << kProgram << why << '\n';
        if (o_.json) {
            out_ << "{\"error\":\"port\",\"message\":" << jsonString(why) << "}\n";
        }
        return kExitPort;
    }

    int reportFailure(const Exchange& e, int station) {
        err_ << kProgram << failureText(e, station, o_.timeoutMs) << '\n';
        if (o_.json) {
            out_ << failureJson(e, station, o_.timeoutMs);
        }
        return exitCodeOf(e.outcome);
    }

    // Waits until untilMs; false when the user stopped the run first.
    bool pauseUntil(double untilMs, const WatchView* view) {
        for (;;) {
            if (env_.interrupted() || (view && !view->isOpen())) {
                return false;
            }
            const double now = env_.waiter.nowMs();
            if (now >= untilMs) {
                return true;
            }
            env_.waiter.sleepUntil(std::min(untilMs, now + 50.0));
        }
    }

    const Invocation& inv_;
    const Options& o_;
    std::ostream& out_;
    std::ostream& err_;
    Environment& env_;
    StreamTrafficLog traffic_;
};

int Session::device() {
    int port = 0;
    SerialLibrary& library = chosenPort(port);
    Link link(library, port, env_.waiter, log());
    if (const auto failed = openLink(link, library)) {
        return *failed;
    }
    const DeviceCommand& c = inv_.command;
    const auto station = static_cast<std::uint8_t>(o_.station);
    const Exchange e = link.transact(requestFor(c, station), patience());
    if (e.outcome != Exchange::Outcome::Reply) {
        return reportFailure(e, o_.station);
    }
    const int answered = e.reply[0];
    if (c.write) {
        out_ << (o_.json ? writeJson(c, answered) : writeText(c, answered));
    } else {
        const Reading r = decodeReply(c, e.reply);
        out_ << (o_.json ? readingJson(r) : readingText(r));
    }
    return kExitDone;
}

int Session::detect() {
    std::vector<int> ports = inv_.detect.ports;
    SerialLibrary* library = nullptr;
    if (o_.device || o_.port) {
        int port = 0;
        library = &chosenPort(port);
        ports = {port};
    } else {
        library = &env_.ports.numbered();
        if (ports.empty()) {
            for (int p = 1; p <= kDetectLastPort; ++p) {
                ports.push_back(p);
            }
        }
    }
    const std::vector<std::int32_t> rates =
        inv_.detect.rates.empty() ? defaultDetectRates() : inv_.detect.rates;
    const ByteArray probe = FrameRequest(kProbeText).value_or(ByteArray{});

    std::vector<std::string> unopened;
    bool anyOpened = false;
    for (int port : ports) {
        Link link(*library, port, env_.waiter, log());
        for (std::int32_t rate : rates) {
            if (env_.interrupted()) {
                return kExitNoReply;
            }
            const LineSettings line{rate, o_.line.parity, o_.line.stopBits};
            const Link::OpenResult r = link.open(line);
            if (r == Link::OpenResult::OpenFailed) {
                // As the window does: a port that will not open is not tried
                // at its other rates.
                unopened.push_back(whyNotOpen(*library, port, r, line));
                if (log()) {
                    log()->event(unopened.back());
                }
                break;
            }
            if (r == Link::OpenResult::SettingsRefused) {
                // Unlike the window, a rate the adapter cannot do does not
                // hide the rates it can.
                unopened.push_back(whyNotOpen(*library, port, r, line));
                if (log()) {
                    log()->event(unopened.back());
                }
                continue;
            }
            anyOpened = true;
            if (log()) {
                log()->event("probe " + portText(*library, port) + " at " + std::to_string(rate) +
                             " bit/s");
            }
            // Four and a half times the probe's own time on the wire.
            const double waitMs =
                std::max(kMinProbeWaitMs, RoundHalfEven(kProbeBits / rate * 4.5 * 1000.0));
            const Exchange e = link.transact(probe, {waitMs, 0, true});
            link.close();
            if (e.outcome == Exchange::Outcome::Reply ||
                e.outcome == Exchange::Outcome::Exception) {
                const std::string name = env_.ports.deviceName(*library, port);
                if (o_.json) {
                    out_ << "{\"port\":" << port << ",\"device\":" << jsonString(name)
                         << ",\"baud\":" << rate << ",\"station\":" << int{e.reply[0]} << "}\n";
                } else {
                    out_ << portText(*library, port) << " at " << rate << " bit/s: station "
                         << int{e.reply[0]} << " answered\n";
                }
                return kExitDone;
            }
            if (log() && e.outcome == Exchange::Outcome::Malformed) {
                log()->event("not an answer: " + e.problem);
            }
        }
    }
    if (!anyOpened) {
        for (const std::string& why : unopened) {
            err_ << kProgram << why << '\n';
        }
        err_ << kProgram << "none of the ports could be opened\n";
        return kExitPort;
    }
    err_ << kProgram << "no device answered the probe at "
         << (rates.size() == 1
                 ? std::to_string(rates.front())
                 : std::to_string(rates.front()) + " to " + std::to_string(rates.back()))
         << " bit/s on " << (ports.size() == 1 ? "port " : "ports ")
         << (ports.size() == 1
                 ? std::to_string(ports.front())
                 : std::to_string(ports.front()) + " to " + std::to_string(ports.back()))
         << '\n';
    return kExitNoReply;
}

int Session::scan() {
    int port = 0;
    SerialLibrary& library = chosenPort(port);
    Link link(library, port, env_.waiter, log());
    if (const auto failed = openLink(link, library)) {
        return *failed;
    }
    int answered = 0;
    int malformed = 0;
    for (int station = inv_.scan.from; station <= inv_.scan.to; ++station) {
        if (env_.interrupted()) {
            break;
        }
        const auto st = static_cast<std::uint8_t>(station);
        const Exchange e = link.transact(readRequest(st, reg::kStation, 1), patience());
        switch (e.outcome) {
        case Exchange::Outcome::Reply: {
            ++answered;
            const auto regs = replyRegisters(e.reply);
            const int address = regs.empty() ? 0 : regs.front();
            if (o_.json) {
                out_ << "{\"station\":" << station << ",\"address\":" << address << "}\n";
            } else {
                out_ << "station " << station << " answers\n";
            }
            break;
        }
        case Exchange::Outcome::Exception:
            ++answered;
            if (o_.json) {
                out_ << "{\"station\":" << station << ",\"exception\":" << int{e.exceptionCode}
                     << ",\"name\":" << jsonString(exceptionName(e.exceptionCode)) << "}\n";
            } else {
                out_ << "station " << station << " answers with exception "
                     << GetHEXString({e.exceptionCode}) << " (" << exceptionName(e.exceptionCode)
                     << ")\n";
            }
            break;
        case Exchange::Outcome::Malformed:
            ++malformed;
            err_ << kProgram << failureText(e, station, o_.timeoutMs) << '\n';
            break;
        case Exchange::Outcome::Timeout:
            break;
        case Exchange::Outcome::PortFailure:
            return reportFailure(e, station);
        }
        out_.flush();
    }
    if (!o_.json) {
        out_ << answered << (answered == 1 ? " station" : " stations") << " answered\n";
    }
    if (answered > 0) {
        return kExitDone;
    }
    if (malformed > 0) {
        return kExitDeviceError;
    }
    err_ << kProgram << "no station from " << inv_.scan.from << " to " << inv_.scan.to
         << " answered within " << static_cast<long long>(o_.timeoutMs) << " ms\n";
    return kExitNoReply;
}

int Session::watch() {
    const WatchOptions& w = inv_.watch;
    std::unique_ptr<WatchView> view;
    if (w.plot) {
        std::string whyNot;
        view = env_.openPlot ? env_.openPlot(whyNot) : nullptr;
        if (!view) {
            err_ << kProgram
                 << "--plot: " << (whyNot.empty() ? "this build has no chart window" : whyNot)
                 << '\n';
            return kExitUsage;
        }
    }
    std::ofstream csv;
    if (!w.csv.empty()) {
        csv.open(w.csv, std::ios::out | std::ios::trunc);
        if (!csv) {
            err_ << kProgram << "cannot write " << w.csv << ": " << std::strerror(errno) << '\n';
            return kExitUsage;
        }
        csv << csvHeader() << std::flush;
    }
    int port = 0;
    SerialLibrary& library = chosenPort(port);
    Link link(library, port, env_.waiter, log());
    if (const auto failed = openLink(link, library)) {
        return *failed;
    }

    DeviceCommand all;
    all.quantity = Quantity::Temperature;
    const ByteArray request = requestFor(all, static_cast<std::uint8_t>(o_.station));
    int result = kExitDone;
    bool stopped = false;
    for (long long n = 0; w.count == 0 || n < w.count; ++n) {
        if (!pauseUntil(0, view.get())) {
            stopped = true;
            break;
        }
        const double started = env_.waiter.nowMs();
        const WallTime stamp = env_.wallClock();
        const Exchange e = link.transact(request, patience());
        if (e.outcome == Exchange::Outcome::Reply) {
            const Reading r = decodeReply(all, e.reply);
            out_ << (o_.json ? watchJson(stamp, r) : watchText(stamp, r));
            if (csv.is_open()) {
                csv << csvRow(stamp, r) << std::flush;
            }
            if (view) {
                view->add(stamp, r.channels);
            }
        } else {
            err_ << kProgram << isoTime(stamp) << ": " << failureText(e, o_.station, o_.timeoutMs)
                 << '\n';
            if (o_.json) {
                out_ << watchFailureJson(stamp, e, o_.station, o_.timeoutMs);
            }
            if (csv.is_open()) {
                csv << csvFailureRow(stamp, e) << std::flush;
            }
            if (e.outcome == Exchange::Outcome::PortFailure) {
                return kExitPort;
            }
            if (result == kExitDone) {
                result = exitCodeOf(e.outcome);
            }
        }
        out_.flush();
        const bool last = w.count != 0 && n + 1 >= w.count;
        if (!last && !pauseUntil(started + w.intervalMs, view.get())) {
            stopped = true;
            break;
        }
    }
    if (view && !stopped && view->isOpen() && !env_.interrupted()) {
        view->waitUntilClosed(env_.interrupted);
    }
    return result;
}

} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        Environment& env) {
    const ParsedCommandLine parsed = parseCommandLine(args);
    if (!parsed.invocation) {
        err << kProgram << parsed.error << "\nTry 'tq80ctl --help'.\n";
        return kExitUsage;
    }
    const Invocation& inv = *parsed.invocation;
    Session session(inv, out, err, env);
    switch (inv.action) {
    case Action::Help:
        out << usageText();
        return kExitDone;
    case Action::Device:
        return session.device();
    case Action::Detect:
        return session.detect();
    case Action::Scan:
        return session.scan();
    case Action::Watch:
        return session.watch();
    }
    return kExitUsage;
}

} // namespace tq80::ctl
