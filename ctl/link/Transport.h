#pragma once

// What the link runs on: a serial port of the serial library seam, or a
// gateway's TCP connection. The link keeps one retry and receive loop and asks
// its transport for what differs: how bytes come and go, how long a character
// and the silence before a request last, how a quiet stream ends a frame, and
// how frames are framed on it.
//
// Results, one convention for every transport:
// - open: Opened; OpenFailed when the port or the connection could not be
//   had; SettingsRefused when the port was had but refused the line's
//   settings (then it is closed again). A gateway sets its own line, so it
//   never refuses settings.
// - read: the number of bytes taken (up to len), 0 when none wait; negative
//   when the port or the connection failed, for good: no later read brings
//   a reply.
// - write: the number of bytes taken, which is all of them unless the port
//   timed out part-way; negative on failure.
// - Failures are told to the user in the transport's own words (Words): a
//   port or a connection to a gateway.

#include "ctl/link/Waiter.h"
#include "modbus/Adu.h"
#include "modbus/Codec.h"
#include "modbus/RtuFraming.h"

#include <cstdint>

namespace tq80::ctl {

// A line's bit rate and character format, as the RTU timing rules take it.
using adu::Framing;
using rtu::LineSettings;

class Transport {
public:
    enum class OpenResult { Opened, OpenFailed, SettingsRefused };

    // How a transport names its failures in an exchange's problem.
    struct Words {
        const char* notOpen;
        const char* readFailed;
        const char* writeFailed;
    };

    virtual ~Transport() = default;

    virtual OpenResult open(const LineSettings& line) = 0;
    // Closing a transport that is not open does no harm.
    virtual void close() = 0;
    virtual int read(std::uint8_t* buf, int len) = 0;
    virtual int write(const ByteArray& frame) = 0;
    // What a waiter blocks on until input is waiting.
    virtual InputSource& input() = 0;

    // Time of one character on our own line; 0 over a gateway, whose line is
    // not ours (its bytes come in packets, not at a rate).
    virtual double charMs() const = 0;
    // The silence a request must follow; 0 over a gateway, which keeps it on
    // its own line.
    virtual double silenceMs() const = 0;
    // How long a quiet stream ends a frame whose header gives no length.
    virtual double frameGapMs() const = 0;
    virtual Framing framing() const = 0;
    // A gateway stands between us and the device: it may answer for it (0A,
    // 0B), and no line of ours bounds the time its reply takes.
    virtual bool isGateway() const = 0;
    virtual const Words& words() const = 0;
};

} // namespace tq80::ctl
