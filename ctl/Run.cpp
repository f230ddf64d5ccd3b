#include "ctl/Run.h"

#include "ctl/CommandLine.h"
#include "ctl/Profile.h"
#include "device/Detection.h"
#include "device/Registers.h"
#include "modbus/Codec.h"
#include "modbus/MasterFrames.h"
#include "modbus/Mbap.h"
#include "serial/Global.h"
#include "serial/PathText.h"
#include "serial/SerialLibraryBase.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

namespace tq80::ctl {

namespace {

constexpr const char* kProgram = "tq80ctl: ";
// watch opens a failed port again this often.
constexpr double kReopenEveryMs = 1000.0;
// How long apply --restart looks for the device at its new settings.
constexpr double kFindAfterRestartMs = 2000.0;

// Where ports come from when the system lists none: on Windows a driver
// names them, elsewhere TQ80_PORTS can.
#if defined(_WIN32)
constexpr const char* kNoPortsListed =
    "the system lists no COM ports; a USB adapter's port is listed once it is plugged in and "
    "its driver installed (Device Manager, Ports (COM & LPT))";
constexpr const char* kNoPortToProbe =
    "there is no serial port to probe: the system lists no COM port. Plug the adapter in "
    "(Device Manager lists its port under Ports (COM & LPT)), or give --port N";
#else
constexpr const char* kNoPortsListed =
    "the system lists no serial ports; TQ80_PORTS names ports by their paths "
    "(TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1)";
constexpr const char* kNoPortToProbe =
    "there is no serial port to probe: the system lists none. Name them with TQ80_PORTS "
    "(TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1), or give --device PATH";
#endif
// TQ80_PORTS, where it is set, stands for the system's list, also when empty.
constexpr const char* kNoPortNamed =
    "there is no serial port to probe: TQ80_PORTS is set but names no port. Name the ports "
    "in it by their paths (TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1), unset it to probe the "
    "ports the system lists, or give --device PATH";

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
    return kExitDeviceError;
}

// Standard output or the CSV file. Every write is flushed at once, so that a
// full disk or a closed descriptor is noticed at the write that hit it, with
// the reason the system gave. A regular file named as `file` never keeps a
// write cut short: it is cut back to where that write began, so that a log
// holds whole rows only.
class CheckedOutput {
public:
    CheckedOutput(std::ostream& stream, std::string name, std::filesystem::path file = {})
        : stream_(stream)
        , name_(std::move(name))
        , file_(std::move(file)) {}

    bool write(std::string_view text) {
        if (failed_) {
            return false;
        }
        std::error_code error;
        const std::uintmax_t before =
            file_.empty() || !std::filesystem::is_regular_file(file_, error)
                ? kNotAFile
                : std::filesystem::file_size(file_, error);
        errno = 0;
        stream_ << text;
        stream_.flush();
        if (!stream_) {
            failed_ = true;
            error_ = errno;
            reason_ = errno != 0 ? std::strerror(errno) : "";
            if (!error && before != kNotAFile) {
                cutBack(before);
            }
        }
        return !failed_;
    }
    bool failed() const { return failed_; }
    // The reader of a pipe has gone: nobody takes what follows.
    bool readerLeft() const { return failed_ && error_ == EPIPE; }
    std::string failure() const {
        return "cannot write " + name_ + (reason_.empty() ? "" : ": " + reason_) + cut_;
    }

private:
    static constexpr std::uintmax_t kNotAFile = static_cast<std::uintmax_t>(-1);

    void cutBack(std::uintmax_t size) {
        std::error_code error;
        const std::uintmax_t now = std::filesystem::file_size(file_, error);
        if (error || now <= size) {
            return;
        }
        std::filesystem::resize_file(file_, size, error);
        cut_ = error ? "; the line it left unfinished could not be cut off (" + error.message() +
                           "), so the file ends in a broken line"
                     : "; the line it left unfinished was cut off, so the file ends with its "
                       "last whole line";
    }

    std::ostream& stream_;
    std::string name_;
    std::filesystem::path file_;
    bool failed_ = false;
    int error_ = 0;
    std::string reason_;
    std::string cut_;
};

// The watch log as tq80ctl writes it itself: unbuffered, so that what a
// failed write leaves behind is in the file, where it can be cut off, and not
// in a buffer that would write it out again on closing. Bytes as they are,
// also on Windows: the same log, byte for byte, on every system, whichever of
// them wrote its earlier rows.
std::unique_ptr<std::ostream> openLogFile(const std::string& path, bool overwrite) {
    auto file = std::make_unique<std::ofstream>();
    file->rdbuf()->pubsetbuf(nullptr, 0);
    file->open(path,
               std::ios::out | std::ios::binary | (overwrite ? std::ios::trunc : std::ios::app));
    return file;
}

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
    std::string older = csvHeaderWithoutStation();
    older.pop_back();
    if (first == older) {
        t.refusal = printablePath(path) +
                    " is a watch log of an earlier tq80ctl, without the station column; "
                    "rows with one would not fit under its header. It is left as it is. "
                    "Name another file, or give --overwrite to replace it";
        return t;
    }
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

// "1,3,5-9": what --station takes; runs of three or more as ranges.
std::string stationsText(std::vector<int> stations) {
    std::sort(stations.begin(), stations.end());
    std::string s;
    for (std::size_t i = 0; i < stations.size();) {
        std::size_t j = i;
        while (j + 1 < stations.size() && stations[j + 1] == stations[j] + 1) {
            ++j;
        }
        s += (s.empty() ? "" : ",");
        if (j >= i + 2) {
            s += std::to_string(stations[i]) + "-" + std::to_string(stations[j]);
            i = j + 1;
        } else {
            s += std::to_string(stations[i]);
            ++i;
        }
    }
    return s;
}

// "2.0 s", "3 min 20 s", "2 h 5 min 0 s".
std::string durationText(double ms) {
    if (ms < 60'000) {
        return oneDecimal(static_cast<std::int32_t>(std::lround(ms / 100.0))) + " s";
    }
    const long long secs = std::llround(ms / 1000.0);
    const long long h = secs / 3600;
    const long long m = secs / 60 % 60;
    const std::string tail = std::to_string(m) + " min " + std::to_string(secs % 60) + " s";
    return h > 0 ? std::to_string(h) + " h " + tail : tail;
}

// Every line of text, each with the same prefix.
std::string prefixLines(const std::string& prefix, const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out += prefix + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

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
    case Exchange::Outcome::Reply:
        break;
    }
    return "ok";
}

// A restart's echo that began and stopped short: the device took the
// request and may be restarting already, which "malformed" alone would hide.
void noteRestartUnderWay(Exchange& e, const ByteArray& request, const Link& link) {
    if (e.outcome != Exchange::Outcome::Malformed) {
        return;
    }
    const Gateway* gateway = link.gateway();
    // The unit identifier ends the MBAP header and begins the RTU frame.
    const std::size_t header =
        gateway && gateway->framing == Framing::Mbap ? mbap::kHeaderLength - 1 : 0;
    if (e.reply.size() < header + 2) {
        return;
    }
    const ByteArray echo(e.reply.begin() + static_cast<long>(header), e.reply.end());
    if (echo.size() < request.size() && std::equal(echo.begin(), echo.end(), request.begin())) {
        e.problem += "; the device took the restart and may be restarting: ask it again "
                     "in a few seconds";
    }
}

// Replies to a broadcast that left together: the shape of a reply to the
// probe (its function code, or the same with the exception bit, and the
// length that follows from it), with the bytes of several devices ANDed,
// so that the CRC fails. The TQ80 answers the probe with an exception, as
// registers 0 to 4 are not in its map. Noise at a wrong rate almost never
// has that shape.
bool collided(const ByteArray& probe, const ByteArray& reply) {
    const rtu::ReplyLength shape = rtu::expectedReplyLength(probe, reply);
    return shape.kind == rtu::ReplyLength::Kind::Known && reply.size() == shape.length;
}

// The line a device with these codes listens at, as the serial port sets it.
LineSettings deviceLine(const LineSettings& before, const ProfileSettings& s) {
    LineSettings line = before;
    if (s.baud) {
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

class Session {
public:
    Session(const Invocation& inv, std::ostream& out, std::ostream& err, Environment& env)
        : inv_(inv)
        , o_(inv.options)
        , err_(err)
        , env_(env)
        , output_(out, "standard output")
        , traffic_(err, env.wallClock, inv.options.localTime) {}

    int device();
    int detect();
    int scan();
    int watch();
    int dump();
    int apply();
    int ports();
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
    std::string stamp(WallTime t) const { return isoTime(t, o_.localTime); }

    // Why a port or a gateway's connection failed, when the layer below knows.
    void explain(Exchange& e, const Link& link) {
        if (e.outcome != Exchange::Outcome::PortFailure) {
            return;
        }
        const std::string why = link.gateway()
                                    ? link.gatewayFailure()
                                    : env_.ports.openFailure(*link.library(), link.port());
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

    // Why the link did not open: the port's or the gateway's reason.
    std::string whyNotOpen(const Link& link, Link::OpenResult r, const LineSettings& line) {
        return link.gateway() ? "cannot connect to the gateway at " + link.gateway()->address() +
                                    ": " + link.gatewayFailure()
                              : whyNotOpen(*link.library(), link.port(), r, line);
    }

    // The link that --port, --device or --tcp names, not yet open.
    std::unique_ptr<Link> chosenLink() {
        if (o_.gateway) {
            return std::make_unique<Link>(*env_.socket, *o_.gateway, env_.waiter, log());
        }
        int port = 0;
        SerialLibrary& library = chosenPort(port);
        return std::make_unique<Link>(library, port, env_.waiter, log());
    }

    // Opens the link at the line options (or those given), or says why not.
    std::optional<int> openLink(Link& link, const LineSettings* line = nullptr) {
        const LineSettings& settings = line ? *line : o_.line;
        const Link::OpenResult r = link.open(settings);
        if (r == Link::OpenResult::Opened) {
            return std::nullopt;
        }
        const std::string why = whyNotOpen(link, r, settings);
        err_ << kProgram << why << '\n';
        if (o_.json) {
            emit(jsonLine({{"error", "port"}, {"message", why}}));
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

    struct Tally {
        long long readings = 0;
        std::map<std::string, long long> failures; // by failureKind
        double lostMs = 0;                         // without the port
    };
    // Closes the failed port (or connection) and opens it again every second
    // until it opens, or the user stops the run (false). Adds the time
    // without it to lostMs.
    bool reopen(Link& link, const WatchView* view, double& lostMs);
    void summary(const Tally& t, double ranMs);

    const Invocation& inv_;
    const Options& o_;
    std::ostream& err_;
    Environment& env_;
    CheckedOutput output_;
    // The failure of output_ has been said already.
    bool outputReported_ = false;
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
    if (!outputReported_) {
        outputFailed(output_);
    }
    return code == kExitDone ? kExitOutput : code;
}

int Session::device() {
    const auto opened = chosenLink();
    Link& link = *opened;
    if (const auto failed = openLink(link)) {
        return *failed;
    }
    const DeviceCommand& c = inv_.command;
    const bool several = o_.stations.size() > 1;
    int result = kExitDone;
    for (const int station : o_.stations) {
        if (several && env_.interrupted()) {
            err_ << kProgram << "interrupted before station " << station << '\n';
            return result == kExitDone ? kExitNoReply : result;
        }
        const ByteArray request = requestFor(c, static_cast<std::uint8_t>(station));
        Exchange e = link.transact(request, patience());
        if (e.outcome != Exchange::Outcome::Reply) {
            explain(e, link);
            if (c.quantity == Quantity::Restart) {
                noteRestartUnderWay(e, request, link);
            }
            const int code = reportFailure(e, station);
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
        const int answered = e.reply[0];
        std::string text;
        if (c.write) {
            text = o_.json ? writeJson(c, answered) : writeText(c, answered);
        } else {
            const Reading r = decodeReply(c, e.reply);
            text = o_.json ? readingJson(r) : readingText(r);
        }
        emit(several && !o_.json ? prefixLines("station " + std::to_string(station) + ": ", text)
                                 : text);
        if (output_.failed()) {
            return kExitOutput;
        }
    }
    return result;
}

int Session::ports() {
    const std::vector<PortInfo> list = env_.ports.list();
    if (list.empty()) {
        err_ << kProgram << kNoPortsListed << '\n';
        return kExitDone;
    }
    for (const PortInfo& p : list) {
        if (o_.json) {
            emit(jsonLine({{"port", p.number},
                           {"device", p.path.empty() ? Json(nullptr) : Json(printablePath(p.path))},
                           {"present", p.present},
                           {"description", p.description},
                           {"manufacturer", p.manufacturer},
                           {"serial_number", p.serialNumber}}));
            continue;
        }
        std::string line = std::to_string(p.number) + "  ";
        if (p.path.empty()) {
            line += "(no device)";
        } else {
            line += printablePath(p.path);
            if (!p.present) {
                line += "  (not present)";
            }
            std::string about = p.description;
            if (!p.manufacturer.empty() && p.manufacturer != p.description) {
                about += (about.empty() ? "" : ", ") + p.manufacturer;
            }
            if (!p.serialNumber.empty()) {
                about +=
                    (about.empty() ? "" : ", ") + std::string("serial number ") + p.serialNumber;
            }
            if (!about.empty()) {
                line += "  " + about;
            }
        }
        emit(line + "\n");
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
            // Only the ports there are: a number without a device cannot answer.
            for (const PortInfo& p : env_.ports.list()) {
                if (!p.path.empty()) {
                    ports.push_back(p.number);
                }
            }
            if (ports.empty()) {
                err_ << kProgram
                     << (env_.ports.numberedByEnvironment() ? kNoPortNamed : kNoPortToProbe)
                     << '\n';
                return kExitPort;
            }
        }
    }
    const std::vector<std::int32_t> rates =
        inv_.detect.rates.empty() ? defaultDetectRates() : inv_.detect.rates;
    // The line's format first as the options give it; with --all-line-settings
    // then the others, even parity first, as the Modbus serial line guide
    // makes it the default.
    std::vector<std::pair<int, int>> formats = {{o_.line.parity, o_.line.stopBits}};
    if (inv_.detect.allLineSettings) {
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
        Link link(*library, port, env_.waiter, log());
        bool opened = false;
        bool gaveUp = false;
        for (const auto& format : formats) {
            // Named, not bound: clang 14 cannot capture a structured binding.
            const int parity = format.first;
            const int stopBits = format.second;
            for (std::int32_t rate : rates) {
                if (env_.interrupted()) {
                    err_ << kProgram << "detect was interrupted before a device answered\n";
                    return kExitNoReply;
                }
                const LineSettings line{rate, parity, stopBits};
                const Link::OpenResult r = link.open(line);
                if (r == Link::OpenResult::OpenFailed) {
                    // As the window does: a port that will not open is not tried
                    // at its other rates.
                    if (!opened) {
                        unopened.push_back(whyNotOpen(*library, port, r, line));
                        if (log()) {
                            log()->event(unopened.back());
                        }
                    }
                    gaveUp = true;
                    break;
                }
                if (r == Link::OpenResult::SettingsRefused) {
                    // Unlike the window, a rate the adapter cannot do does not
                    // hide the rates it can.
                    if (log()) {
                        log()->event(whyNotOpen(*library, port, r, line));
                    }
                    continue;
                }
                if (!opened) {
                    opened = true;
                    scanned.push_back(port);
                }
                if (log()) {
                    log()->event("probe " + portText(*library, port) + " at " + lineText(line));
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
                const auto reportFound = [&, parity = parity, stopBits = stopBits](
                                             std::optional<std::uint8_t> station) {
                    if (o_.json) {
                        Json found = {{"port", port},
                                      {"device", env_.ports.deviceName(*library, port)},
                                      {"baud", rate},
                                      {"parity", parityWord(line.parity)},
                                      {"stop", line.stopBits}};
                        if (station) {
                            found["station"] = *station;
                        } else {
                            found["station"] = nullptr;
                            found["garbled"] = true;
                        }
                        emit(jsonLine(found));
                    } else {
                        emit(portText(*library, port) + " at " +
                             (inv_.detect.allLineSettings ? lineText(line)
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
                if (log() && e.outcome == Exchange::Outcome::Malformed) {
                    log()->event("not an answer: " + e.problem);
                }
            }
            if (gaveUp) {
                break;
            }
        }
        if (!opened && !gaveUp) {
            unopened.push_back(portText(*library, port) + " could not be set to any of the rates");
        }
    }
    for (const std::string& why : unopened) {
        err_ << kProgram << why << '\n';
    }
    if (scanned.empty()) {
        err_ << kProgram
             << (unopened.size() == 1 ? "the port could not be opened\n"
                                      : "none of the ports could be opened\n");
        return kExitPort;
    }
    std::string where;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        where += (i == 0                    ? ""
                  : i + 1 == scanned.size() ? " and "
                                            : ", ") +
                 portText(*library, scanned[i]);
    }
    const std::string at =
        rates.size() == 1 ? std::to_string(rates.front())
                          : std::to_string(*std::min_element(rates.begin(), rates.end())) + " to " +
                                std::to_string(*std::max_element(rates.begin(), rates.end()));
    err_ << kProgram << "no device answered the probe at " << at << " bit/s"
         << (inv_.detect.allLineSettings ? " with any parity and 1 or 2 stop bits"
                                         : ", parity " + parityWord(o_.line.parity) + ", " +
                                               std::to_string(o_.line.stopBits) + " stop bit" +
                                               (o_.line.stopBits > 1 ? "s" : ""))
         << ", on " << where << '\n';
    return kExitNoReply;
}

int Session::scan() {
    const auto opened = chosenLink();
    Link& link = *opened;
    if (const auto failed = openLink(link)) {
        return *failed;
    }
    std::vector<int> answered;
    int malformed = 0;
    for (int station = inv_.scan.from; station <= inv_.scan.to; ++station) {
        if (env_.interrupted()) {
            break;
        }
        const auto st = static_cast<std::uint8_t>(station);
        Exchange e = link.transact(master::readRequest(st, device::reg::kStation, 1), patience());
        const std::string number = std::to_string(station);
        switch (e.outcome) {
        case Exchange::Outcome::Reply: {
            answered.push_back(station);
            const auto regs = master::replyRegisters(e.reply);
            const int address = regs.empty() ? 0 : regs.front();
            emit(o_.json ? jsonLine({{"station", station}, {"address", address}})
                         : "station " + number + " answers\n");
            break;
        }
        case Exchange::Outcome::Exception:
            answered.push_back(station);
            emit(o_.json ? jsonLine({{"station", station},
                                     {"exception", e.exceptionCode},
                                     {"name", master::exceptionName(e.exceptionCode)}})
                         : "station " + number + " answers with exception " +
                               GetHEXString({e.exceptionCode}) + " (" +
                               master::exceptionName(e.exceptionCode) + ")\n");
            break;
        case Exchange::Outcome::Malformed:
            ++malformed;
            err_ << kProgram << failureText(e, station, o_.timeoutMs) << '\n';
            break;
        case Exchange::Outcome::Timeout:
        case Exchange::Outcome::Interrupted:
            break;
        case Exchange::Outcome::PortFailure:
            explain(e, link);
            return reportFailure(e, station);
        }
        if (e.outcome == Exchange::Outcome::Interrupted) {
            break;
        }
        if (output_.failed()) {
            return kExitOutput;
        }
    }
    // The last line is what --station takes: scan's findings feed watch.
    const std::string list = stationsText(answered);
    const std::size_t n = answered.size();
    emit(o_.json ? jsonLine({{"answered", n}, {"stations", list}})
                 : std::to_string(n) + (n == 1 ? " station" : " stations") + " answered" +
                       (n > 0 ? ": " + list : std::string()) + "\n");
    if (n > 0) {
        return kExitDone;
    }
    if (malformed > 0) {
        return kExitDeviceError;
    }
    err_ << kProgram << "no station from " << inv_.scan.from << " to " << inv_.scan.to
         << " answered within " << static_cast<long long>(o_.timeoutMs) << " ms\n";
    return kExitNoReply;
}

bool Session::reopen(Link& link, const WatchView* view, double& lostMs) {
    const double lostAt = env_.waiter.nowMs();
    link.close();
    bool back = false;
    while (!back) {
        if (!pauseUntil(env_.waiter.nowMs() + kReopenEveryMs, view)) {
            break;
        }
        const Link::OpenResult r = link.open(o_.line);
        back = r == Link::OpenResult::Opened;
        if (!back && log()) {
            log()->event((link.gateway() ? "still no gateway: " : "still no port: ") +
                         whyNotOpen(link, r, o_.line));
        }
    }
    lostMs += env_.waiter.nowMs() - lostAt;
    return back;
}

void Session::summary(const Tally& t, double ranMs) {
    long long failed = 0;
    std::string kinds;
    for (const auto& [kind, n] : t.failures) {
        failed += n;
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    }
    err_ << kProgram << "stopped after " << durationText(ranMs) << ": " << t.readings
         << (t.readings == 1 ? " reading, " : " readings, ")
         << (failed == 0 ? std::string("no failures")
                         : std::to_string(failed) + (failed == 1 ? " failure (" : " failures (") +
                               kinds + ")");
    if (t.lostMs > 0) {
        err_ << ", " << durationText(t.lostMs) << " without the "
             << (o_.gateway ? "gateway" : "port");
    }
    err_ << '\n';
}

int Session::watch() {
    const WatchOptions& w = inv_.watch;
    const bool csvOut = w.csv == "-";
    std::unique_ptr<WatchView> view;
    if (w.plot) {
        std::string whyNot;
        view = env_.openPlot ? env_.openPlot(o_.stations, whyNot) : nullptr;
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
    if (!w.csv.empty() && !csvOut) {
        target = inspectCsv(w.csv, w.overwrite);
        if (!target.refusal.empty()) {
            err_ << kProgram << target.refusal << '\n';
            return kExitUsage;
        }
    }
    const auto opened = chosenLink();
    Link& link = *opened;
    if (const auto failed = openLink(link)) {
        return *failed;
    }
    std::unique_ptr<std::ostream> csvFile;
    std::optional<CheckedOutput> fileOutput;
    const bool csvRows = !w.csv.empty();
    if (csvRows && !csvOut) {
        csvFile = env_.openLog ? env_.openLog(w.csv, w.overwrite) : openLogFile(w.csv, w.overwrite);
        if (!csvFile || !*csvFile) {
            err_ << kProgram << "cannot write " << printablePath(w.csv) << ": "
                 << std::strerror(errno) << '\n';
            return kExitUsage;
        }
        fileOutput.emplace(*csvFile, printablePath(w.csv), std::filesystem::path(w.csv));
    }
    CheckedOutput& csv = csvOut ? output_ : *fileOutput;
    Tally tally;
    const double began = env_.waiter.nowMs();
    // On standard output a failed write is reported once, at the end; but a
    // reader that left (watch | head) ends the run as Ctrl-C would: what it
    // logged is summed up after the failure.
    const auto outputEnded = [&](CheckedOutput& failed) -> int {
        if (!failed.readerLeft()) {
            return &failed == &output_ ? kExitOutput : outputFailed(failed);
        }
        outputFailed(failed);
        outputReported_ = outputReported_ || &failed == &output_;
        summary(tally, env_.waiter.nowMs() - began);
        return kExitOutput;
    };
    if (csvOut) {
        if (!csv.write(csvHeader())) {
            return kExitOutput;
        }
    } else if (csvRows) {
        if ((target.endLineFirst && !csv.write("\n")) ||
            (target.writeHeader && !csv.write(csvHeader()))) {
            return outputFailed(csv);
        }
    }
    // Standard output carries the CSV rows alone when they go there.
    const auto show = [&](const std::string& text) {
        if (!csvOut) {
            emit(text);
        }
    };

    DeviceCommand all;
    all.quantity = Quantity::Temperature;
    int result = kExitDone;
    bool stopped = false;
    for (long long n = 0; !stopped && (w.count == 0 || n < w.count); ++n) {
        if (!pauseUntil(0, view.get())) {
            stopped = true;
            break;
        }
        const double started = env_.waiter.nowMs();
        for (const int station : o_.stations) {
            if (env_.interrupted() || (view && !view->isOpen())) {
                stopped = true;
                break;
            }
            const WallTime at = env_.wallClock();
            const std::string when = stamp(at);
            Exchange e =
                link.transact(requestFor(all, static_cast<std::uint8_t>(station)), patience());
            if (e.outcome == Exchange::Outcome::Interrupted) {
                stopped = true;
                break;
            }
            if (e.outcome == Exchange::Outcome::Reply) {
                ++tally.readings;
                const Reading r = decodeReply(all, e.reply);
                show(o_.json ? watchJson(when, r) : watchText(when, r));
                if (csvRows && !csv.write(csvRow(when, r))) {
                    return outputEnded(csv);
                }
                if (view) {
                    view->add(at, station, r.channels);
                }
            } else if (e.outcome == Exchange::Outcome::PortFailure) {
                // The log goes on: the port is opened again until it is back,
                // without being asked to.
                explain(e, link);
                if (const auto advice = e.problem.rfind(SerialLibraryBase::kVanishedAdvice);
                    advice != std::string::npos) {
                    e.problem.replace(advice, std::string::npos,
                                      "watch opens it again every second until it is back.");
                }
                ++tally.failures[failureKind(e.outcome)];
                result = result == kExitDone ? kExitPort : result;
                const std::string lostAt = stamp(env_.wallClock());
                err_ << kProgram << lostAt << ": " << failureText(e, station, o_.timeoutMs) << '\n'
                     << kProgram
                     << (link.gateway() ? "connecting to the gateway again"
                                        : "opening the port again")
                     << " every second until it is back\n";
                if (o_.json) {
                    show(watchFailureJson(lostAt, e, station, o_.timeoutMs));
                }
                if (csvRows && !csv.write(csvEventRow(lostAt, "port lost: " + e.problem))) {
                    return outputEnded(csv);
                }
                const double lostBefore = tally.lostMs;
                if (!reopen(link, view.get(), tally.lostMs)) {
                    stopped = true;
                    break;
                }
                const std::string away = durationText(tally.lostMs - lostBefore);
                const std::string backAt = stamp(env_.wallClock());
                err_ << kProgram << backAt << ": the " << (link.gateway() ? "gateway" : "port")
                     << " is back after " << away << '\n';
                if (o_.json) {
                    show(jsonLine({{"time", backAt},
                                   {"event", "port back"},
                                   {"after_ms", std::llround(tally.lostMs - lostBefore)}}));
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
                err_ << kProgram << when << ": " << failureText(e, station, o_.timeoutMs) << '\n';
                if (o_.json) {
                    show(watchFailureJson(when, e, station, o_.timeoutMs));
                }
                if (csvRows && !csv.write(csvFailureRow(when, station, e))) {
                    return outputEnded(csv);
                }
            }
            if (output_.failed()) {
                // Nobody gets the readings: stop instead of talking to the device for nothing.
                return outputEnded(output_);
            }
        }
        const bool last = w.count != 0 && n + 1 >= w.count;
        if (!stopped && !last && !pauseUntil(started + w.intervalMs, view.get())) {
            stopped = true;
        }
    }
    if (stopped) {
        summary(tally, env_.waiter.nowMs() - began);
    }
    if (view && !stopped && view->isOpen() && !env_.interrupted()) {
        view->waitUntilClosed(env_.interrupted);
    }
    return result;
}

int Session::dump() {
    const auto opened = chosenLink();
    Link& link = *opened;
    if (const auto failed = openLink(link)) {
        return *failed;
    }
    const int station = o_.station();
    // Each quantity read as the window reads it, one request apiece: what
    // the device answers singly is known to work.
    const auto read = [&](Quantity q, int channel, Reading& r) -> std::optional<int> {
        DeviceCommand c;
        c.quantity = q;
        c.channel = channel;
        const ByteArray request = requestFor(c, static_cast<std::uint8_t>(station));
        Exchange e = link.transact(request, patience());
        if (e.outcome != Exchange::Outcome::Reply) {
            explain(e, link);
            if (c.quantity == Quantity::Restart) {
                noteRestartUnderWay(e, request, link);
            }
            return reportFailure(e, station);
        }
        r = decodeReply(c, e.reply);
        return std::nullopt;
    };
    Profile p;
    Reading r;
    for (const auto& [q, into] :
         std::vector<std::pair<Quantity, std::uint16_t*>>{{Quantity::Station, &p.station},
                                                          {Quantity::Baud, &p.baudCode},
                                                          {Quantity::Stop, &p.stopCode},
                                                          {Quantity::Parity, &p.parityCode},
                                                          {Quantity::Sensor, &p.sensorCode},
                                                          {Quantity::Id, &p.id}}) {
        if (const auto failed = read(q, 0, r)) {
            return *failed;
        }
        *into = r.word;
    }
    if (const auto failed = read(Quantity::Offset, 0, r)) {
        return *failed;
    }
    p.offsets = r.channels;
    if (const auto failed = read(Quantity::ModuleTemp, 0, r)) {
        return *failed;
    }
    p.moduleTemp = r.channels.empty() ? std::nullopt : r.channels.front().tenths;
    if (const auto failed = read(Quantity::Temperature, 0, r)) {
        return *failed;
    }
    p.temperatures = r.channels;
    emit(profileJson(p));
    return kExitDone;
}

int Session::apply() {
    const ApplyOptions& a = inv_.apply;
    const ParsedProfile parsed = readProfile(a.file, env_.input, env_.interrupted, a.force);
    if (!parsed.settings) {
        err_ << kProgram << parsed.error << '\n';
        return parsed.interrupted ? env_.interruptionExitCode() : kExitUsage;
    }
    const std::string name = a.file == "-" ? "standard input" : printablePath(a.file);
    const ProfileSettings& s = *parsed.settings;
    if (s.empty() && !a.restart) {
        err_ << kProgram << name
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
    std::vector<Step> steps;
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
    const DeviceCommand restart{true, Quantity::Restart, 0, {o_.restartCode}};
    const auto station = static_cast<std::uint8_t>(o_.station());

    if (a.dryRun) {
        // In the framing the link would send, numbered as it would number them.
        const bool mbapFraming = o_.gateway && o_.gateway->framing == Framing::Mbap;
        std::uint16_t transaction = 0;
        const auto frame = [&](const DeviceCommand& c, const std::string& what) {
            const ByteArray rtu = requestFor(c, station);
            const std::string hex =
                GetHEXString(mbapFraming ? mbap::fromRtu(++transaction, rtu).value_or(rtu) : rtu);
            emit(o_.json ? jsonLine({{"frame", hex}, {"what", what}}) : hex + "  " + what + "\n");
        };
        for (const Step& st : steps) {
            std::string what = writeText(st.write, station);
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
        ~Quiet() { env.setLastWords(""); }
    } quiet{env_};
    const auto doneText = [&](std::size_t done) {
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
        env_.setLastWords(kProgram + std::string("stopped at once: ") + doneText(done) + "; " +
                          what + "\n");
    };
    underWay(0, "nothing was sent");
    // Stops before the next write; the one in progress has been read back.
    const auto stopped = [&](std::size_t done, const std::string& notDone) {
        const std::string message = "interrupted: " + doneText(done) + "; " + notDone;
        err_ << kProgram << message << '\n';
        if (o_.json) {
            emit(jsonLine({{"error", "interrupted"}, {"station", station}, {"message", message}}));
        }
        return env_.interruptionExitCode();
    };
    const auto notSent = [&](std::size_t done) {
        const std::size_t left = steps.size() - done;
        return (left == 1 ? std::string("the other one was")
                          : "the other " + std::to_string(left) + " were") +
               " not sent" + (a.restart ? ", and the device was not restarted" : "");
    };

    const auto opened = chosenLink();
    Link& link = *opened;
    if (const auto failed = openLink(link)) {
        return *failed;
    }
    const auto failed = [&](Exchange& e, std::size_t done) {
        explain(e, link);
        const int code = reportFailure(e, station);
        if (done > 0) {
            err_ << kProgram << "the first " << done << " of " << steps.size()
                 << " settings were written and read back before this\n";
        }
        return code;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        if (env_.interrupted()) {
            return stopped(i, i == 0 ? "nothing was sent" : notSent(i));
        }
        std::string writing = writeText(st.write, station);
        writing.pop_back();
        underWay(i, "\"" + writing + "\" was being written, and may have reached the device");
        // A stop asked for now comes after the read-back.
        const Waiter::Hold whole(env_.waiter);
        Exchange e = link.transact(requestFor(st.write, station), patience());
        if (e.outcome != Exchange::Outcome::Reply) {
            return failed(e, i);
        }
        underWay(i, "\"" + writing + "\" was written, and was being read back");
        Exchange back = link.transact(requestFor(st.readBack, station), patience());
        if (back.outcome != Exchange::Outcome::Reply) {
            return failed(back, i);
        }
        const Reading r = decodeReply(st.readBack, back.reply);
        std::vector<std::uint16_t> got;
        for (const ChannelValue& v : r.channels) {
            got.push_back(static_cast<std::uint16_t>(v.tenths.value_or(0)));
        }
        if (r.channels.empty()) {
            got = {r.word};
        }
        if (got != st.write.values) {
            DeviceCommand seen = st.write;
            seen.values = got;
            std::string wrote = writeText(st.write, station);
            std::string holds = writeText(seen, station);
            wrote.pop_back();
            holds.pop_back();
            err_ << kProgram << "station " << int{station}
                 << " did not keep what was written: " << wrote
                 << ", but it reads back as: " << holds << '\n';
            if (i > 0) {
                err_ << kProgram << doneText(i) << " before this\n";
            }
            if (o_.json) {
                emit(jsonLine({{"error", "read back"},
                               {"station", station},
                               {"message", wrote + ", but it reads back as: " + holds}}));
            }
            return kExitDeviceError;
        }
        if (o_.json) {
            Json line = writeObject(st.write, e.reply[0]);
            line["read_back"] = true;
            emit(jsonLine(line));
        } else {
            std::string line = writeText(st.write, e.reply[0]);
            line.pop_back();
            emit(line + " (read back)\n");
        }
        underWay(i + 1, i + 1 == steps.size() ? "nothing else was to be sent" : notSent(i + 1));
        if (output_.failed()) {
            outputFailed(output_);
            outputReported_ = true;
            err_ << kProgram << doneText(i + 1) << "; "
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
    if (env_.interrupted()) {
        return stopped(steps.size(), "the device was not restarted");
    }
    underWay(steps.size(), "the restart was being sent, and may have reached the device");
    const ByteArray restartRequest = requestFor(restart, station);
    Exchange e = [&] {
        const Waiter::Hold whole(env_.waiter);
        return link.transact(restartRequest, patience());
    }();
    if (e.outcome != Exchange::Outcome::Reply) {
        noteRestartUnderWay(e, restartRequest, link);
        return failed(e, steps.size());
    }
    emit(o_.json ? writeJson(restart, e.reply[0]) : writeText(restart, e.reply[0]));
    underWay(steps.size(),
             "the device was restarted, and was being looked for at its new settings");
    // Where the device listens now: found there, the job is done.
    const LineSettings now = deviceLine(o_.line, s);
    const auto newStation = static_cast<std::uint8_t>(s.station.value_or(station));
    const Gateway* gateway = link.gateway();
    if (!gateway && Global::BaudToCode(now.baud) < 0) {
        err_ << kProgram << "the device now runs at " << now.baud
             << " bit/s, which no serial port here can be set to\n";
        return kExitDone;
    }
    // A gateway keeps its own line: it is connected to again, and finds the
    // device only where its line settings still match the device's.
    if (const auto refused = openLink(link, gateway ? nullptr : &now)) {
        return *refused;
    }
    const double until = env_.waiter.nowMs() + kFindAfterRestartMs;
    Exchange found;
    do {
        found =
            link.transact(master::readRequest(newStation, device::reg::kStation, 1), patience());
        if (found.outcome == Exchange::Outcome::PortFailure) {
            return failed(found, steps.size());
        }
        if (found.outcome != Exchange::Outcome::Reply) {
            pauseUntil(std::min(until, env_.waiter.nowMs() + 100.0), nullptr);
        }
    } while (found.outcome != Exchange::Outcome::Reply && env_.waiter.nowMs() < until &&
             !env_.interrupted());
    const std::string where =
        "station " + std::to_string(newStation) +
        (gateway ? " behind the gateway at " + gateway->address() : " at " + lineText(now));
    if (found.outcome != Exchange::Outcome::Reply && env_.interrupted()) {
        return stopped(steps.size(),
                       "the device was restarted, and was not looked for as " + where);
    }
    if (found.outcome != Exchange::Outcome::Reply) {
        err_ << kProgram << "after the restart, no answer from " << where << " within "
             << durationText(kFindAfterRestartMs) << '\n';
        if (gateway && (s.baud || s.stop || s.parity)) {
            err_ << kProgram << "the device's line is now " << lineText(now)
                 << ": set the gateway's line to match\n";
        }
        if (o_.json) {
            emit(jsonLine({{"error", "timeout"},
                           {"station", newStation},
                           {"message", "after the restart, no answer from " + where}}));
        }
        return kExitNoReply;
    }
    if (gateway) {
        emit(o_.json ? jsonLine({{"station", newStation},
                                 {"answers", true},
                                 {"gateway", gateway->address()}})
                     : "the device answers as " + where + "\n");
        return kExitDone;
    }
    emit(o_.json ? jsonLine({{"station", newStation},
                             {"answers", true},
                             {"baud", now.baud},
                             {"parity", parityWord(now.parity)},
                             {"stop", now.stopBits}})
                 : "the device answers as " + where + "\n");
    return kExitDone;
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
    if (inv.options.gateway && env.socket == nullptr) {
        err << kProgram << "--tcp: this build of tq80ctl cannot reach gateways\n";
        return kExitUsage;
    }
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
    case Action::Dump:
        return session.finish(session.dump());
    case Action::Apply:
        return session.finish(session.apply());
    case Action::Ports:
        return session.finish(session.ports());
    }
    return kExitUsage;
}

} // namespace tq80::ctl
