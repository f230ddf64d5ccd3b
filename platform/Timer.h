#pragma once

#include "platform/Event.h"

namespace tq80 {

// A repeating timer on the GUI thread. start() begins a new count-down of the
// present interval, also when the timer is already running. A stopped timer
// never ticks. Every tick goes to the listeners in the order they connected,
// whatever a listener does to the timer meanwhile.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual bool isActive() const = 0;

    Event<> tick;
};

} // namespace tq80
