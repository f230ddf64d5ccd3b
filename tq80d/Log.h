#pragma once

// The service's log: one line an event, on standard error, where systemd's
// journal takes it with its own time stamp. Lines from every bus's thread
// come out whole, never interleaved.

#include "poller/Events.h"

#include <mutex>
#include <ostream>
#include <string_view>

namespace tq80::daemon {

class Log final : public poller::EventSink {
public:
    explicit Log(std::ostream& out)
        : out_(out) {}

    void line(std::string_view text);
    void event(const poller::Event& event) override;

private:
    std::mutex mutex_;
    std::ostream& out_;
};

} // namespace tq80::daemon
