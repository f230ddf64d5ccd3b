#pragma once

// The view watch --plot feeds: an interface, so that the chart's module
// carries nothing of the program that loads it.

#include "ctl/commands/DeviceCommand.h"
#include "ctl/output/Trace.h"

#include <functional>
#include <vector>

namespace tq80::ctl {

// The live chart of watch --plot.
class WatchView {
public:
    virtual ~WatchView() = default;
    // One reading of all eight channels of a station; a channel without a
    // value (sensor error) gets no point.
    virtual void add(WallTime t, int station, const std::vector<ChannelValue>& channels) = 0;
    // False once the user has closed it.
    virtual bool isOpen() const = 0;
    // Keeps it on screen until the user closes it, or stop() turns true.
    virtual void waitUntilClosed(const std::function<bool()>& stop) = 0;
};

} // namespace tq80::ctl
