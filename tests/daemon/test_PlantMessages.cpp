// Which messages a look at the plant gives, without a broker: a look at the
// buses that changed passes over their unchanged stations, and still sees a
// bus's line go.

#include "tq80d/mqtt/Payloads.h"
#include "tq80d/mqtt/PlantMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq80::daemon::mqtt {
namespace {

using poller::BusStatus;
using poller::StationState;
using namespace std::chrono_literals;

struct Sent {
    std::vector<std::string> topics;
    PlantMessages::Send send() {
        return [this](const std::string& topic, const std::string& payload, bool) {
            topics.push_back(payload.empty() ? topic + " (cleared)" : topic);
        };
    }
    std::vector<std::string> take() { return std::exchange(topics, {}); }
};

BusStatus bus(const std::string& name, std::vector<int> stations) {
    BusStatus b;
    b.name = name;
    b.lineOpen = true;
    for (int n : stations) {
        poller::StationStatus s;
        s.station = n;
        s.state = StationState::Ok;
        s.tenths = {250, 251, 252, 253, 254, 255, 256, 257};
        s.lastReadingUnixSeconds = 1798715461.0 + n;
        b.stations.push_back(s);
    }
    return b;
}

MqttConfig config(PublishMode mode) {
    MqttConfig c;
    c.homeassistant = false;
    c.publish = mode;
    c.heartbeatSeconds = 60;
    return c;
}

const PlantMessages::Look kWhole{true, false, false, true};
const PlantMessages::Look kChanged{false, false, false, true};

TEST(PlantMessages, ALookAtAChangedBusSaysOnlyWhatChanged) {
    PlantMessages messages(config(PublishMode::EveryReading));
    Sent sent;
    const auto t0 = PlantMessages::Clock::time_point{};
    BusStatus line = bus("line1", {1, 2, 3});
    messages.look({line}, kWhole, t0, sent.send());
    EXPECT_EQ(sent.take(),
              (std::vector<std::string>{"tq80/line1/1/availability", "tq80/line1/1/state",
                                        "tq80/line1/2/availability", "tq80/line1/2/state",
                                        "tq80/line1/3/availability", "tq80/line1/3/state"}));

    // A new reading of station 2: its state alone.
    line.stations[1].lastReadingUnixSeconds = *line.stations[1].lastReadingUnixSeconds + 1;
    messages.look({line}, kChanged, t0 + 1s, sent.send());
    EXPECT_EQ(sent.take(), (std::vector<std::string>{"tq80/line1/2/state"}));

    // Station 3 fails a request while the line is open: still online. Then
    // the gateway goes: nothing of the station changed, but it is offline.
    line.stations[2].state = StationState::NotAnswering;
    messages.look({line}, kChanged, t0 + 2s, sent.send());
    EXPECT_TRUE(sent.take().empty());
    line.lineOpen = false;
    messages.look({line}, kChanged, t0 + 3s, sent.send());
    EXPECT_EQ(sent.take(), (std::vector<std::string>{"tq80/line1/3/availability"}));
}

TEST(PlantMessages, TheHeartbeatIsAWholeLooksAndADroppedStationIsCleared) {
    PlantMessages messages(config(PublishMode::OnChange));
    Sent sent;
    const auto t0 = PlantMessages::Clock::time_point{};
    const BusStatus line = bus("line1", {1, 2});
    messages.look({line}, kWhole, t0, sent.send());
    sent.take();
    // The same readings a minute on: a look at changes says nothing, a whole
    // look repeats each state.
    messages.look({line}, kChanged, t0 + 61s, sent.send());
    EXPECT_TRUE(sent.take().empty());
    messages.look({line}, kWhole, t0 + 61s, sent.send());
    EXPECT_EQ(sent.take(), (std::vector<std::string>{"tq80/line1/1/state", "tq80/line1/2/state"}));

    messages.setLayout({{"line1", {2}}});
    messages.clearDropped(sent.send());
    EXPECT_EQ(sent.take(), (std::vector<std::string>{"tq80/line1/1/state (cleared)",
                                                     "tq80/line1/1/availability (cleared)"}));
    messages.clearDropped(sent.send());
    EXPECT_TRUE(sent.take().empty());
    messages.look({line}, kWhole, t0 + 200s, sent.send());
    EXPECT_EQ(sent.take(), (std::vector<std::string>{"tq80/line1/2/state"}));
}

} // namespace
} // namespace tq80::daemon::mqtt
