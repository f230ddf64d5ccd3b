#include "sim/GatewayServer.h"

#include "modbus/Codec.h"
#include "modbus/Mbap.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace tq80::sim {

namespace {

using Clock = GatewayServer::Clock;

constexpr std::size_t kReadChunk = 512;
// Exception 0B: the gateway's target device failed to respond.
constexpr std::uint8_t kGatewayTargetFailed = 0x0B;

} // namespace

GatewayServer::GatewayServer(const SimOptions& options, DeviceBus& bus, FaultInjector& faults,
                             FrameLog& log, const sigset_t& waitMask,
                             const volatile std::sig_atomic_t& stop)
    : options_(options)
    , bus_(bus)
    , faults_(faults)
    , log_(log)
    , waitMask_(waitMask)
    , stop_(stop)
    , line_(bus.devices().front()->lineSettings())
    , noiseRng_(std::random_device{}()) {}

ExitCode GatewayServer::run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!stop_) {
        fds.clear();
        ids.clear();
        const bool room = clients_.size() < kMaxClients;
        fds.push_back({listener_.get(), static_cast<short>(room ? POLLIN : 0), 0});
        for (const Client& c : clients_) {
            // A departure is seen even while the client is not read.
            short events = POLLRDHUP;
            if (c.reading && c.waiting < kMaxWaiting) {
                events |= POLLIN;
            }
            fds.push_back({c.fd.get(), events, 0});
            ids.push_back(c.id);
        }
        const auto deadline = nextDeadline();
        timespec timeout{};
        if (deadline) {
            timeout = toTimespec(*deadline - Clock::now());
        }
        const int r = ppoll(fds.data(), fds.size(), deadline ? &timeout : nullptr, &waitMask_);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("tq80sim: poll");
            return kExitServeFailed;
        }
        sendDue();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Client* c = find(ids[i]);
            if (c == nullptr) {
                continue;
            }
            // The silence that passed before new bytes ends what came before.
            onSilence(*c);
            const short got = fds[i + 1].revents;
            if ((got & POLLIN) && !receive(*c)) {
                closeClient(ids[i]);
            } else if (got & (POLLRDHUP | POLLHUP | POLLERR)) {
                closeClient(ids[i]);
            }
        }
        if (options_.idleTimeoutS > 0) {
            const auto now = Clock::now();
            for (const Client& c : clients_) {
                if (!c.gone && c.waiting == 0 &&
                    now >= c.lastActive + fromMs(options_.idleTimeoutS * 1000)) {
                    char why[64];
                    std::snprintf(why, sizeof why, " (idle for %g s)", options_.idleTimeoutS);
                    closeClient(c.id, why);
                }
            }
        }
        if (fds[0].revents & POLLIN) {
            accept();
        }
        startExchanges();
        clients_.remove_if([](const Client& c) { return c.gone; });
    }
    // What a stop signal cut short is logged as far as it went.
    if (current_ && find(current_->client) != nullptr && !current_->what.empty()) {
        log_.entry(current_->what, current_->sent);
    }
    for (const Client& c : clients_) {
        log_.entry("DISCONNECT " + c.who, {});
    }
    return kExitDone;
}

bool GatewayServer::receive(Client& client) {
    std::uint8_t chunk[kReadChunk];
    const ssize_t n = ::recv(client.fd.get(), chunk, sizeof chunk, 0);
    if (n < 0) {
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (n == 0) {
        return false;
    }
    client.lastByte = client.lastActive = Clock::now();
    onBytes(client, ByteArray(chunk, chunk + n));
    return true;
}

// An RTU frame whose header gives no length ends with the silence.
void GatewayServer::onSilence(Client& client) {
    if (client.assembler.pending() == 0 ||
        Clock::now() < client.lastByte + fromMs(line_.frameSilenceMs())) {
        return;
    }
    for (auto& piece : client.assembler.silence()) {
        const bool dropped = piece.kind == FrameAssembler::Piece::Kind::Dropped;
        enqueue(client, {client.id, dropped ? Request::Kind::Dropped : Request::Kind::Frame,
                         piece.bytes, piece.bytes, std::nullopt});
    }
}

void GatewayServer::onBytes(Client& client, const ByteArray& bytes) {
    if (options_.framing == Framing::Rtu) {
        for (auto& piece : client.assembler.push(bytes)) {
            const bool dropped = piece.kind == FrameAssembler::Piece::Kind::Dropped;
            enqueue(client, {client.id, dropped ? Request::Kind::Dropped : Request::Kind::Frame,
                             piece.bytes, piece.bytes, std::nullopt});
        }
        return;
    }
    ByteArray& buffer = client.mbapBuffer;
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    while (!client.gone) {
        const auto header = mbap::parseHeader(buffer);
        if (!header) {
            break;
        }
        if (!header->plausible()) {
            // No way to find the next frame in a stream whose lengths lie:
            // a Modbus TCP server drops the connection, once what came
            // before has had its turn.
            client.reading = false;
            enqueue(client, {client.id, Request::Kind::Close, {}, buffer, std::nullopt});
            buffer.clear();
            break;
        }
        if (buffer.size() < header->frameLength()) {
            break;
        }
        const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(header->frameLength());
        const ByteArray frame(buffer.begin(), end);
        buffer.erase(buffer.begin(), end);
        enqueue(client,
                {client.id, Request::Kind::Frame, *mbap::toRtu(frame), frame, header->transaction});
    }
}

void GatewayServer::enqueue(Client& client, Request request) {
    if (client.gone) {
        return;
    }
    if (request.kind == Request::Kind::Frame) {
        ++client.waiting;
    }
    queue_.push_back(std::move(request));
    // A request that finds the line free goes out at once.
    startExchanges();
}

bool GatewayServer::lineBusy() const {
    return (current_ && current_->next < current_->pieces.size()) || Clock::now() < lineFree_;
}

void GatewayServer::startExchanges() {
    for (;;) {
        if (current_ && current_->next >= current_->pieces.size()) {
            finishExchange();
        }
        if (current_ || queue_.empty() || lineBusy()) {
            return;
        }
        Request request = std::move(queue_.front());
        queue_.pop_front();
        switch (request.kind) {
        case Request::Kind::Dropped:
            log_.entry("DROP", request.wire);
            break;
        case Request::Kind::Close:
            log_.entry("DROP (not a Modbus TCP header)", request.wire);
            closeClient(request.client);
            break;
        case Request::Kind::Frame:
            current_ = exchange(request);
            break;
        }
    }
}

GatewayServer::Exchange GatewayServer::exchange(const Request& request) {
    Exchange x;
    x.client = request.client;
    const ByteArray& rtuRequest = request.rtu;
    const auto& transaction = request.transaction;
    log_.entry("RX", request.wire);
    // The request crosses the gateway's line first, a frame gap after the last.
    const double charMs = line_.charTimeMs();
    const auto onLine = std::max(Clock::now(), lineFree_ + fromMs(line_.frameSilenceMs()));
    const auto requestEnd = onLine + fromMs(charMs * static_cast<double>(rtuRequest.size()));
    lineFree_ = requestEnd;
    const auto& devices = bus_.devices();
    // Nobody answers: the gateway stays silent, or, when asked to, says after
    // its response time-out that a station it has no device for is not there.
    const auto silent = [&]() {
        const std::uint8_t station = rtuRequest.empty() ? 0 : rtuRequest[0];
        const bool absent =
            station != 0 && std::none_of(devices.begin(), devices.end(), [&](const DeviceModel* d) {
                return d->station() == station;
            });
        if (!options_.absentException || !absent || rtuRequest.size() < 2) {
            return x;
        }
        const ByteArray exception = AppendCRC(
            {station, static_cast<std::uint8_t>(rtuRequest[1] | 0x80), kGatewayTargetFailed});
        const auto due = requestEnd + fromMs(options_.responseTimeoutMs);
        lineFree_ = due;
        log_.entry("NO REPLY from station " + std::to_string(station) + " within " +
                       std::to_string(options_.responseTimeoutMs) + " ms",
                   {});
        x.pieces.push_back(
            {due, transaction ? *mbap::fromRtu(*transaction, exception) : exception});
        x.what = "TX";
        return x;
    };
    const auto hears = [this](const DeviceModel& d) { return d.lineSettings() == line_; };
    if (std::none_of(devices.begin(), devices.end(),
                     [&](const DeviceModel* d) { return hears(*d); })) {
        // Every device now runs at other settings than the gateway's line:
        // they hear only broken characters, and an answer (if any) is noise.
        log_.entry("RX@" + std::to_string(devices.front()->lineSettings().baud), rtuRequest);
        if (options_.noiseAtWrongRate && options_.framing == Framing::Rtu) {
            const ByteArray noise = lineNoise(noiseRng_);
            const auto due = requestEnd + fromMs(kTurnaroundMs + charMs * noise.size());
            lineFree_ = due;
            x.pieces.push_back({due, noise});
            x.what = "NOISE";
            return x;
        }
        return silent();
    }
    std::vector<int> restarts;
    for (const DeviceModel* d : devices) {
        restarts.push_back(d->restartCount());
    }
    int answering = 0;
    const auto reply = bus_.handleFrame(rtuRequest, hears, &answering);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceModel& d = *devices[i];
        if (d.restartCount() == restarts[i]) {
            continue;
        }
        const auto now = d.lineSettings();
        log_.entry("RESTART station " + std::to_string(d.station()) + ", " +
                       std::to_string(now.baud) + " bit/s, parity " + std::to_string(now.parity) +
                       ", stop bits " + std::to_string(now.stopBits) + ", id",
                   ByteArray{static_cast<std::uint8_t>(d.randomId() >> 8),
                             static_cast<std::uint8_t>(d.randomId() & 0xFF)});
    }
    if (!reply) {
        return silent();
    }
    if (answering > 1) {
        log_.entry("COLLISION of " + std::to_string(answering) + " replies", *reply);
        // A Modbus TCP gateway checks the CRC before it frames a reply: the
        // wreck of a collision never reaches its client.
        if (transaction && !CheckCRC(*reply, static_cast<std::int16_t>(reply->size()))) {
            return x;
        }
    }
    const FaultedReply out = faults_.apply(*reply);
    if (out.fault) {
        log_.entry("FAULT " + std::string(faultName(*out.fault)), *reply);
    }
    const ByteArray& bytes = out.bytes;
    if (bytes.empty()) {
        return x;
    }
    // The reply as the device puts it on the line: byte k is whole at dueAt(k).
    const auto start = requestEnd + fromMs(kTurnaroundMs + out.delayMs);
    const auto dueAt = [&](std::size_t k) {
        const double pause = out.pauseMs > 0 && k >= out.pauseAt ? out.pauseMs : 0.0;
        return start + fromMs(charMs * static_cast<double>(k + 1) + pause);
    };
    const std::size_t sent =
        out.vanishAfter ? std::min(*out.vanishAfter, bytes.size()) : bytes.size();
    lineFree_ = dueAt(bytes.size() - 1);

    x.what = "TX";
    // The vanish fault: the gateway drops the connection mid-reply.
    x.closeAfter = out.vanishAfter.has_value();
    std::vector<Piece>& pieces = x.pieces;
    if (!transaction) {
        // A transparent gateway passes the bytes on as they come off the line.
        for (std::size_t k = 0; k < sent; ++k) {
            pieces.push_back({dueAt(k), {bytes[k]}});
        }
    } else {
        // A Modbus TCP gateway needs the whole RTU frame before it can frame
        // it; a split reply still reaches the client in two segments.
        ByteArray frame = *mbap::fromRtu(
            *transaction, out.fault == FaultKind::Truncate || bytes.size() < 4 ? *reply : bytes);
        std::size_t keep = frame.size();
        if (out.fault == FaultKind::Truncate) {
            keep = std::min(frame.size() - 1, 6 + bytes.size());
        }
        if (out.vanishAfter) {
            keep = std::min(keep, sent == 0 ? 0 : std::min(frame.size() - 1, 6 + sent));
        }
        frame.resize(keep);
        const std::size_t last = std::min(bytes.size(), std::max<std::size_t>(sent, 1)) - 1;
        if (out.pauseMs > 0 && out.pauseAt > 0 && 6 + out.pauseAt < frame.size()) {
            const auto cut = frame.begin() + static_cast<std::ptrdiff_t>(6 + out.pauseAt);
            pieces.push_back({dueAt(out.pauseAt - 1), ByteArray(frame.begin(), cut)});
            pieces.push_back({dueAt(last), ByteArray(cut, frame.end())});
        } else if (!frame.empty()) {
            pieces.push_back({dueAt(last), frame});
        }
    }
    return x;
}

void GatewayServer::sendDue() {
    if (!current_ || current_->next >= current_->pieces.size()) {
        return;
    }
    Exchange& x = *current_;
    const auto now = Clock::now();
    // Everything that is due by now goes in one segment.
    ByteArray batch;
    while (x.next < x.pieces.size() && x.pieces[x.next].due <= now) {
        batch.insert(batch.end(), x.pieces[x.next].bytes.begin(), x.pieces[x.next].bytes.end());
        ++x.next;
    }
    Client* client = find(x.client);
    if (batch.empty() || client == nullptr) {
        return;
    }
    std::size_t off = 0;
    while (off < batch.size()) {
        const ssize_t n =
            ::send(client->fd.get(), batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The client reads nothing and its buffers are full: the rest
            // of the reply goes nowhere.
            log_.entry(x.what + " (unsent, nobody reads)", batch);
            x.what.clear();
            x.next = x.pieces.size();
            return;
        }
        if (n <= 0) {
            closeClient(x.client);
            return;
        }
        off += static_cast<std::size_t>(n);
    }
    x.sent.insert(x.sent.end(), batch.begin(), batch.end());
}

void GatewayServer::finishExchange() {
    Exchange x = std::move(*current_);
    current_.reset();
    if (!x.what.empty()) {
        log_.entry(x.what, x.sent);
    }
    if (Client* client = find(x.client)) {
        --client->waiting;
        client->lastActive = Clock::now();
        if (x.closeAfter) {
            closeClient(client->id);
        }
    }
}

// The client goes with everything it still waits for; the device on the
// line finishes a reply it has begun, to nobody.
void GatewayServer::closeClient(std::uint64_t id, const std::string& why) {
    Client* client = find(id);
    if (client == nullptr) {
        return;
    }
    client->gone = true;
    client->waiting = 0;
    std::erase_if(queue_, [id](const Request& r) { return r.client == id; });
    if (current_ && current_->client == id) {
        if (!current_->what.empty()) {
            log_.entry(current_->what, current_->sent);
        }
        current_->what.clear();
        current_->client = 0;
        current_->next = current_->pieces.size();
    }
    log_.entry("DISCONNECT " + client->who + why, {});
}

GatewayServer::Client* GatewayServer::find(std::uint64_t id) {
    for (Client& c : clients_) {
        if (c.id == id && !c.gone) {
            return &c;
        }
    }
    return nullptr;
}

std::optional<GatewayServer::Clock::time_point> GatewayServer::nextDeadline() const {
    std::optional<Clock::time_point> first;
    const auto consider = [&first](Clock::time_point t) {
        if (!first || t < *first) {
            first = t;
        }
    };
    if (current_ && current_->next < current_->pieces.size()) {
        consider(current_->pieces[current_->next].due);
    } else if (!queue_.empty()) {
        consider(lineFree_);
    }
    for (const Client& c : clients_) {
        if (c.gone) {
            continue;
        }
        if (c.assembler.pending() > 0) {
            consider(c.lastByte + fromMs(line_.frameSilenceMs()));
        }
        if (options_.idleTimeoutS > 0 && c.waiting == 0) {
            consider(c.lastActive + fromMs(options_.idleTimeoutS * 1000));
        }
    }
    return first;
}

} // namespace tq80::sim
