/*
 * Turns an event kind into a fixed English phrase. The phrases are string literals, so a caller
 * may keep the pointer for good and must not free it.
 */
#include "poller/Events.h"

namespace tq80::poller {

const char* eventKindName(EventKind kind) {
    switch (kind) {
    case EventKind::StationAnswers:
        return "station answers";
    case EventKind::StationAnswersAgain:
        return "station answers again";
    case EventKind::StationStopsAnswering:
        return "station stops answering";
    case EventKind::Quarantined:
        return "quarantined";
    case EventKind::BackFromQuarantine:
        return "back from quarantine";
    case EventKind::DeviceChanged:
        return "device replaced or restarted";
    case EventKind::LineOpened:
        return "line open";
    case EventKind::LineLost:
        return "line lost";
    case EventKind::LineReopened:
        return "line reopened";
    case EventKind::LineOpenFailed:
        return "line open failed";
    case EventKind::IntervalTooShort:
        return "interval shorter than a round";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks switches can point out a newly added kind without a phrase.
    return "unknown";
}

} // namespace tq80::poller
