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

std::string numericAddress(const sockaddr* sa, socklen_t len) {
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (::getnameinfo(sa, len, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const bool v6 = sa->sa_family == AF_INET6;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + port;
}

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

bool GatewayServer::listen() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options_.listenPort);
    const int gai = ::getaddrinfo(options_.listenHost.c_str(), port.c_str(), &hints, &found);
    if (gai != 0) {
        std::fprintf(stderr, "tq80sim: cannot listen at %s: %s\n", options_.listen.c_str(),
                     ::gai_strerror(gai));
        return false;
    }
    std::string why = "no address";
    for (addrinfo* a = found; a != nullptr && listener_.get() < 0; a = a->ai_next) {
        Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        const int one = 1;
        if (fd.get() < 0 ||
            ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), 8) != 0) {
            why = std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
        address_ = numericAddress(reinterpret_cast<sockaddr*>(&bound), len);
        listener_ = std::move(fd);
    }
    ::freeaddrinfo(found);
    if (listener_.get() < 0) {
        std::fprintf(stderr, "tq80sim: cannot listen at %s: %s\n", options_.listen.c_str(),
                     why.c_str());
        return false;
    }
    return true;
}

bool GatewayServer::pauseUntil(Clock::time_point t) {
    while (!stop_ && Clock::now() < t) {
        const timespec wait = toTimespec(t - Clock::now());
        ppoll(nullptr, 0, &wait, &waitMask_);
    }
    return !stop_;
}

int GatewayServer::run() {
    while (!stop_) {
        pollfd p{listener_.get(), POLLIN, 0};
        const int r = ppoll(&p, 1, nullptr, &waitMask_);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("tq80sim: poll");
            return 1;
        }
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        Fd client(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                            SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client.get() < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string who = numericAddress(reinterpret_cast<sockaddr*>(&peer), len);
        log_.entry("CONNECT " + who, {});
        assembler_.discard();
        mbapBuffer_.clear();
        serveClient(client.get());
        log_.entry("DISCONNECT " + who, {});
    }
    return 0;
}

bool GatewayServer::serveClient(int client) {
    std::vector<std::uint8_t> chunk(kReadChunk);
    while (!stop_) {
        const bool waiting = assembler_.pending() > 0;
        const auto silenceEnd = lastByte_ + fromMs(line_.frameSilenceMs());
        timespec timeout = toTimespec(silenceEnd - Clock::now());
        pollfd p{client, POLLIN, 0};
        const int r = ppoll(&p, 1, waiting ? &timeout : nullptr, &waitMask_);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // An RTU frame whose header gives no length ends with the silence.
        if (waiting && Clock::now() >= silenceEnd) {
            for (const auto& piece : assembler_.silence()) {
                if (piece.kind == FrameAssembler::Piece::Kind::Dropped) {
                    log_.entry("DROP", piece.bytes);
                } else if (!answer(client, piece.bytes, piece.bytes, std::nullopt)) {
                    return false;
                }
            }
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        const ssize_t n = ::recv(client, chunk.data(), chunk.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        lastByte_ = Clock::now();
        if (!onBytes(client, ByteArray(chunk.begin(), chunk.begin() + n))) {
            return false;
        }
    }
    return false;
}

bool GatewayServer::onBytes(int client, const ByteArray& bytes) {
    if (options_.framing == TcpFraming::Rtu) {
        for (const auto& piece : assembler_.push(bytes)) {
            if (piece.kind == FrameAssembler::Piece::Kind::Dropped) {
                log_.entry("DROP", piece.bytes);
            } else if (!answer(client, piece.bytes, piece.bytes, std::nullopt)) {
                return false;
            }
        }
        return true;
    }
    mbapBuffer_.insert(mbapBuffer_.end(), bytes.begin(), bytes.end());
    while (const auto header = mbap::parseHeader(mbapBuffer_)) {
        if (!header->plausible()) {
            // No way to find the next frame in a stream whose lengths lie:
            // a Modbus TCP server drops the connection.
            log_.entry("DROP (not a Modbus TCP header)", mbapBuffer_);
            return false;
        }
        if (mbapBuffer_.size() < header->frameLength()) {
            break;
        }
        const auto end = mbapBuffer_.begin() + static_cast<std::ptrdiff_t>(header->frameLength());
        const ByteArray frame(mbapBuffer_.begin(), end);
        mbapBuffer_.erase(mbapBuffer_.begin(), end);
        if (!answer(client, *mbap::toRtu(frame), frame, header->transaction)) {
            return false;
        }
    }
    return true;
}

bool GatewayServer::answer(int client, const ByteArray& rtuRequest, const ByteArray& wire,
                           std::optional<std::uint16_t> transaction) {
    log_.entry("RX", wire);
    // The request crosses the gateway's line first, a frame gap after the last.
    const double charMs = line_.charTimeMs();
    const auto onLine = std::max(Clock::now(), lineFree_ + fromMs(line_.frameSilenceMs()));
    const auto requestEnd = onLine + fromMs(charMs * static_cast<double>(rtuRequest.size()));
    lineFree_ = requestEnd;
    const auto& devices = bus_.devices();
    const auto hears = [this](const DeviceModel& d) { return d.lineSettings() == line_; };
    if (std::none_of(devices.begin(), devices.end(),
                     [&](const DeviceModel* d) { return hears(*d); })) {
        // Every device now runs at other settings than the gateway's line:
        // they hear only broken characters, and an answer (if any) is noise.
        log_.entry("RX@" + std::to_string(devices.front()->lineSettings().baud), rtuRequest);
        if (options_.noiseAtWrongRate && options_.framing == TcpFraming::Rtu) {
            const ByteArray noise = lineNoise(noiseRng_);
            const auto due = requestEnd + fromMs(kTurnaroundMs + charMs * noise.size());
            lineFree_ = due;
            return sendPieces(client, {{due, noise}}, "NOISE");
        }
        return true;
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
        return true;
    }
    if (answering > 1) {
        log_.entry("COLLISION of " + std::to_string(answering) + " replies", *reply);
        // A Modbus TCP gateway checks the CRC before it frames a reply: the
        // wreck of a collision never reaches its client.
        if (transaction && !CheckCRC(*reply, static_cast<std::int16_t>(reply->size()))) {
            return true;
        }
    }
    const FaultedReply out = faults_.apply(*reply);
    if (out.fault) {
        log_.entry("FAULT " + std::string(faultName(*out.fault)), *reply);
    }
    const ByteArray& bytes = out.bytes;
    if (bytes.empty()) {
        return true;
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

    std::vector<Piece> pieces;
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
    if (!sendPieces(client, pieces, "TX")) {
        return false;
    }
    // The vanish fault: the gateway drops the connection mid-reply.
    return !out.vanishAfter;
}

bool GatewayServer::sendPieces(int client, const std::vector<Piece>& pieces,
                               const std::string& what) {
    ByteArray sent;
    std::size_t next = 0;
    while (next < pieces.size()) {
        if (!pauseUntil(pieces[next].due)) {
            break;
        }
        // Everything that is due by now goes in one segment.
        ByteArray batch;
        const auto now = Clock::now();
        while (next < pieces.size() && pieces[next].due <= now) {
            batch.insert(batch.end(), pieces[next].bytes.begin(), pieces[next].bytes.end());
            ++next;
        }
        std::size_t off = 0;
        while (off < batch.size()) {
            const ssize_t n = ::send(client, batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                // The client reads nothing and its buffers are full: the rest
                // of the reply goes nowhere.
                log_.entry(what + " (unsent, nobody reads)", batch);
                return true;
            }
            if (n <= 0) {
                log_.entry(what, sent);
                return false;
            }
            off += static_cast<std::size_t>(n);
        }
        sent.insert(sent.end(), batch.begin(), batch.end());
    }
    log_.entry(what, sent);
    return true;
}

} // namespace tq80::sim
