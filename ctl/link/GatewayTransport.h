#pragma once

// The link on a TCP connection to an RS-485 gateway, in the framing the
// gateway speaks. The gateway keeps the line's timing on its own line.

#include "ctl/link/Socket.h"
#include "ctl/link/Transport.h"

#include <cstdint>
#include <string>

namespace tq80::ctl {

struct Gateway {
    std::string host;
    std::uint16_t port = 502;
    // RTU frames with their CRC as on the line, or Modbus TCP (an MBAP
    // header, no CRC).
    Framing framing = Framing::Mbap;
    // How long a connection may take to be made, and a request to be sent.
    double connectTimeoutMs = 3000;

    // "HOST:PORT", with an IPv6 address in brackets.
    std::string address() const;

    bool operator==(const Gateway&) const = default;
};

class GatewayTransport final : public Transport {
public:
    // A gateway hands a frame over in one piece, or streams it at its line's
    // rate: a pause of 50 ms is more than 3.5 characters down to 1200 bit/s.
    static constexpr double kFrameGapMs = 50.0;

    GatewayTransport(Socket& socket, Gateway gateway)
        : socket_(socket)
        , gateway_(std::move(gateway)) {}

    const Gateway& gateway() const { return gateway_; }
    // Why connecting to the gateway, or its connection, failed.
    std::string failure() const { return socket_.failure(); }

    // Connects; the line's settings are the gateway's own, never refused.
    OpenResult open(const LineSettings& line) override;
    void close() override { socket_.close(); }
    int read(std::uint8_t* buf, int len) override { return socket_.receive(buf, len); }
    int write(const ByteArray& frame) override;
    InputSource& input() override { return socket_; }
    double charMs() const override { return 0.0; }
    double silenceMs() const override { return 0.0; }
    double frameGapMs() const override { return kFrameGapMs; }
    Framing framing() const override { return gateway_.framing; }
    bool isGateway() const override { return true; }
    const Words& words() const override;

private:
    Socket& socket_;
    Gateway gateway_;
};

} // namespace tq80::ctl
