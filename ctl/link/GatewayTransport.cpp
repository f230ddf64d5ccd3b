/*
 * Carries Link's framed requests over one socket to the configured gateway, and supplies the
 * failure phrases Link puts in its results and log.
 */
#include "ctl/link/GatewayTransport.h"

#include "cli/ValueParsers.h"

namespace tq80::ctl {

std::string Gateway::address() const {
    return cli::hostPortText(host, port);
}

Transport::OpenResult GatewayTransport::open(const LineSettings&) {
    return socket_.connect(gateway_.host, gateway_.port, gateway_.connectTimeoutMs)
               ? OpenResult::Opened
               : OpenResult::OpenFailed;
}

int GatewayTransport::write(const ByteArray& frame) {
    // Link::send compares the returned count with the frame's size and takes any difference as a
    // port failure.
    return socket_.send(frame.data(), static_cast<int>(frame.size()), gateway_.connectTimeoutMs);
}

const Transport::Words& GatewayTransport::words() const {
    static const Words words{"not connected to the gateway", "the connection to the gateway failed",
                             "sending to the gateway failed"};
    return words;
}

} // namespace tq80::ctl
