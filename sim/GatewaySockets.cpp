// The gateway's sockets: the one it listens on and the clients it accepts.

#include "sim/GatewayServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tq80::sim {

namespace {

// Gives the address as digits without a name lookup, "?" when it cannot be formatted. IPv6 goes in
// brackets, as in "[::1]:502", because its own colons would otherwise run into the one before the
// port.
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

// Tries the addresses found for the host in order and keeps the first that can be opened, bound
// and listened on. False means the reason has been printed and listener_ holds no socket.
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
        // SO_REUSEADDR has to come before bind: it lets a restarted simulator take its port again
        // while connections of the last run are still in TIME_WAIT.
        if (fd.get() < 0 ||
            ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), 8) != 0) {
            // Copied at once, before another call can change errno. Each failure replaces the one
            // before, so the message at the end names the last address tried.
            why = std::strerror(errno);
            continue;
        }
        // Asks the kernel for the address really bound: with port 0 it picks a free port, and only
        // this shows which.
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

void GatewayServer::accept() {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // The flags apply to the accepted socket from its first moment. Non-blocking keeps one slow
    // client from holding up the thread in a read or write.
    Fd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                    SOCK_CLOEXEC | SOCK_NONBLOCK));
    // A client can be gone again before it is accepted. Nothing has been added to clients_ yet, so
    // there is nothing to undo.
    if (fd.get() < 0) {
        return;
    }
    // Without this, Nagle's algorithm may hold back a small write until earlier data is
    // acknowledged, which would blur the reply timing.
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Client& c = clients_.emplace_back();
    c.id = nextId_++;
    c.fd = std::move(fd);
    c.who = numericAddress(reinterpret_cast<sockaddr*>(&peer), len);
    c.lastByte = c.lastActive = Clock::now();
    log_.entry("CONNECT " + c.who, {});
}

} // namespace tq80::sim
