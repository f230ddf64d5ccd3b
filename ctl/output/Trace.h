#pragma once

// The frame trace of --verbose.

#include "ctl/link/Link.h"
#include "ctl/output/TextOut.h"

#include <chrono>
#include <functional>
#include <string_view>

namespace tq80::ctl {

using WallTime = std::chrono::system_clock::time_point;

// The verbose trace on standard error: a time stamp, TX or RX, the hex frame
// text and what became of it.
class StreamTrafficLog final : public TrafficLog {
public:
    StreamTrafficLog(TextOut& out, std::function<WallTime()> clock, bool localTime = false)
        : out_(out)
        , clock_(std::move(clock))
        , localTime_(localTime) {}
    void frame(std::string_view direction, const ByteArray& bytes, std::string_view note) override;
    void event(std::string_view text) override;

private:
    TextOut& out_;
    std::function<WallTime()> clock_;
    bool localTime_;
};

} // namespace tq80::ctl
