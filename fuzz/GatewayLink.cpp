// The link's gateway transaction layer fed arbitrary bytes from the network.
//
// Input layout: one byte of settings (bit 0: Modbus TCP framing, else RTU
// over TCP; bits 1-2: retries; bits 3-7: the time-out, 10 to 320 ms), then
// requests until the input ends: one byte picks the request (station and
// kind), then arrivals, each a byte of delay in milliseconds after the
// previous one, a byte of length (0 ends this request's arrivals, 255 closes
// the connection), and that many bytes, which an MBAP frame may start with
// its header's transaction id replaced by the request's own (when the length
// byte is odd).
//
// Checked: nothing overruns or hangs; an exchange ends within its time-outs,
// the reply's longest time on the line, and the settling after a reply given
// up on; a good reply is one the request's checks accept, an exception
// names its code, and the reply kept is never longer than the longest frame.

#include "ctl/link/Link.h"
#include "fuzz/Harness.h"
#include "fuzz/Input.h"
#include "modbus/MasterFrames.h"
#include "modbus/Mbap.h"
#include "testkit/TimedSocket.h"
#include "testkit/VirtualTime.h"
#include "testkit/VirtualWaiter.h"

#include <map>
#include <string>

namespace tq80::fuzz {

namespace {

class ScriptedSocket final : public testkit::TimedSocket {
public:
    using TimedSocket::TimedSocket;
    int send(const std::uint8_t* buf, int len, double) override {
        if (!open_) {
            return -1;
        }
        lastSent.assign(buf, buf + len);
        onSend();
        return len;
    }
    std::string failure() const override { return "closed"; }

    ByteArray lastSent;
    std::function<void()> onSend;
};

ByteArray requestFrom(std::uint8_t pick) {
    const auto station = static_cast<std::uint8_t>(pick % 4);
    switch (pick / 4 % 3) {
    case 0:
        return master::readRequest(station, 0x28, static_cast<std::uint16_t>(1 + pick / 12 % 8));
    case 1:
        return master::writeSingleRequest(station, 0x1F, pick);
    default:
        return master::writeMultipleRequest(station, 0x20, {1, 2, 3});
    }
}

} // namespace

void GatewayLink(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t settings = in.byte();
    const bool mbapFraming = (settings & 1) != 0;
    const int retries = settings >> 1 & 3;
    const double timeoutMs = 10.0 * (1 + (settings >> 3));

    testkit::VirtualTime time;
    testkit::VirtualWaiter waiter(time);
    ScriptedSocket socket(time);
    ctl::Gateway gateway{"gw", 502, mbapFraming ? ctl::Framing::Mbap : ctl::Framing::Rtu, 100};
    ctl::Link link(socket, gateway, waiter);
    FUZZ_CHECK(link.open({}) == ctl::Link::OpenResult::Opened, "the link did not open");

    const ctl::LineSettings line;
    // Every attempt may settle a late reply first, then wait its time-out
    // and the longest frame's time; the step of virtual time on top.
    const double attemptMs =
        2 * (timeoutMs + 150.0) + line.charTimeMs() * static_cast<double>(rtu::kMaxFrame) + 2.0;

    for (int round = 0; round < 8 && !in.empty(); ++round) {
        const ByteArray request = requestFrom(in.byte());
        // The arrivals are scheduled from the moment the request is sent.
        std::vector<std::pair<double, ByteArray>> arrivals;
        std::optional<double> closeAfter;
        double at = 0;
        for (int k = 0; k < 16 && !in.empty(); ++k) {
            at += in.byte();
            const std::uint8_t len = in.byte();
            if (len == 0) {
                break;
            }
            if (len == 255) {
                closeAfter = at;
                break;
            }
            const std::string_view bytes = in.take(len);
            arrivals.push_back({at, ByteArray(bytes.begin(), bytes.end())});
            if (len % 2 == 1) {
                arrivals.back().second.insert(arrivals.back().second.begin(), 0xFF);
            }
        }
        socket.onSend = [&] {
            std::uint16_t id = 0;
            if (mbapFraming) {
                if (const auto h = mbap::parseHeader(socket.lastSent)) {
                    id = h->transaction;
                }
            }
            for (auto& [delay, bytes] : arrivals) {
                if (!bytes.empty() && bytes.front() == 0xFF) {
                    bytes.erase(bytes.begin());
                    if (mbapFraming && bytes.size() >= 2) {
                        bytes[0] = static_cast<std::uint8_t>(id >> 8);
                        bytes[1] = static_cast<std::uint8_t>(id);
                    }
                }
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    socket.arrivals.emplace(socket.now() + delay, bytes[i]);
                }
            }
            arrivals.clear();
            if (closeAfter) {
                socket.closeAt = socket.now() + *closeAfter;
            }
        };
        const double began = waiter.nowMs();
        const ctl::Exchange e = link.transact(request, {timeoutMs, retries, false});
        const double took = waiter.nowMs() - began;
        FUZZ_CHECK(took <= attemptMs * (1 + retries),
                   "an exchange took " + std::to_string(took) + " ms");
        FUZZ_CHECK(e.attempts >= 1 && e.attempts <= 1 + retries, "attempts out of range");
        FUZZ_CHECK(e.reply.size() <= mbap::kMaxFrame, "a reply longer than any frame");
        using O = ctl::Exchange::Outcome;
        if (e.outcome == O::Reply) {
            FUZZ_CHECK(master::checkReply(request, e.reply).kind == master::ReplyCheck::Kind::Good,
                       "a reply taken that its request's checks refuse");
        }
        if (e.outcome == O::Exception) {
            const master::ReplyCheck c = master::checkReply(request, e.reply);
            FUZZ_CHECK(c.kind == master::ReplyCheck::Kind::Exception &&
                           c.exceptionCode == e.exceptionCode && e.exceptionCode != 0x0A &&
                           e.exceptionCode != 0x0B,
                       "an exception that the reply does not carry");
        }
        FUZZ_CHECK(e.outcome != O::Interrupted, "interrupted with nobody interrupting");
        if (e.outcome == O::PortFailure) {
            link.close();
            socket.arrivals.clear();
            socket.closeAt.reset();
            FUZZ_CHECK(link.open({}) == ctl::Link::OpenResult::Opened, "no reconnection");
        }
        // What is still queued belongs to no request yet: noise for the next.
    }
}

} // namespace tq80::fuzz
