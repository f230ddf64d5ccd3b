// winsock2.h comes before windows.h, which would otherwise bring the old
// Winsock 1 header along.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "ctl/win32/Win32Socket.h"

#include "ctl/link/SocketWords.h"

#include "serial/win32/CommState.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tq80::ctl {

namespace {

using Clock = std::chrono::steady_clock;

// Ctrl-C comes on a thread of its own and does not wake a select(), so a wait
// for the reply looks at the link's stop between steps this long.
constexpr double kInterruptStepMs = 20.0;

// Winsock is started once, at the first connection, and stopped when the
// program ends.
class Winsock {
public:
    Winsock() {
        WSADATA data;
        error_ = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() {
        if (error_ == 0) {
            WSACleanup();
        }
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    int error() const { return error_; }

private:
    int error_ = 0;
};

int winsockError() {
    static const Winsock winsock;
    return winsock.error();
}

SOCKET handle(std::uintptr_t s) {
    return static_cast<SOCKET>(s);
}

double msUntil(Clock::time_point deadline) {
    return std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
}

timeval interval(double ms) {
    const double whole = std::clamp(std::ceil(ms), 0.0, 86'400'000.0);
    const auto count = static_cast<long>(whole);
    return timeval{count / 1000, (count % 1000) * 1000};
}

enum class Ready { None, Yes, Failed };

// Waits until s can be written (or read), or has failed, for at most ms.
Ready waitFor(SOCKET s, bool write, double ms) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval t = interval(ms);
    // The first argument is ignored by Winsock.
    const int r = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &t);
    if (r == SOCKET_ERROR) {
        return Ready::Failed;
    }
    if (r == 0) {
        return Ready::None;
    }
    return FD_ISSET(s, &failed) ? Ready::Failed : Ready::Yes;
}

std::string words(int error) {
    return win32serial::systemMessage(static_cast<DWORD>(error));
}

std::string connectError(int error, const std::string& host, std::uint16_t port) {
    switch (error) {
    case WSAECONNREFUSED:
        return socketWords::connectionRefused(host, port);
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return socketWords::unreachable(words(error));
    default:
        return words(error);
    }
}

} // namespace

Win32Socket::~Win32Socket() {
    close();
}

void Win32Socket::close() {
    if (open_) {
        ::closesocket(handle(socket_));
        open_ = false;
    }
}

int Win32Socket::fail(std::string why) {
    failure_ = std::move(why);
    close();
    return -1;
}

bool Win32Socket::connect(const std::string& host, std::uint16_t port, double timeoutMs) {
    close();
    failure_.clear();
    if (const int error = winsockError(); error != 0) {
        failure_ = "the system's sockets cannot be used: " + words(error);
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::milli>(timeoutMs));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // Winsock's getaddrinfo gives a Winsock error code, with the system's words.
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) {
        failure_ = socketWords::hostNotFound(host, words(gai));
        return false;
    }
    std::string why = socketWords::kNoAddress;
    // Each address in turn (IPv6 and IPv4 of one name), within the one time-out.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            why = words(WSAGetLastError());
            continue;
        }
        int error = 0;
        u_long nonBlocking = 1;
        if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
            error = WSAGetLastError();
        } else if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                // A refused connection shows as a failure, not as writable.
                const Ready ready = waitFor(s, true, msUntil(deadline));
                int len = sizeof error;
                if (ready == Ready::None) {
                    error = WSAETIMEDOUT;
                } else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                        &len) != 0) {
                    error = WSAGetLastError();
                }
            }
        }
        if (error == 0) {
            // A request is one small write: send it now, not after Nagle's wait.
            const BOOL one = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                         sizeof one);
            socket_ = static_cast<std::uintptr_t>(s);
            open_ = true;
            break;
        }
        ::closesocket(s);
        why = error == WSAETIMEDOUT ? socketWords::connectTimedOut(timeoutMs)
                                    : connectError(error, host, port);
        if (msUntil(deadline) <= 0) {
            break;
        }
    }
    ::freeaddrinfo(found);
    if (!open_) {
        failure_ = why;
        return false;
    }
    return true;
}

int Win32Socket::receive(std::uint8_t* buf, int len) {
    if (!open_) {
        if (failure_.empty()) {
            failure_ = socketWords::kNotConnected;
        }
        return -1;
    }
    if (len <= 0) {
        return 0;
    }
    for (;;) {
        const int n = ::recv(handle(socket_), reinterpret_cast<char*>(buf), len, 0);
        if (n > 0) {
            return n;
        }
        if (n == 0) {
            return fail(socketWords::kClosedByGateway);
        }
        const int error = WSAGetLastError();
        if (error == WSAEINTR) {
            continue;
        }
        if (error == WSAEWOULDBLOCK) {
            return 0;
        }
        return fail(socketWords::connectionFailed(words(error)));
    }
}

int Win32Socket::send(const std::uint8_t* buf, int len, double timeoutMs) {
    if (!open_) {
        if (failure_.empty()) {
            failure_ = socketWords::kNotConnected;
        }
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::milli>(timeoutMs));
    int sent = 0;
    while (sent < len) {
        // Windows raises no signal on a connection that is gone: the send fails.
        const int n =
            ::send(handle(socket_), reinterpret_cast<const char*>(buf + sent), len - sent, 0);
        if (n > 0) {
            sent += n;
            continue;
        }
        const int error = n < 0 ? WSAGetLastError() : WSAEWOULDBLOCK;
        if (error == WSAEINTR) {
            continue;
        }
        if (error != WSAEWOULDBLOCK) {
            return fail(socketWords::connectionFailed(words(error)));
        }
        const double left = msUntil(deadline);
        if (left <= 0 || waitFor(handle(socket_), true, left) == Ready::None) {
            return fail(socketWords::tookNoData(timeoutMs));
        }
    }
    return sent;
}

InputSource::Wait Win32Socket::waitForInput(double timeoutMs, int /*bytes*/) {
    if (!open_) {
        return Wait::Ready;
    }
    // Woken at the first byte, and by a connection that is reset or closed,
    // which the next receive reports.
    return waitFor(handle(socket_), false, std::min(timeoutMs, kInterruptStepMs)) == Ready::None
               ? Wait::TimedOut
               : Wait::Ready;
}

} // namespace tq80::ctl
