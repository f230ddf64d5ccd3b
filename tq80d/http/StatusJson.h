#pragma once

// /api/status: the plant's latest state as the status page and scripts read
// it. A temperature that is not known (a sensor error, a station that does
// not answer) is null, never a number.

#include "poller/PlantState.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace tq80::daemon::http {

// nowUnixSeconds is the server's clock: the document's "time", and what the
// age of each station's last reading is counted from.
nlohmann::json statusJson(const std::vector<poller::BusStatus>& buses, double nowUnixSeconds);

} // namespace tq80::daemon::http
