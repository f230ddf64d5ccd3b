#include "ctl/Transaction.h"

#include "ctl/Frames.h"
#include "modbus/Mbap.h"
#include "serial/Global.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tq80::ctl {

namespace {

constexpr double kGatewayFrameGapMs = 50.0;
// Frames of other transactions taken and dropped while waiting for ours.
constexpr int kMaxForeignFrames = 16;
// Over RTU framing a reply given up on may still be under way: a gateway
// that waited longer than we did passes it on a little after our time-out.
// It must not pass for the answer to the next request.
constexpr double kLateReplyMarginMs = 100.0;

// The gateway's own word that the device behind it did not answer.
bool gatewayGaveUp(std::uint8_t exceptionCode) {
    return exceptionCode == 0x0A || exceptionCode == 0x0B;
}

std::string framesText(int n, const char* what) {
    return std::to_string(n) + (n == 1 ? " frame " : " frames ") + what;
}

// Long enough for the longest frame at the slowest rate, plus a margin for
// a driver that is slow to take it.
std::uint32_t writeTimeoutMs(const LineSettings& line) {
    return static_cast<std::uint32_t>(500.0 + line.charMs() * (kMaxFrame + 4));
}

} // namespace

int LineSettings::modeWord() const {
    int mode = SerialLibrary::kDataBits8;
    if (parity == 1) {
        mode |= SerialLibrary::kParityOdd;
    } else if (parity == 2) {
        mode |= SerialLibrary::kParityEven;
    }
    if (stopBits == 2) {
        mode |= SerialLibrary::kStopBits2;
    }
    return mode;
}

std::string Gateway::address() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

InputSource::Wait Link::SerialInput::waitForInput(double timeoutMs, int bytes) {
    const int r = library_->waitForInput(port_, timeoutMs, bytes);
    return r == SerialLibrary::kCannotWait      ? Wait::Unsupported
           : r == SerialLibrary::kInputTimedOut ? Wait::TimedOut
                                                : Wait::Ready;
}

Link::Link(SerialLibrary& library, int port, Waiter& waiter, TrafficLog* log)
    : library_(&library)
    , port_(port)
    , serialInput_(&library, port)
    , waiter_(waiter)
    , log_(log) {}

Link::Link(Socket& socket, Gateway gateway, Waiter& waiter, TrafficLog* log)
    : socket_(&socket)
    , gateway_(std::move(gateway))
    , serialInput_(nullptr, 0)
    , waiter_(waiter)
    , log_(log) {}

Link::~Link() {
    close();
}

Link::OpenResult Link::open(const LineSettings& line) {
    close();
    line_ = line;
    // Nothing has been sent on a port just opened: the first request needs no
    // silence before it (stale bytes, if any, still get theirs).
    busyUntil_ = -std::numeric_limits<double>::infinity();
    if (socket_) {
        if (!socket_->connect(gateway_.host, gateway_.port, gateway_.connectTimeoutMs)) {
            return OpenResult::OpenFailed;
        }
        open_ = true;
        return OpenResult::Opened;
    }
    const int rateCode = Global::BaudToCode(line.baud);
    if (rateCode < 0) {
        return OpenResult::SettingsRefused;
    }
    if (library_->sio_open(port_) != 0) {
        library_->sio_close(port_);
        return OpenResult::OpenFailed;
    }
    if (library_->sio_ioctl(port_, rateCode, line.modeWord()) != 0 ||
        library_->sio_flowctrl(port_, SerialLibrary::kFlowNone) != 0) {
        library_->sio_close(port_);
        return OpenResult::SettingsRefused;
    }
    library_->sio_SetWriteTimeouts(port_, writeTimeoutMs(line));
    open_ = true;
    return OpenResult::Opened;
}

void Link::close() {
    if (!open_) {
        return;
    }
    if (socket_) {
        socket_->close();
    } else {
        library_->sio_close(port_);
    }
    open_ = false;
}

int Link::readSome(std::uint8_t* buf, int len) {
    if (socket_) {
        return socket_->receive(buf, len);
    }
    return library_->sio_read(port_, buf, len);
}

int Link::writeFrame(const ByteArray& frame) {
    const int len = static_cast<int>(frame.size());
    if (socket_) {
        return socket_->send(frame.data(), len, gateway_.connectTimeoutMs);
    }
    return library_->sio_write(port_, frame.data(), len);
}

InputSource& Link::input() {
    if (socket_) {
        return *socket_;
    }
    return serialInput_;
}

double Link::frameGapMs() const {
    // A gateway hands a frame over in one piece, or streams it at its line's
    // rate: a pause of 50 ms is more than 3.5 characters down to 1200 bit/s.
    return socket_ ? kGatewayFrameGapMs : line_.silenceMs();
}

void Link::awaitSilence() {
    waiter_.sleepUntil(busyUntil_ + silenceMs());
}

void Link::settle(double patienceMs, bool& failed) {
    const double began = waiter_.nowMs();
    double quietFrom = std::max(*gaveUpAt_, busyUntil_);
    gaveUpAt_.reset();
    // A gateway that never falls silent must not hold us here for ever.
    while (!waiter_.interrupted() && waiter_.nowMs() < began + patienceMs) {
        const double until = quietFrom + kGatewayFrameGapMs + kLateReplyMarginMs;
        if (waiter_.nowMs() >= until) {
            return;
        }
        waiter_.awaitInput(input(), until, 1);
        if (drainStale(failed)) {
            quietFrom = busyUntil_;
        }
        if (failed) {
            return;
        }
    }
}

bool Link::drainStale(bool& failed) {
    ByteArray stale;
    std::array<std::uint8_t, 256> chunk{};
    for (;;) {
        const int n = readSome(chunk.data(), static_cast<int>(chunk.size()));
        if (n < 0) {
            failed = true;
        }
        if (n <= 0) {
            break;
        }
        stale.insert(stale.end(), chunk.begin(), chunk.begin() + n);
        // A line that never stops talking must not hold us here.
        if (stale.size() > 4 * kMaxFrame) {
            break;
        }
    }
    if (stale.empty()) {
        return false;
    }
    if (log_) {
        log_->frame("RX", stale, "stale, dropped");
    }
    busyUntil_ = waiter_.nowMs();
    return true;
}

Exchange Link::transact(const ByteArray& request, const Patience& patience) {
    Exchange result;
    const int attempts = 1 + std::max(0, patience.retries);
    for (int i = 1; i <= attempts; ++i) {
        result = attempt(request, patience);
        result.attempts = i;
        using O = Exchange::Outcome;
        if (result.outcome != O::Timeout && result.outcome != O::Malformed) {
            break;
        }
    }
    return result;
}

Exchange Link::attempt(const ByteArray& request, const Patience& patience) {
    Exchange result;
    result.overGateway = socket_ != nullptr;
    if (!open_) {
        result.outcome = Exchange::Outcome::PortFailure;
        result.problem = socket_ ? "not connected to the gateway" : "the port is not open";
        return result;
    }
    const char* readFailure =
        socket_ ? "the connection to the gateway failed" : "reading from the port failed";
    // A read that fails (not merely empty) means the port is gone: waiting out
    // the time-out could not bring a reply.
    const auto readFailed = [&] {
        result.outcome = Exchange::Outcome::PortFailure;
        result.problem = readFailure;
        if (log_) {
            log_->event(readFailure);
        }
        return result;
    };
    const auto interrupted = [&] {
        result.outcome = Exchange::Outcome::Interrupted;
        result.problem = "interrupted";
        if (log_) {
            log_->event("interrupted");
        }
        return result;
    };
    if (waiter_.interrupted()) {
        return interrupted();
    }
    // Old bytes (a late reply, noise) would pass for the start of this reply.
    bool failed = false;
    if (gaveUpAt_) {
        settle(patience.timeoutMs + kGatewayFrameGapMs + kLateReplyMarginMs, failed);
    }
    awaitSilence();
    for (int round = 0; !failed && round < 8 && drainStale(failed); ++round) {
        awaitSilence();
    }
    if (failed) {
        return readFailed();
    }
    if (waiter_.interrupted()) {
        return interrupted();
    }

    const bool mbap = socket_ && gateway_.framing == Framing::Mbap;
    const std::uint16_t transaction = mbap ? ++transaction_ : 0;
    ByteArray wire = request;
    if (mbap) {
        const auto framed = mbap::fromRtu(transaction, request);
        if (!framed) {
            result.outcome = Exchange::Outcome::Malformed;
            result.problem = "a request of " + std::to_string(request.size()) + " bytes";
            return result;
        }
        wire = *framed;
    }
    const int written = writeFrame(wire);
    const double writeReturn = waiter_.nowMs();
    if (log_) {
        log_->frame("TX", wire, written == static_cast<int>(wire.size()) ? "" : "failed");
    }
    if (written != static_cast<int>(wire.size())) {
        result.outcome = Exchange::Outcome::PortFailure;
        result.problem =
            written < 0 ? (socket_ ? "sending to the gateway failed" : "writing to the port failed")
                        : "the port took " + std::to_string(written) + " of " +
                              std::to_string(wire.size()) + " bytes";
        return result;
    }
    const double onWire = writeReturn + charMs() * static_cast<double>(wire.size());
    busyUntil_ = onWire;

    // What the reply's first bytes say of its length, in the framing in use.
    const auto shapeOf = [&](const ByteArray& head) {
        if (!mbap) {
            return expectedReplyLength(request, head);
        }
        const auto header = mbap::parseHeader(head);
        if (!header) {
            return ReplyLength{ReplyLength::Kind::NeedMore, 0};
        }
        return header->plausible() ? ReplyLength{ReplyLength::Kind::Known, header->frameLength()}
                                   : ReplyLength{ReplyLength::Kind::Unknown, 0};
    };
    const std::size_t maxWire = mbap ? mbap::kMaxFrame : kMaxFrame;
    // Over a gateway no line of ours bounds the reply: a gateway that drips
    // it, or sends frame after frame of other transactions, is given the
    // time-out and the reply's own time on a line at our rate, no more.
    const auto exchangeEnd = [&](const ReplyLength& shape) {
        if (!socket_) {
            return std::numeric_limits<double>::infinity();
        }
        std::size_t rtuLength = kMaxFrame;
        if (shape.kind == ReplyLength::Kind::Known) {
            // An MBAP frame has 6 bytes of header before the unit, an RTU frame 2 of CRC after.
            rtuLength = std::min(kMaxFrame, mbap ? shape.length - 4 : shape.length);
        }
        return writeReturn + patience.timeoutMs + line_.charMs() * static_cast<double>(rtuLength);
    };
    const auto waitedText = [&] {
        return std::to_string(static_cast<long long>(patience.timeoutMs)) + " ms";
    };

    ByteArray got;
    std::array<std::uint8_t, mbap::kMaxFrame> chunk{};
    double quietSince = patience.fromWriteReturn || socket_ ? writeReturn : onWire;
    bool heardAny = false;
    int foreign = 0;
    // The last wait was for the rest of the reply, and whether it came to nothing.
    bool restWait = false;
    bool stalled = false;
    // When the wait for the rest began, and how many bytes it waited for.
    double restFrom = 0;
    int restBytes = 0;
    for (;;) {
        const int room = static_cast<int>(maxWire - got.size());
        const int n = room > 0 ? readSome(chunk.data(), room) : 0;
        const double now = waiter_.nowMs();
        if (n < 0) {
            if (log_ && !got.empty()) {
                log_->frame("RX", got, "incomplete");
            }
            result.reply = got;
            return readFailed();
        }
        if (n > 0) {
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
            double lastByte = now;
            if (restWait && n < restBytes && charMs() > 0) {
                // The wait for the rest ran out with only part of it: the
                // bytes came back to back from its start (a frame has no
                // pauses), and the silence runs from the last of them, not
                // from this read.
                lastByte = std::min(now, restFrom + charMs() * n);
            }
            quietSince = lastByte;
            busyUntil_ = lastByte;
            heardAny = true;
            stalled = false;
        } else if (restWait) {
            stalled = true;
        }
        const ReplyLength shape = shapeOf(got);
        if (shape.kind == ReplyLength::Kind::Known && got.size() >= shape.length) {
            const ByteArray extra(got.begin() + static_cast<long>(shape.length), got.end());
            got.resize(shape.length);
            if (mbap) {
                const std::uint16_t id = mbap::parseHeader(got)->transaction;
                if (id != transaction) {
                    if (++foreign > kMaxForeignFrames) {
                        result.outcome = Exchange::Outcome::Malformed;
                        result.problem = "more than " + std::to_string(kMaxForeignFrames) +
                                         " frames of other transactions";
                        result.reply = got;
                        return result;
                    }
                    // A late answer to a request given up on: not this one's.
                    if (log_) {
                        log_->frame("RX", got,
                                    "transaction " + std::to_string(id) + ", not ours, dropped");
                    }
                    got = extra;
                    continue;
                }
            }
            if (log_) {
                log_->frame("RX", got, "");
                if (!extra.empty()) {
                    // Beyond the frame: noise, or a second answer; not ours.
                    log_->frame("RX", extra, "after the reply, dropped");
                }
            }
            const ByteArray reply = mbap ? mbap::toRtu(got).value_or(ByteArray{}) : got;
            ReplyCheck check = checkReply(request, reply);
            if (mbap && check.kind == ReplyCheck::Kind::Malformed) {
                // The length field framed the PDU: a PDU of another length
                // is the header's fault or the PDU's, not the byte count's.
                const ReplyLength own = expectedReplyLength(request, reply);
                if (own.kind == ReplyLength::Kind::Known && own.length != reply.size()) {
                    check.problem = "the Modbus TCP length field gives " +
                                    std::to_string(reply.size() - 2) +
                                    " bytes of unit and PDU, but the PDU's own length makes " +
                                    std::to_string(own.length - 2);
                }
            }
            switch (check.kind) {
            case ReplyCheck::Kind::Good:
                result.outcome = Exchange::Outcome::Reply;
                result.reply = reply;
                break;
            case ReplyCheck::Kind::Exception:
                result.reply = reply;
                result.exceptionCode = check.exceptionCode;
                if (socket_ && gatewayGaveUp(check.exceptionCode)) {
                    // The gateway heard nothing from the station: that is no
                    // reply from it, to be retried as a time-out is.
                    result.outcome = Exchange::Outcome::Timeout;
                    result.problem = "the gateway answered with exception " +
                                     GetHEXString({check.exceptionCode}) + " (" +
                                     exceptionName(check.exceptionCode) + ")";
                    break;
                }
                result.outcome = Exchange::Outcome::Exception;
                break;
            case ReplyCheck::Kind::Malformed:
                result.outcome = Exchange::Outcome::Malformed;
                result.problem = check.problem;
                result.reply = got;
                break;
            }
            return result;
        }
        const bool full = got.size() >= maxWire;
        const bool endedBySilence = shape.kind == ReplyLength::Kind::Unknown && heardAny &&
                                    now - quietSince >= frameGapMs();
        if (full || endedBySilence) {
            if (log_) {
                log_->frame("RX", got, "not a reply to the request");
            }
            result.outcome = Exchange::Outcome::Malformed;
            result.reply = got;
            if (mbap) {
                const auto header = mbap::parseHeader(got);
                result.problem = header ? "not a Modbus TCP header (protocol " +
                                              std::to_string(header->protocol) + ", length " +
                                              std::to_string(header->length) + ")"
                                        : "a frame of " + std::to_string(got.size()) + " bytes";
            } else {
                const ReplyCheck check = checkReply(request, got);
                result.problem = check.kind == ReplyCheck::Kind::Malformed
                                     ? check.problem
                                     : "a frame that does not answer the request";
            }
            if (full) {
                result.problem = "more than " + std::to_string(maxWire) + " bytes";
            }
            return result;
        }
        const double deadline = quietSince + patience.timeoutMs;
        const double end = exchangeEnd(shape);
        if (now >= deadline || now >= end) {
            result.reply = got;
            if (socket_ && !mbap) {
                gaveUpAt_ = now;
            }
            const std::string ofLength = shape.kind == ReplyLength::Kind::Known
                                             ? " of " + std::to_string(shape.length)
                                             : std::string();
            if (got.empty()) {
                result.outcome = Exchange::Outcome::Timeout;
                if (foreign > 0) {
                    result.problem = "only " + framesText(foreign, "of other transactions") +
                                     " came, none answering this request";
                } else if (socket_ && !heardAny && request[0] != 0) {
                    // Silence is what a gateway of the other framing gives,
                    // as it cannot read the request; many replies to a
                    // broadcast may have been dropped instead.
                    result.problem = mbap ? "nothing came back through the gateway; if it "
                                            "speaks RTU over TCP, try --framing rtu"
                                          : "nothing came back through the gateway; if it "
                                            "speaks Modbus TCP, try --framing mbap";
                }
                if (log_) {
                    log_->event("no reply within " + waitedText());
                }
            } else {
                result.outcome = Exchange::Outcome::Malformed;
                // Still trickling in when its time was up, or stopped.
                const bool trickling = now < deadline && now - quietSince < kGatewayFrameGapMs;
                result.problem =
                    trickling ? "the reply came too slowly: " + std::to_string(got.size()) +
                                    ofLength + " bytes in " +
                                    std::to_string(
                                        static_cast<long long>(std::floor(now - writeReturn))) +
                                    " ms"
                              : "the reply stopped after " + std::to_string(got.size()) + ofLength +
                                    " bytes";
                if (log_) {
                    log_->frame("RX", got, "incomplete");
                }
            }
            return result;
        }
        if (waiter_.interrupted()) {
            result.reply = got;
            return interrupted();
        }
        double next = std::min(deadline, end);
        int bytes = 1;
        restWait = false;
        if (shape.kind == ReplyLength::Kind::Unknown && heardAny) {
            next = std::min(next, quietSince + frameGapMs());
        } else if (shape.kind == ReplyLength::Kind::Known && !stalled) {
            // The rest of a reply whose length is known: one wake-up once it
            // is all there, rather than one a character. No later than the
            // line could take to bring it, though, so that a reply that stops
            // short is still timed from about its last byte; once one such
            // wait brought nothing, every byte counts again.
            bytes = static_cast<int>(shape.length - got.size());
            restWait = true;
            restFrom = now;
            restBytes = bytes;
            if (charMs() > 0) {
                next = std::min(next, now + charMs() * (bytes + 2) + 1.0);
            }
        }
        waiter_.awaitInput(input(), next, bytes);
    }
}

} // namespace tq80::ctl
