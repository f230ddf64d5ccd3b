#pragma once

// tq80ctl's gateway connection on POSIX sockets: non-blocking throughout, so
// that a connect, a send and a wait for the reply are each bounded by their
// own time-out.

#include "ctl/link/Socket.h"

#include <string>

namespace tq80::ctl {

class PosixSocket final : public Socket {
public:
    PosixSocket() = default;
    ~PosixSocket() override;
    PosixSocket(const PosixSocket&) = delete;
    PosixSocket& operator=(const PosixSocket&) = delete;

    bool connect(const std::string& host, std::uint16_t port, double timeoutMs) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    int receive(std::uint8_t* buf, int len) override;
    int send(const std::uint8_t* buf, int len, double timeoutMs) override;
    Wait waitForInput(double timeoutMs, int bytes) override;
    std::string failure() const override { return failure_; }

private:
    // Fails the connection for good: the descriptor is closed, failure() says why.
    int fail(std::string why);

    int fd_ = -1;
    std::string failure_;
};

} // namespace tq80::ctl
