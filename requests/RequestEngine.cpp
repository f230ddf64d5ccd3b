// The engine wired to the window's line and its reply timer, and the
// monitor it logs frames to.

#include "requests/RequestEngine.h"

#include <utility>

namespace tq80 {

RequestEngine::RequestEngine(WindowFields& window, MessageBoxes& boxes,
                             std::string applicationTitle, std::uint16_t restartConfirmation)
    : window_(window)
    , boxes_(boxes)
    , title_(std::move(applicationTitle))
    , restartConfirmation_(restartConfirmation) {}

void RequestEngine::attach(cComm& comm, Timer& timer1) {
    detach();
    comm_ = &comm;
    timer1_ = &timer1;
    commConnection_ = ScopedConnection(comm.OnComm, comm.OnComm.connect([this] { onComm(); }));
    timerConnection_ =
        ScopedConnection(timer1.tick, timer1.tick.connect([this] { onTimer1Tick(); }));
}

void RequestEngine::detach() {
    commConnection_.reset();
    timerConnection_.reset();
    comm_ = nullptr;
    timer1_ = nullptr;
}

void RequestEngine::AppendMonitor(const std::string& line) {
    window_.appendToMonitor(line + kLineBreak);
}

} // namespace tq80
