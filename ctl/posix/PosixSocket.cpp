/*
 * Drives one TCP connection on a non-blocking descriptor, waiting in poll rather than in the
 * socket calls themselves. connect goes through the addresses of the host and leaves the first
 * that answers in fd_, which receive, send and waitForInput then use. An error in receive or send
 * passes through fail, which closes the descriptor but keeps the reason, so later calls return -1
 * and failure() still tells what went wrong. The next connect clears that reason.
 */
#include "ctl/posix/PosixSocket.h"

#include "ctl/link/SocketWords.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq80::ctl {

namespace {

using Clock = std::chrono::steady_clock;

int pollMs(double ms) {
    // Rounded up, so that 0.2 ms left waits 1 ms instead of spinning on a zero time-out; a
    // deadline already past gives 0, as poll takes a negative time for no limit.
    return static_cast<int>(std::clamp(std::ceil(ms), 0.0, double{INT_MAX}));
}

double msUntil(Clock::time_point deadline) {
    return std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
}

// Waits for events on fd until the deadline; the revents, 0 when the time ran out.
short waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // Worked out afresh on each pass: a wait cut short by a signal goes on for the remainder
        // only.
        const int r = ::poll(&p, 1, pollMs(msUntil(deadline)));
        if (r > 0) {
            return p.revents;
        }
        if (r == 0 || errno != EINTR || msUntil(deadline) <= 0) {
            return 0;
        }
    }
}

std::string connectError(int error, const std::string& host, std::uint16_t port) {
    switch (error) {
    case ECONNREFUSED:
        return socketWords::connectionRefused(host, port);
    case ENETUNREACH:
    case EHOSTUNREACH:
        return socketWords::unreachable(std::strerror(error));
    default:
        return std::strerror(error);
    }
}

} // namespace

PosixSocket::~PosixSocket() {
    close();
}

void PosixSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int PosixSocket::fail(std::string why) {
    failure_ = std::move(why);
    close();
    return -1;
}

bool PosixSocket::connect(const std::string& host, std::uint16_t port, double timeoutMs) {
    close();
    failure_.clear();
    // Set before the name lookup and shared by all addresses: of 3000 ms, a first address that
    // fails after 2000 leaves the next at most 1000.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::milli>(timeoutMs));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) {
        // EAI_SYSTEM only says that the real reason is in errno.
        failure_ = socketWords::hostNotFound(host, gai == EAI_SYSTEM ? std::strerror(errno)
                                                                     : ::gai_strerror(gai));
        return false;
    }
    // Each address that fails overwrites this, so the reason reported is that of the last one
    // tried.
    std::string why = socketWords::kNoAddress;
    // Each address in turn (IPv6 and IPv4 of one name), within the one time-out.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            // An interrupted connect carries on in the background like one in progress, so it is
            // waited for, not called again.
            if (error == EINPROGRESS || error == EINTR) {
                const short ready = waitFor(fd, POLLOUT, deadline);
                // Being writable only means that the attempt is over; SO_ERROR tells how it ended,
                // with 0 for connected.
                socklen_t len = sizeof error;
                if (ready == 0) {
                    error = ETIMEDOUT;
                } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
                    error = errno;
                }
            }
        }
        if (error == 0) {
            // A request is one small write: send it now, not after Nagle's wait.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            break;
        }
        ::close(fd);
        why = error == ETIMEDOUT ? socketWords::connectTimedOut(timeoutMs)
                                 : connectError(error, host, port);
        // Tested after an attempt, so the first address is tried even when the lookup used up the
        // time.
        if (msUntil(deadline) <= 0) {
            break;
        }
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
        failure_ = why;
        return false;
    }
    return true;
}

int PosixSocket::receive(std::uint8_t* buf, int len) {
    if (fd_ < 0) {
        // A reason left by an earlier failure tells more than "not connected", so it stays.
        if (failure_.empty()) {
            failure_ = socketWords::kNotConnected;
        }
        return -1;
    }
    if (len <= 0) {
        // A recv of no bytes would return 0, which below means that the peer has closed.
        return 0;
    }
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, static_cast<std::size_t>(len), MSG_DONTWAIT);
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n == 0) {
            return fail(socketWords::kClosedByGateway);
        }
        if (errno == EINTR) {
            continue;
        }
        // Nothing has arrived yet: 0 leaves the connection open, while -1 means it is gone.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        return fail(socketWords::connectionFailed(std::strerror(errno)));
    }
}

int PosixSocket::send(const std::uint8_t* buf, int len, double timeoutMs) {
    if (fd_ < 0) {
        if (failure_.empty()) {
            failure_ = socketWords::kNotConnected;
        }
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::milli>(timeoutMs));
    int sent = 0;
    while (sent < len) {
        // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        const ssize_t n = ::send(fd_, buf + sent, static_cast<std::size_t>(len - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // The kernel may take only a part: if 6 of 10 bytes went, the next pass sends 4 from
            // buf + 6.
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(socketWords::connectionFailed(std::strerror(errno)));
        }
        if (waitFor(fd_, POLLOUT, deadline) == 0) {
            return fail(socketWords::tookNoData(timeoutMs));
        }
    }
    return sent;
}

InputSource::Wait PosixSocket::waitForInput(double timeoutMs, int /*bytes*/) {
    if (fd_ < 0) {
        // Lets the caller go straight on to receive, which returns -1, instead of sitting out the
        // time-out.
        return Wait::Ready;
    }
    // Woken at the first byte: a low-water mark (SO_RCVLOWAT) would spare the
    // wake-ups of a gateway that passes a reply on byte by byte, but on Linux
    // it holds such a reply back by tens of milliseconds.
    pollfd p{fd_, POLLIN, 0};
    // A signal (Ctrl-C) ends the wait early, so that its caller sees it.
    return ::poll(&p, 1, pollMs(timeoutMs)) > 0 ? Wait::Ready : Wait::TimedOut;
}

} // namespace tq80::ctl
