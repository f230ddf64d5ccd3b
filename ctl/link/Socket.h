#pragma once

// A TCP connection to an RS-485 gateway. The link sees only this interface;
// the platform's sockets live in ctl/posix/ and ctl/win32/.
//
// Results: connect gives true or false; receive and send give a byte count,
// negative on failure. After any failure the connection is closed for good
// (the next receive is negative too) and failure() says why in words, for a
// message to the user; nothing throws.

#include "ctl/link/Waiter.h"

#include <cstdint>
#include <string>

namespace tq80::ctl {

class Socket : public InputSource {
public:
    // Connects to host (a name, an IPv4 or an IPv6 address) at port, giving
    // up after timeoutMs; false with failure() saying why. A connection that
    // is open is closed first.
    virtual bool connect(const std::string& host, std::uint16_t port, double timeoutMs) = 0;
    // Closing a socket that is not open does no harm.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Takes up to len bytes that have arrived, without blocking: their number,
    // 0 when none have, negative when the connection is gone (the peer closed
    // it, or it failed; failure() says which) or was never open.
    virtual int receive(std::uint8_t* buf, int len) = 0;
    // Sends all len bytes, waiting at most timeoutMs for room: len, or
    // negative on failure.
    virtual int send(const std::uint8_t* buf, int len, double timeoutMs) = 0;
    // Why the last connect, receive or send failed, in words.
    virtual std::string failure() const = 0;
};

} // namespace tq80::ctl
