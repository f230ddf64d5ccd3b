#pragma once

// The link on a serial port of the serial library seam: RTU frames, timed by
// the line's own bit rate and character format.

#include "ctl/link/Transport.h"
#include "platform/SerialLibrary.h"

namespace tq80::ctl {

class SerialTransport final : public Transport, private InputSource {
public:
    SerialTransport(SerialLibrary& library, int port)
        : library_(library)
        , port_(port) {}

    SerialLibrary& library() const { return library_; }
    int port() const { return port_; }

    // The port at the line's bit rate and mode, without flow control; a rate
    // that the rate table does not have is refused before the port is opened.
    OpenResult open(const LineSettings& line) override;
    void close() override;
    int read(std::uint8_t* buf, int len) override;
    int write(const ByteArray& frame) override;
    InputSource& input() override { return *this; }
    double charMs() const override { return line_.charTimeMs(); }
    double silenceMs() const override { return line_.frameSilenceMs(); }
    // The line's own silence between frames.
    double frameGapMs() const override { return line_.frameSilenceMs(); }
    Framing framing() const override { return Framing::Rtu; }
    bool isGateway() const override { return false; }
    const Words& words() const override;

    // The serial library's mode word: eight data bits, parity, stop bits.
    static int modeWord(const LineSettings& line);

private:
    Wait waitForInput(double timeoutMs, int bytes) override;

    SerialLibrary& library_;
    int port_;
    LineSettings line_;
};

} // namespace tq80::ctl
