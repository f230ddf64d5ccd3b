/*
 * Writes each line whole under one mutex and flushes it at once.
 */
#include "tq80d/Log.h"

namespace tq80::daemon {

void Log::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
}

void Log::event(const poller::Event& event) {
    line(event.text);
}

} // namespace tq80::daemon
