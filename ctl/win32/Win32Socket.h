#pragma once

// tq80ctl's gateway connection on Winsock 2: non-blocking throughout, so that
// a connect, a send and a wait for the reply are each bounded by their own
// time-out.

#include "ctl/link/Socket.h"

#include <cstdint>
#include <string>

namespace tq80::ctl {

class Win32Socket final : public Socket {
public:
    Win32Socket() = default;
    ~Win32Socket() override;
    Win32Socket(const Win32Socket&) = delete;
    Win32Socket& operator=(const Win32Socket&) = delete;

    bool connect(const std::string& host, std::uint16_t port, double timeoutMs) override;
    void close() override;
    bool isOpen() const override { return open_; }
    int receive(std::uint8_t* buf, int len) override;
    int send(const std::uint8_t* buf, int len, double timeoutMs) override;
    Wait waitForInput(double timeoutMs, int bytes) override;
    std::string failure() const override { return failure_; }

private:
    // Fails the connection for good: the socket is closed, failure() says why.
    int fail(std::string why);

    // A SOCKET, kept as its integer so that this header needs no winsock2.h.
    std::uintptr_t socket_ = 0;
    bool open_ = false;
    std::string failure_;
};

} // namespace tq80::ctl
