#pragma once

namespace tq80 {

// Lets pending window events (timer ticks and user input among them) run from
// inside a handler.
class EventPump {
public:
    virtual ~EventPump() = default;
    virtual void processEvents() = 0;
};

} // namespace tq80
