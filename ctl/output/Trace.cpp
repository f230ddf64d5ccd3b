/*
 * Writes each frame or event as one line, stamped with the time the given clock reports during the
 * call; an empty note leaves out its parentheses.
 */
#include "ctl/output/Trace.h"

#include "ctl/output/Format.h"

namespace tq80::ctl {

void StreamTrafficLog::frame(std::string_view direction, const ByteArray& bytes,
                             std::string_view note) {
    out_ << isoTime(clock_(), localTime_) << ' ' << direction << ' ' << GetHEXString(bytes);
    if (!note.empty()) {
        out_ << " (" << note << ')';
    }
    out_ << '\n';
}

void StreamTrafficLog::event(std::string_view text) {
    out_ << isoTime(clock_(), localTime_) << " -- " << text << '\n';
}

} // namespace tq80::ctl
