#pragma once

// The line a bus is polled on: a serial port or a gateway's connection, with
// whatever it stands on (a serial library, a socket), owned together so that
// no two buses share anything.

#include "ctl/Result.h"
#include "ctl/link/Link.h"
#include "ctl/link/Waiter.h"
#include "poller/BusConfig.h"

#include <memory>
#include <string>

namespace tq80::poller {

class Line {
public:
    virtual ~Line() = default;
    // The link on the line; not open until the poller opens it.
    virtual ctl::Link& link() = 0;
    // Why the link's last open failed, in words for the log.
    virtual std::string openFailure() = 0;
};

class LineMaker {
public:
    virtual ~LineMaker() = default;
    // The line of the bus, its link waiting with waiter; or why there can be
    // none (for the log), which the poller retries as it retries an open.
    virtual ctl::OrReason<std::unique_ptr<Line>> make(const BusConfig& bus,
                                                      ctl::Waiter& waiter) = 0;
};

} // namespace tq80::poller
