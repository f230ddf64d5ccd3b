#include "poller/PlantState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq80::poller {
namespace {

std::vector<std::string> names(const std::vector<BusStatus>& buses) {
    std::vector<std::string> out;
    for (const BusStatus& b : buses) {
        out.push_back(b.name);
    }
    return out;
}

// An exporter woken at every reading copies only the buses that changed, and
// never misses one that changed between two looks.
TEST(PlantState, ChangedSinceGivesTheBusesChangedSinceTheLastLook) {
    PlantState plant;
    plant.setLayout({{"a", {1, 2}}, {"b", {3}}, {"c", {4}}});
    std::uint64_t seen = 0;
    EXPECT_EQ(names(plant.changedSince(seen)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(plant.changedSince(seen).empty());

    plant.update("b", [](BusStatus& bus) { bus.stations[0].requests = 1; });
    plant.update("c", [](BusStatus& bus) { bus.lineOpen = true; });
    plant.update("b", [](BusStatus& bus) { bus.stations[0].requests = 2; });
    const auto changed = plant.changedSince(seen);
    ASSERT_EQ(names(changed), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(changed[0].stations[0].requests, 2u);
    EXPECT_TRUE(changed[1].lineOpen);
    EXPECT_TRUE(plant.changedSince(seen).empty());

    // A look from the start, and a reload, see every bus again.
    std::uint64_t fromStart = 0;
    EXPECT_EQ(plant.changedSince(fromStart).size(), 3u);
    plant.setLayout({{"a", {1}}, {"d", {5}}});
    EXPECT_EQ(names(plant.changedSince(seen)), (std::vector<std::string>{"a", "d"}));
    EXPECT_FALSE(plant.update("b", [](BusStatus&) {}));
    EXPECT_TRUE(plant.changedSince(seen).empty());
}

} // namespace
} // namespace tq80::poller
