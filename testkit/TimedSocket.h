#pragma once

// A gateway's connection in virtual time: bytes wait in a queue, each with
// the moment it arrives, and a read takes those whose moment has come. What
// is sent, and what comes back, is the subclass's.

#include "ctl/link/Socket.h"
#include "testkit/VirtualTime.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tq80::testkit {

class TimedSocket : public ctl::Socket {
public:
    explicit TimedSocket(VirtualTime& time)
        : time_(time) {}

    bool connect(const std::string&, std::uint16_t, double) override {
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    int receive(std::uint8_t* buf, int len) override {
        if (!open_) {
            return -1;
        }
        if (closeAt && now() >= *closeAt) {
            open_ = false;
            return -1;
        }
        int n = 0;
        while (n < len && !arrivals.empty() && arrivals.begin()->first <= now()) {
            buf[n++] = arrivals.begin()->second;
            arrivals.erase(arrivals.begin());
        }
        return n;
    }
    Wait waitForInput(double, int) override { return Wait::Unsupported; }

    double now() const { return static_cast<double>(time_.now()); }

    // Bytes to come, by the moment each arrives.
    std::multimap<double, std::uint8_t> arrivals;
    // Set: the peer closes the connection at this moment.
    std::optional<double> closeAt;

protected:
    VirtualTime& time_;
    bool open_ = false;
};

} // namespace tq80::testkit
