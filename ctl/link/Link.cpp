#include "ctl/link/Link.h"

#include "modbus/Adu.h"
#include "modbus/ExactRounding.h"
#include "modbus/MasterFrames.h"
#include "modbus/Mbap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tq80::ctl {

namespace {

constexpr double kGatewayFrameGapMs = GatewayTransport::kFrameGapMs;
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

} // namespace

// The request as it went on the wire, and when.
struct Link::Sent {
    ByteArray wire;
    std::uint16_t transaction = 0;
    double writeReturn = 0;
    double onWire = 0;
};

// What the receive loop has heard of the reply so far.
struct Link::Reception {
    ByteArray got;
    double quietSince = 0;
    bool heardAny = false;
    int foreign = 0;
    // The last wait was for the rest of the reply, and whether it came to nothing.
    bool restWait = false;
    bool stalled = false;
    // When the wait for the rest began, and how many bytes it waited for.
    double restFrom = 0;
    int restBytes = 0;
};

Link::Link(SerialLibrary& library, int port, Waiter& waiter, TrafficLog* log)
    : serial_(std::make_unique<SerialTransport>(library, port))
    , transport_(*serial_)
    , waiter_(waiter)
    , log_(log) {}

Link::Link(Socket& socket, Gateway gateway, Waiter& waiter, TrafficLog* log)
    : gateway_(std::make_unique<GatewayTransport>(socket, std::move(gateway)))
    , transport_(*gateway_)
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
    const OpenResult r = transport_.open(line);
    open_ = r == OpenResult::Opened;
    return r;
}

void Link::close() {
    if (!open_) {
        return;
    }
    transport_.close();
    open_ = false;
}

void Link::awaitSilence() {
    waiter_.sleepUntil(busyUntil_ + transport_.silenceMs());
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
        waiter_.awaitInput(transport_.input(), until, 1);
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
        const int n = transport_.read(chunk.data(), static_cast<int>(chunk.size()));
        if (n < 0) {
            failed = true;
        }
        if (n <= 0) {
            break;
        }
        stale.insert(stale.end(), chunk.begin(), chunk.begin() + n);
        // A line that never stops talking must not hold us here.
        if (stale.size() > 4 * rtu::kMaxFrame) {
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

Exchange Link::failedRead(Exchange& result) {
    // A read that fails (not merely empty) means the port is gone: waiting out
    // the time-out could not bring a reply.
    const char* why = transport_.words().readFailed;
    result.outcome = Exchange::Outcome::PortFailure;
    result.problem = why;
    if (log_) {
        log_->event(why);
    }
    return result;
}

Exchange Link::interrupted(Exchange& result) {
    result.outcome = Exchange::Outcome::Interrupted;
    result.problem = "interrupted";
    if (log_) {
        log_->event("interrupted");
    }
    return result;
}

Exchange Link::attempt(const ByteArray& request, const Patience& patience) {
    Exchange result;
    result.overGateway = transport_.isGateway();
    if (!open_) {
        result.outcome = Exchange::Outcome::PortFailure;
        result.problem = transport_.words().notOpen;
        return result;
    }
    if (waiter_.interrupted()) {
        return interrupted(result);
    }
    if (!prepare(patience)) {
        return failedRead(result);
    }
    if (waiter_.interrupted()) {
        return interrupted(result);
    }
    const std::optional<Sent> sent = send(request, result);
    if (!sent) {
        return result;
    }
    return receive(request, patience, *sent, result);
}

bool Link::prepare(const Patience& patience) {
    // Old bytes (a late reply, noise) would pass for the start of this reply.
    bool failed = false;
    if (gaveUpAt_) {
        settle(patience.timeoutMs + kGatewayFrameGapMs + kLateReplyMarginMs, failed);
    }
    awaitSilence();
    for (int round = 0; !failed && round < 8 && drainStale(failed); ++round) {
        awaitSilence();
    }
    return !failed;
}

std::optional<Link::Sent> Link::send(const ByteArray& request, Exchange& result) {
    const Framing framing = transport_.framing();
    Sent sent;
    sent.transaction = adu::hasTransactionId(framing) ? ++transaction_ : 0;
    const auto framed = adu::frameRequest(framing, sent.transaction, request);
    if (!framed) {
        result.outcome = Exchange::Outcome::Malformed;
        result.problem = "a request of " + std::to_string(request.size()) + " bytes";
        return std::nullopt;
    }
    sent.wire = *framed;
    const int written = transport_.write(sent.wire);
    sent.writeReturn = waiter_.nowMs();
    result.writtenAtMs = sent.writeReturn;
    const bool whole = written == static_cast<int>(sent.wire.size());
    if (log_) {
        log_->frame("TX", sent.wire, whole ? "" : "failed");
    }
    if (!whole) {
        result.outcome = Exchange::Outcome::PortFailure;
        result.problem = written < 0 ? std::string(transport_.words().writeFailed)
                                     : "the port took " + std::to_string(written) + " of " +
                                           std::to_string(sent.wire.size()) + " bytes";
        return std::nullopt;
    }
    sent.onWire = sent.writeReturn + transport_.charMs() * static_cast<double>(sent.wire.size());
    busyUntil_ = sent.onWire;
    return sent;
}

Exchange Link::receive(const ByteArray& request, const Patience& patience, const Sent& sent,
                       Exchange& result) {
    const Framing framing = transport_.framing();
    const double charMs = transport_.charMs();
    const std::size_t maxWire = adu::maxFrame(framing);
    // Over a gateway no line of ours bounds the reply: a gateway that drips
    // it, or sends frame after frame of other transactions, is given the
    // time-out and the reply's own time on a line at our rate, no more.
    const auto exchangeEnd = [&](const rtu::ReplyLength& shape) {
        if (!transport_.isGateway()) {
            return std::numeric_limits<double>::infinity();
        }
        std::size_t rtuLength = rtu::kMaxFrame;
        if (shape.kind == rtu::ReplyLength::Kind::Known) {
            rtuLength = std::min(rtu::kMaxFrame, adu::rtuLength(framing, shape.length));
        }
        return sent.writeReturn + patience.timeoutMs +
               line_.charTimeMs() * static_cast<double>(rtuLength);
    };

    Reception r;
    std::array<std::uint8_t, mbap::kMaxFrame> chunk{};
    r.quietSince =
        patience.fromWriteReturn || transport_.isGateway() ? sent.writeReturn : sent.onWire;
    for (;;) {
        const int room = static_cast<int>(maxWire - r.got.size());
        const int n = room > 0 ? transport_.read(chunk.data(), room) : 0;
        const double now = waiter_.nowMs();
        if (n < 0) {
            if (log_ && !r.got.empty()) {
                log_->frame("RX", r.got, "incomplete");
            }
            result.reply = r.got;
            return failedRead(result);
        }
        if (n > 0) {
            r.got.insert(r.got.end(), chunk.begin(), chunk.begin() + n);
            double lastByte = now;
            if (r.restWait && n < r.restBytes && charMs > 0) {
                // The wait for the rest ran out with only part of it: the
                // bytes came back to back from its start (a frame has no
                // pauses), and the silence runs from the last of them, not
                // from this read.
                lastByte = std::min(now, r.restFrom + charMs * n);
            }
            r.quietSince = lastByte;
            busyUntil_ = lastByte;
            r.heardAny = true;
            r.stalled = false;
        } else if (r.restWait) {
            r.stalled = true;
        }
        const rtu::ReplyLength shape = adu::replyLength(framing, request, r.got);
        if (shape.kind == rtu::ReplyLength::Kind::Known && r.got.size() >= shape.length) {
            const ByteArray extra(r.got.begin() + static_cast<long>(shape.length), r.got.end());
            r.got.resize(shape.length);
            const auto id = adu::transactionOf(framing, r.got);
            if (id && *id != sent.transaction) {
                if (++r.foreign > kMaxForeignFrames) {
                    result.outcome = Exchange::Outcome::Malformed;
                    result.problem = "more than " + std::to_string(kMaxForeignFrames) +
                                     " frames of other transactions";
                    result.reply = r.got;
                    return result;
                }
                // A late answer to a request given up on: not this one's.
                if (log_) {
                    log_->frame("RX", r.got,
                                "transaction " + std::to_string(*id) + ", not ours, dropped");
                }
                r.got = extra;
                continue;
            }
            if (log_) {
                log_->frame("RX", r.got, "");
                if (!extra.empty()) {
                    // Beyond the frame: noise, or a second answer; not ours.
                    log_->frame("RX", extra, "after the reply, dropped");
                }
            }
            judge(request, r.got, result);
            return result;
        }
        const bool full = r.got.size() >= maxWire;
        const bool endedBySilence = shape.kind == rtu::ReplyLength::Kind::Unknown && r.heardAny &&
                                    now - r.quietSince >= transport_.frameGapMs();
        if (full || endedBySilence) {
            judgeUnframed(request, r.got, full, result);
            return result;
        }
        const double deadline = r.quietSince + patience.timeoutMs;
        const double end = exchangeEnd(shape);
        if (now >= deadline || now >= end) {
            if (transport_.isGateway() && !adu::hasTransactionId(framing)) {
                gaveUpAt_ = now;
            }
            judgeGivenUp(request, patience, sent, r, now, result);
            return result;
        }
        if (waiter_.interrupted()) {
            result.reply = r.got;
            return interrupted(result);
        }
        double next = std::min(deadline, end);
        int bytes = 1;
        r.restWait = false;
        if (shape.kind == rtu::ReplyLength::Kind::Unknown && r.heardAny) {
            next = std::min(next, r.quietSince + transport_.frameGapMs());
        } else if (shape.kind == rtu::ReplyLength::Kind::Known && !r.stalled) {
            // The rest of a reply whose length is known: one wake-up once it
            // is all there, rather than one a character. No later than the
            // line could take to bring it, though, so that a reply that stops
            // short is still timed from about its last byte; once one such
            // wait brought nothing, every byte counts again.
            bytes = static_cast<int>(shape.length - r.got.size());
            r.restWait = true;
            r.restFrom = now;
            r.restBytes = bytes;
            if (charMs > 0) {
                next = std::min(next, now + charMs * (bytes + 2) + 1.0);
            }
        }
        waiter_.awaitInput(transport_.input(), next, bytes);
    }
}

void Link::judge(const ByteArray& request, const ByteArray& frame, Exchange& result) {
    const Framing framing = transport_.framing();
    const ByteArray reply = adu::unframeReply(framing, frame);
    master::ReplyCheck check = master::checkReply(request, reply);
    if (framing == Framing::Mbap && check.kind == master::ReplyCheck::Kind::Malformed) {
        // The length field framed the PDU: a PDU of another length
        // is the header's fault or the PDU's, not the byte count's.
        const rtu::ReplyLength own = rtu::expectedReplyLength(request, reply);
        if (own.kind == rtu::ReplyLength::Kind::Known && own.length != reply.size()) {
            check.problem = "the Modbus TCP length field gives " +
                            std::to_string(reply.size() - 2) +
                            " bytes of unit and PDU, but the PDU's own length makes " +
                            std::to_string(own.length - 2);
        }
    }
    switch (check.kind) {
    case master::ReplyCheck::Kind::Good:
        result.outcome = Exchange::Outcome::Reply;
        result.reply = reply;
        break;
    case master::ReplyCheck::Kind::Exception:
        result.reply = reply;
        result.exceptionCode = check.exceptionCode;
        if (transport_.isGateway() && gatewayGaveUp(check.exceptionCode)) {
            // The gateway heard nothing from the station: that is no
            // reply from it, to be retried as a time-out is.
            result.outcome = Exchange::Outcome::Timeout;
            result.problem = "the gateway answered with exception " +
                             GetHEXString({check.exceptionCode}) + " (" +
                             master::exceptionName(check.exceptionCode) + ")";
            break;
        }
        result.outcome = Exchange::Outcome::Exception;
        break;
    case master::ReplyCheck::Kind::Malformed:
        result.outcome = Exchange::Outcome::Malformed;
        result.problem = check.problem;
        result.reply = frame;
        break;
    }
}

void Link::judgeUnframed(const ByteArray& request, const ByteArray& got, bool full,
                         Exchange& result) {
    if (log_) {
        log_->frame("RX", got, "not a reply to the request");
    }
    result.outcome = Exchange::Outcome::Malformed;
    result.reply = got;
    if (full) {
        result.problem =
            "more than " + std::to_string(adu::maxFrame(transport_.framing())) + " bytes";
    } else if (transport_.framing() == Framing::Mbap) {
        const auto header = mbap::parseHeader(got);
        result.problem = header ? "not a Modbus TCP header (protocol " +
                                      std::to_string(header->protocol) + ", length " +
                                      std::to_string(header->length) + ")"
                                : "a frame of " + std::to_string(got.size()) + " bytes";
    } else {
        const master::ReplyCheck check = master::checkReply(request, got);
        result.problem = check.kind == master::ReplyCheck::Kind::Malformed
                             ? check.problem
                             : "a frame that does not answer the request";
    }
}

void Link::judgeGivenUp(const ByteArray& request, const Patience& patience, const Sent& sent,
                        const Reception& r, double now, Exchange& result) {
    const rtu::ReplyLength shape = adu::replyLength(transport_.framing(), request, r.got);
    const double deadline = r.quietSince + patience.timeoutMs;
    result.reply = r.got;
    const std::string ofLength = shape.kind == rtu::ReplyLength::Kind::Known
                                     ? " of " + std::to_string(shape.length)
                                     : std::string();
    if (r.got.empty()) {
        result.outcome = Exchange::Outcome::Timeout;
        if (r.foreign > 0) {
            result.problem = "only " + framesText(r.foreign, "of other transactions") +
                             " came, none answering this request";
        } else if (transport_.isGateway() && !r.heardAny && request[0] != 0) {
            // Silence is what a gateway of the other framing gives, as it
            // cannot read the request; many replies to a broadcast may have
            // been dropped instead.
            result.problem = transport_.framing() == Framing::Mbap
                                 ? "nothing came back through the gateway; if it "
                                   "speaks RTU over TCP, try --framing rtu"
                                 : "nothing came back through the gateway; if it "
                                   "speaks Modbus TCP, try --framing mbap";
        }
        if (log_) {
            log_->event("no reply within " +
                        std::to_string(static_cast<long long>(patience.timeoutMs)) + " ms");
        }
        return;
    }
    result.outcome = Exchange::Outcome::Malformed;
    result.cutShort = true;
    // Still trickling in when its time was up, or stopped.
    const bool trickling = now < deadline && now - r.quietSince < kGatewayFrameGapMs;
    result.problem =
        trickling
            ? "the reply came too slowly: " + std::to_string(r.got.size()) + ofLength +
                  " bytes in " +
                  std::to_string(static_cast<long long>(floorOf(now - sent.writeReturn))) + " ms"
            : "the reply stopped after " + std::to_string(r.got.size()) + ofLength + " bytes";
    if (log_) {
        log_->frame("RX", r.got, "incomplete");
    }
}

} // namespace tq80::ctl
