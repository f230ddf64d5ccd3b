#pragma once

#include <QStringView>

namespace tq80 {

// The monitor keeps every frame as text, so hours of traffic would make the
// text box ever slower. Past `limit` characters the oldest whole entries go,
// until at most `keep` remain; the gap between the two makes trimming rare.
struct MonitorBound {
    qsizetype limit;
    qsizetype keep;
};

inline constexpr MonitorBound kMonitorBound{1'000'000, 750'000};

// Whether a line of the monitor begins an entry (a frame sent or received,
// or a line of a detection run).
bool beginsMonitorEntry(QStringView line);

// How many leading characters of the monitor's text to drop: 0 while the text
// is within the limit; otherwise up to the start of the oldest entry that
// leaves at most `keep` characters, or, when even the newest entry alone is
// longer, up to the start of the newest entry. The cut is always at the start
// of an entry, so no entry is ever left in part; text without an entry start
// past its beginning is left whole.
qsizetype monitorTrimLength(QStringView text, MonitorBound bound);

} // namespace tq80
