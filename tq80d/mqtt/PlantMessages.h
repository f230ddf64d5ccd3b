#pragma once

// Which messages the plant's changes make. The publisher decides when to
// look and sends what a look gives; Payloads say what each message holds.
// This remembers what was last published of each station, so that a look
// gives only what changed: a station's availability when it changes, its
// state when a reading is due, its events, its discovery when it is new, and
// empty retained payloads for a station a reload dropped.

#include "poller/PlantState.h"
#include "tq80d/mqtt/MqttConfig.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tq80::daemon::mqtt {

class PlantMessages {
public:
    using Send =
        std::function<void(const std::string& topic, const std::string& payload, bool retain)>;
    using Clock = std::chrono::steady_clock;

    explicit PlantMessages(MqttConfig config);

    // The stations to publish from now on. A station seen before and not in
    // it is cleared by the next clearDropped.
    void setLayout(const std::vector<poller::PlantState::Layout>& layout);
    // Sends the empty retained payloads (discovery, state, availability) of
    // the stations the layouts dropped, once.
    void clearDropped(const Send& send);

    struct Look {
        // Every station of the buses given, not only those that changed
        // since the last look: the heartbeat is due only on such a look.
        bool whole = false;
        // Every station's availability and state again (a new session).
        bool republish = false;
        // Every station's discovery again.
        bool discover = false;
        // The broker is there: a station seen for the first time now has its
        // discovery sent (otherwise the next republish sends it).
        bool connected = false;

        // Saying everything again is a whole look too.
        bool everyStation() const { return whole || republish || discover; }
    };
    // One look at the buses given: all of them when it looks at every
    // station, or those changed since the last.
    void look(const std::vector<poller::BusStatus>& buses, const Look& how, Clock::time_point now,
              const Send& send);

private:
    using StationKey = std::pair<std::string, int>;
    using Values =
        std::pair<std::array<std::optional<std::int16_t>, 8>, std::optional<std::int16_t>>;
    struct Memory {
        std::optional<bool> online; // as last decided
        std::optional<poller::StationStatus> last;
        bool lineOpen = false;             // its bus's, at the last look
        std::optional<double> readingTime; // of the last state published
        std::optional<Values> values;      // of the last state published
        Clock::time_point stateAt{};       // when it was published
    };

    MqttConfig config_;
    std::optional<std::set<StationKey>> layout_;
    std::map<StationKey, Memory> stations_;
    std::set<StationKey> dropped_;
};

} // namespace tq80::daemon::mqtt
