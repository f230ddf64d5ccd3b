#pragma once

// The lines of a plant on this system (Linux): a serial port by its path or
// by its number as tq80ctl numbers ports, or a gateway on TCP. Each bus gets
// a serial library or a socket of its own, so that the buses' threads share
// nothing.

#include "poller/Line.h"

#include <functional>
#include <string>
#include <vector>

namespace tq80::poller {

class SystemLines final : public LineMaker {
public:
    // systemPorts lists the system's serial devices as the window numbers
    // them; it is asked only for a bus with a port number while TQ80_PORTS
    // is not set, possibly from several buses' threads at once.
    explicit SystemLines(std::function<std::vector<std::string>()> systemPorts)
        : systemPorts_(std::move(systemPorts)) {}

    ctl::OrReason<std::unique_ptr<Line>> make(const BusConfig& bus, ctl::Waiter& waiter) override;

private:
    std::function<std::vector<std::string>()> systemPorts_;
};

} // namespace tq80::poller
