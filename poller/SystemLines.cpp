/*
 * Builds the line for a bus from its config: a TCP gateway or a serial port, each with its link
 * and what the link stands on in one object. The poller sees only the Line interface, and
 * destroying the line releases everything under it.
 */
#include "poller/SystemLines.h"

#include "ctl/posix/PosixPorts.h"
#include "ctl/posix/PosixSocket.h"

#include <memory>

namespace tq80::poller {

namespace {

class SerialLine final : public Line {
public:
    SerialLine(const BusConfig& bus, std::function<std::vector<std::string>()> systemPorts,
               ctl::Waiter& waiter)
        : ports_(std::move(systemPorts), nullptr) {
        int port = bus.portNumber;
        SerialLibrary& library =
            bus.serialPath.empty() ? ports_.numbered() : ports_.forDevice(bus.serialPath, port);
        // Made here and not in the initializer list, since the library and port are settled only
        // in this body.
        link_ = std::make_unique<ctl::Link>(library, port, waiter);
    }
    ctl::Link& link() override { return *link_; }
    std::string openFailure() override {
        return ports_.openFailure(*link_->library(), link_->port());
    }

private:
    // tq80ctl's numbering and its words for a port that will not open.
    ctl::PosixPorts ports_;
    // Declared after ports_ so that it is destroyed first: the link uses a library that ports_
    // handed out.
    std::unique_ptr<ctl::Link> link_;
};

class GatewayLine final : public Line {
public:
    GatewayLine(const ctl::Gateway& gateway, ctl::Waiter& waiter)
        : link_(socket_, gateway, waiter) {}
    ctl::Link& link() override { return link_; }
    std::string openFailure() override { return link_.gatewayFailure(); }

private:
    // Must stay before link_, which is constructed on it and must be gone before it.
    ctl::PosixSocket socket_;
    ctl::Link link_;
};

} // namespace

ctl::OrReason<std::unique_ptr<Line>> SystemLines::make(const BusConfig& bus, ctl::Waiter& waiter) {
    // The order decides when a config names several: a gateway wins over a serial port, and in
    // SerialLine a path wins over a number.
    if (bus.gateway) {
        return std::unique_ptr<Line>(std::make_unique<GatewayLine>(*bus.gateway, waiter));
    }
    if (!bus.serialPath.empty() || bus.portNumber > 0) {
        return std::unique_ptr<Line>(std::make_unique<SerialLine>(bus, systemPorts_, waiter));
    }
    // Reached with no gateway, an empty path and a port number of 0 or less.
    return ctl::OrReason<std::unique_ptr<Line>>::failure(
        "the bus names no serial port and no gateway");
}

} // namespace tq80::poller
