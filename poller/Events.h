#pragma once

// What happens on a bus, one event per happening, for the log and for the
// exporters that publish events (a broker). Typed, so that a consumer picks
// the kinds it wants without reading the text; the text is the log's line.

#include <string>

namespace tq80::poller {

enum class EventKind {
    StationAnswers,      // answered for the first time
    StationAnswersAgain, // answered after it had stopped (or the line was lost)
    StationStopsAnswering,
    Quarantined,        // failed too many rounds in a row: asked only now and then
    BackFromQuarantine, // a quarantined station answered
    DeviceChanged,      // its identifier changed: replaced or restarted
    LineOpened,         // the bus's port or gateway opened for the first time
    LineLost,           // the port or the gateway's connection failed
    LineReopened,       // opened again after it was lost
    LineOpenFailed,     // could not be opened: retried after waitMs
    IntervalTooShort,   // a round took longer than the interval
};
// The kind in a few words: "station answers", "line lost", ...
const char* eventKindName(EventKind kind);

struct Event {
    EventKind kind = EventKind::StationAnswers;
    std::string bus;
    int station = 0; // 0: the bus as a whole
    // One line in the log's words, the bus's name first.
    std::string text;
    // LineOpenFailed and LineLost: the wait before the next open;
    // Quarantined: how often the station is asked; IntervalTooShort: how
    // long the round took. 0 otherwise.
    double waitMs = 0;
};

// Receives the events of a bus on that bus's thread: it must be quick and
// must not block, or it holds up the poll.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void event(const Event& e) = 0;
};

} // namespace tq80::poller
