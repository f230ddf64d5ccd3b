#include "ctl/Transaction.h"

#include "ctl/Frames.h"
#include "serial/Global.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tq80::ctl {

namespace {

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

Link::Link(SerialLibrary& library, int port, Waiter& waiter, TrafficLog* log)
    : library_(library)
    , port_(port)
    , waiter_(waiter)
    , log_(log) {}

Link::~Link() {
    close();
}

Link::OpenResult Link::open(const LineSettings& line) {
    close();
    line_ = line;
    const int rateCode = Global::BaudToCode(line.baud);
    if (rateCode < 0) {
        return OpenResult::SettingsRefused;
    }
    if (library_.sio_open(port_) != 0) {
        library_.sio_close(port_);
        return OpenResult::OpenFailed;
    }
    if (library_.sio_ioctl(port_, rateCode, line.modeWord()) != 0 ||
        library_.sio_flowctrl(port_, SerialLibrary::kFlowNone) != 0) {
        library_.sio_close(port_);
        return OpenResult::SettingsRefused;
    }
    library_.sio_SetWriteTimeouts(port_, writeTimeoutMs(line));
    open_ = true;
    // Opening may put a glitch on the line; give the device a frame gap.
    busyUntil_ = waiter_.nowMs();
    return OpenResult::Opened;
}

void Link::close() {
    if (open_) {
        library_.sio_close(port_);
        open_ = false;
    }
}

void Link::awaitSilence() {
    waiter_.sleepUntil(busyUntil_ + line_.silenceMs());
}

bool Link::drainStale(bool& failed) {
    ByteArray stale;
    std::array<std::uint8_t, 256> chunk{};
    for (;;) {
        const int n = library_.sio_read(port_, chunk.data(), static_cast<int>(chunk.size()));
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
    if (!open_) {
        result.outcome = Exchange::Outcome::PortFailure;
        result.problem = "the port is not open";
        return result;
    }
    // A read that fails (not merely empty) means the port is gone: waiting out
    // the time-out could not bring a reply.
    const auto readFailed = [&] {
        result.outcome = Exchange::Outcome::PortFailure;
        result.problem = "reading from the port failed";
        if (log_) {
            log_->event("reading from the port failed");
        }
        return result;
    };
    // Old bytes (a late reply, noise) would pass for the start of this reply.
    awaitSilence();
    bool failed = false;
    for (int round = 0; round < 8 && drainStale(failed); ++round) {
        awaitSilence();
    }
    if (failed) {
        return readFailed();
    }

    const int written = library_.sio_write(port_, request.data(), static_cast<int>(request.size()));
    const double writeReturn = waiter_.nowMs();
    if (log_) {
        log_->frame("TX", request, written == static_cast<int>(request.size()) ? "" : "failed");
    }
    if (written != static_cast<int>(request.size())) {
        result.outcome = Exchange::Outcome::PortFailure;
        result.problem = written < 0 ? "writing to the port failed"
                                     : "the port took " + std::to_string(written) + " of " +
                                           std::to_string(request.size()) + " bytes";
        return result;
    }
    const double onWire = writeReturn + line_.charMs() * static_cast<double>(request.size());
    busyUntil_ = onWire;

    ByteArray got;
    std::array<std::uint8_t, kMaxFrame> chunk{};
    double quietSince = patience.fromWriteReturn ? writeReturn : onWire;
    bool heardAny = false;
    for (;;) {
        const int room = static_cast<int>(kMaxFrame - got.size());
        const int n = room > 0 ? library_.sio_read(port_, chunk.data(), room) : 0;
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
            quietSince = now;
            busyUntil_ = now;
            heardAny = true;
        }
        const ReplyLength shape = expectedReplyLength(request, got);
        if (shape.kind == ReplyLength::Kind::Known && got.size() >= shape.length) {
            if (got.size() > shape.length) {
                // Beyond the frame: noise, or a second answer; not ours.
                const ByteArray extra(got.begin() + static_cast<long>(shape.length), got.end());
                got.resize(shape.length);
                if (log_) {
                    log_->frame("RX", got, "");
                    log_->frame("RX", extra, "after the reply, dropped");
                }
            } else if (log_) {
                log_->frame("RX", got, "");
            }
            const ReplyCheck check = checkReply(request, got);
            result.reply = got;
            switch (check.kind) {
            case ReplyCheck::Kind::Good:
                result.outcome = Exchange::Outcome::Reply;
                break;
            case ReplyCheck::Kind::Exception:
                result.outcome = Exchange::Outcome::Exception;
                result.exceptionCode = check.exceptionCode;
                break;
            case ReplyCheck::Kind::Malformed:
                result.outcome = Exchange::Outcome::Malformed;
                result.problem = check.problem;
                break;
            }
            return result;
        }
        const bool full = got.size() >= kMaxFrame;
        const bool endedBySilence = shape.kind == ReplyLength::Kind::Unknown && heardAny &&
                                    now - quietSince >= line_.silenceMs();
        if (full || endedBySilence) {
            if (log_) {
                log_->frame("RX", got, "not a reply to the request");
            }
            result.outcome = Exchange::Outcome::Malformed;
            result.reply = got;
            const ReplyCheck check = checkReply(request, got);
            result.problem = check.kind == ReplyCheck::Kind::Malformed
                                 ? check.problem
                                 : "a frame that does not answer the request";
            if (full) {
                result.problem = "more than " + std::to_string(kMaxFrame) + " bytes";
            }
            return result;
        }
        const double deadline = quietSince + patience.timeoutMs;
        if (now >= deadline) {
            result.reply = got;
            if (got.empty()) {
                result.outcome = Exchange::Outcome::Timeout;
                if (log_) {
                    log_->event("no reply within " +
                                std::to_string(static_cast<long long>(patience.timeoutMs)) + " ms");
                }
            } else {
                result.outcome = Exchange::Outcome::Malformed;
                result.problem =
                    "the reply stopped after " + std::to_string(got.size()) +
                    (shape.kind == ReplyLength::Kind::Known ? " of " + std::to_string(shape.length)
                                                            : std::string()) +
                    " bytes";
                if (log_) {
                    log_->frame("RX", got, "incomplete");
                }
            }
            return result;
        }
        double next = deadline;
        if (shape.kind == ReplyLength::Kind::Unknown && heardAny) {
            next = std::min(next, quietSince + line_.silenceMs());
        }
        waiter_.pollStep(next);
    }
}

} // namespace tq80::ctl
