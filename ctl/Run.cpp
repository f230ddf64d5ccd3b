#include "ctl/Run.h"

#include "ctl/CommandLine.h"
#include "ctl/Frames.h"
#include "modbus/Codec.h"
#include "modbus/Tq80Registers.h"
#include "serial/PathText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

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

// Standard output or the CSV file. Every write is flushed at once, so that a
// full disk or a closed descriptor is noticed at the write that hit it, with
// the reason the system gave.
class CheckedOutput {
public:
    CheckedOutput(std::ostream& stream, std::string name)
        : stream_(stream)
        , name_(std::move(name)) {}

    bool write(std::string_view text) {
        if (failed_) {
            return false;
        }
        errno = 0;
        stream_ << text;
        stream_.flush();
        if (!stream_) {
            failed_ = true;
            reason_ = errno != 0 ? std::strerror(errno) : "";
        }
        return !failed_;
    }
    bool failed() const { return failed_; }
    std::string failure() const {
        return "cannot write " + name_ + (reason_.empty() ? "" : ": " + reason_);
    }

private:
    std::ostream& stream_;
    std::string name_;
    bool failed_ = false;
    std::string reason_;
};

// What is in the way of appending watch rows to an existing file, if anything.
struct CsvTarget {
    bool writeHeader = true;
    bool endLineFirst = false; // the file's last line has no line break yet
    std::string refusal;
};

CsvTarget inspectCsv(const std::string& path, bool overwrite) {
    CsvTarget t;
    namespace fs = std::filesystem;
    // Only a regular file with something in it has a header to keep; a FIFO
    // or a device is written as it is, and never read.
    std::error_code error;
    if (overwrite || !fs::is_regular_file(fs::status(path, error)) || error) {
        return t;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size == 0) {
        return t;
    }
    std::ifstream in(path, std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first)) {
        t.refusal = "cannot read " + printablePath(path) +
                    " to check that it is a watch log: " + std::strerror(errno);
        return t;
    }
    if (!first.empty() && first.back() == '\r') {
        first.pop_back();
    }
    std::string header = csvHeader();
    header.pop_back();
    if (first != header) {
        t.refusal = printablePath(path) +
                    " is not a watch log of tq80ctl (its first line is not \"" + header +
                    "\"); it is left as it is. Name another file, or give --overwrite to "
                    "replace it";
        return t;
    }
    in.clear();
    in.seekg(-1, std::ios::end);
    char last = '\n';
    in.get(last);
    t.writeHeader = false;
    t.endLineFirst = last != '\n';
    return t;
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
        , err_(err)
        , env_(env)
        , output_(out, "standard output")
        , traffic_(err, env.wallClock) {}

    int device();
    int detect();
    int scan();
    int watch();
    // Help and version text.
    int print(const std::string& text);
    // Whatever the command ended with: a failure to write its output is
    // reported, and turns success into kExitOutput.
    int finish(int code);

private:
    bool emit(std::string_view text) { return output_.write(text); }
    int outputFailed(const CheckedOutput& o) {
        err_ << kProgram << o.failure() << '\n';
        return kExitOutput;
    }

    // Why a port failed, from the serial layer, when it knows.
    void explain(Exchange& e, SerialLibrary& library, int port) {
        if (e.outcome != Exchange::Outcome::PortFailure) {
            return;
        }
        const std::string why = env_.ports.openFailure(library, port);
        if (!why.empty()) {
            e.problem += ": " + why;
        }
    }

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
            emit("{\"error\":\"port\",\"message\":" + jsonString(why) + "}\n");
        }
        return kExitPort;
    }

    int reportFailure(const Exchange& e, int station) {
        err_ << kProgram << failureText(e, station, o_.timeoutMs) << '\n';
        if (o_.json) {
            emit(failureJson(e, station, o_.timeoutMs));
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
    std::ostream& err_;
    Environment& env_;
    CheckedOutput output_;
    StreamTrafficLog traffic_;
};

int Session::print(const std::string& text) {
    emit(text);
    return kExitDone;
}

int Session::finish(int code) {
    if (!output_.failed()) {
        return code;
    }
    outputFailed(output_);
    return code == kExitDone ? kExitOutput : code;
}

int Session::device() {
    int port = 0;
    SerialLibrary& library = chosenPort(port);
    Link link(library, port, env_.waiter, log());
    if (const auto failed = openLink(link, library)) {
        return *failed;
    }
    const DeviceCommand& c = inv_.command;
    const auto station = static_cast<std::uint8_t>(o_.station);
    Exchange e = link.transact(requestFor(c, station), patience());
    if (e.outcome != Exchange::Outcome::Reply) {
        explain(e, library, port);
        return reportFailure(e, o_.station);
    }
    const int answered = e.reply[0];
    if (c.write) {
        emit(o_.json ? writeJson(c, answered) : writeText(c, answered));
    } else {
        const Reading r = decodeReply(c, e.reply);
        emit(o_.json ? readingJson(r) : readingText(r));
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
                err_ << kProgram << "detect was interrupted before a device answered\n";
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
                    emit("{\"port\":" + std::to_string(port) + ",\"device\":" + jsonString(name) +
                         ",\"baud\":" + std::to_string(rate) +
                         ",\"station\":" + std::to_string(e.reply[0]) + "}\n");
                } else {
                    emit(portText(*library, port) + " at " + std::to_string(rate) +
                         " bit/s: station " + std::to_string(e.reply[0]) + " answered\n");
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
        Exchange e = link.transact(readRequest(st, reg::kStation, 1), patience());
        const std::string number = std::to_string(station);
        switch (e.outcome) {
        case Exchange::Outcome::Reply: {
            ++answered;
            const auto regs = replyRegisters(e.reply);
            const int address = regs.empty() ? 0 : regs.front();
            emit(o_.json
                     ? "{\"station\":" + number + ",\"address\":" + std::to_string(address) + "}\n"
                     : "station " + number + " answers\n");
            break;
        }
        case Exchange::Outcome::Exception:
            ++answered;
            emit(o_.json ? "{\"station\":" + number +
                               ",\"exception\":" + std::to_string(e.exceptionCode) +
                               ",\"name\":" + jsonString(exceptionName(e.exceptionCode)) + "}\n"
                         : "station " + number + " answers with exception " +
                               GetHEXString({e.exceptionCode}) + " (" +
                               exceptionName(e.exceptionCode) + ")\n");
            break;
        case Exchange::Outcome::Malformed:
            ++malformed;
            err_ << kProgram << failureText(e, station, o_.timeoutMs) << '\n';
            break;
        case Exchange::Outcome::Timeout:
            break;
        case Exchange::Outcome::PortFailure:
            explain(e, library, port);
            return reportFailure(e, station);
        }
        if (output_.failed()) {
            return kExitOutput;
        }
    }
    if (!o_.json) {
        emit(std::to_string(answered) + (answered == 1 ? " station" : " stations") + " answered\n");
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
    // An existing log is added to, never emptied; and nothing is written to
    // the file before the port is known to open.
    CsvTarget target;
    if (!w.csv.empty()) {
        target = inspectCsv(w.csv, w.overwrite);
        if (!target.refusal.empty()) {
            err_ << kProgram << target.refusal << '\n';
            return kExitUsage;
        }
    }
    int port = 0;
    SerialLibrary& library = chosenPort(port);
    Link link(library, port, env_.waiter, log());
    if (const auto failed = openLink(link, library)) {
        return *failed;
    }
    std::ofstream csvFile;
    CheckedOutput csv(csvFile, printablePath(w.csv));
    if (!w.csv.empty()) {
        // Bytes as they are, also on Windows: the same log, byte for byte, on
        // every system, whichever of them wrote its earlier rows.
        csvFile.open(w.csv, std::ios::out | std::ios::binary |
                                (w.overwrite ? std::ios::trunc : std::ios::app));
        if (!csvFile) {
            err_ << kProgram << "cannot write " << printablePath(w.csv) << ": "
                 << std::strerror(errno) << '\n';
            return kExitUsage;
        }
        if ((target.endLineFirst && !csv.write("\n")) ||
            (target.writeHeader && !csv.write(csvHeader()))) {
            return outputFailed(csv);
        }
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
        Exchange e = link.transact(request, patience());
        if (e.outcome == Exchange::Outcome::Reply) {
            const Reading r = decodeReply(all, e.reply);
            emit(o_.json ? watchJson(stamp, r) : watchText(stamp, r));
            if (csvFile.is_open() && !csv.write(csvRow(stamp, r))) {
                return outputFailed(csv);
            }
            if (view) {
                view->add(stamp, r.channels);
            }
        } else {
            explain(e, library, port);
            err_ << kProgram << isoTime(stamp) << ": " << failureText(e, o_.station, o_.timeoutMs)
                 << '\n';
            if (o_.json) {
                emit(watchFailureJson(stamp, e, o_.station, o_.timeoutMs));
            }
            if (csvFile.is_open() && !csv.write(csvFailureRow(stamp, e))) {
                return outputFailed(csv);
            }
            if (e.outcome == Exchange::Outcome::PortFailure) {
                return kExitPort;
            }
            if (result == kExitDone) {
                result = exitCodeOf(e.outcome);
            }
        }
        if (output_.failed()) {
            // Nobody gets the readings: stop instead of talking to the device for nothing.
            return kExitOutput;
        }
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
        return session.finish(session.print(usageText()));
    case Action::Version:
        return session.finish(session.print("tq80ctl " TQ80_VERSION "\n"));
    case Action::Device:
        return session.finish(session.device());
    case Action::Detect:
        return session.finish(session.detect());
    case Action::Scan:
        return session.finish(session.scan());
    case Action::Watch:
        return session.finish(session.watch());
    }
    return kExitUsage;
}

} // namespace tq80::ctl
