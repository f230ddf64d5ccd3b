#pragma once

// A plant with a station in every state, for the HTTP side's tests and the
// look of the status page.

#include "poller/PlantState.h"

#include <vector>

namespace tq80::daemon::testing {

inline constexpr double kFixtureNow = 1700000010.0;

inline std::vector<poller::BusStatus> fixturePlant() {
    using poller::StationState;
    poller::BusStatus a;
    a.name = "line-a";
    a.up = true;
    a.roundSeconds = 0.42;
    // Sums that are exact in binary, so the sum's text is known.
    for (double d : {0.00390625, 0.015625, 0.015625, 0.25, 7.0}) {
        a.durations.add(d);
    }

    poller::StationStatus ok;
    ok.station = 1;
    ok.state = StationState::Ok;
    ok.tenths = {253, -5, 0, 1000, 2047, -2048, -999, 1};
    ok.moduleTenths = 312;
    ok.lastReadingUnixSeconds = kFixtureNow - 0.5;
    ok.requests = 120;
    ok.failures = {2, 1, 0, 0, 0};
    ok.deviceChanges = 1;
    a.stations.push_back(ok);

    poller::StationStatus sensor = ok;
    sensor.station = 2;
    sensor.state = StationState::SensorError;
    sensor.tenths[2].reset();
    sensor.tenths[6].reset();
    sensor.moduleTenths.reset();
    sensor.deviceChanges = 0;
    a.stations.push_back(sensor);

    // Values left behind on purpose: a station that does not answer must
    // not export what it read before, even where a writer left it.
    poller::StationStatus down = ok;
    down.station = 3;
    down.state = StationState::NotAnswering;
    down.lastReadingUnixSeconds = kFixtureNow - 75;
    down.failures = {4, 0, 0, 0, 0};
    a.stations.push_back(down);

    poller::StationStatus quarantined;
    quarantined.station = 4;
    quarantined.state = StationState::Quarantined;
    quarantined.requests = 9;
    quarantined.failures = {6, 0, 1, 1, 1};
    a.stations.push_back(quarantined);

    poller::StationStatus unknown;
    unknown.station = 5;
    a.stations.push_back(unknown);

    poller::BusStatus b;
    b.name = "plant \"north\"\\hall";
    poller::StationStatus far;
    far.station = 247;
    far.state = StationState::NotAnswering;
    far.requests = 3;
    far.failures = {0, 0, 0, 0, 3};
    b.stations.push_back(far);
    return {a, b};
}

} // namespace tq80::daemon::testing
