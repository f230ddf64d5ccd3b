#pragma once

// The plant as Prometheus reads it: metric families built from a snapshot at
// each scrape, as an exporter does for values it does not own, so that no
// sample outlives the reading it came from. A channel in sensor error and a
// station that does not answer have no temperature sample at all: a failure
// is a state, never a value.

#include "poller/PlantState.h"

#include <prometheus/metric_family.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq80::daemon::http {

// The Content-Type of the text exposition format.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The broker client's figures, for a service that publishes to one.
struct MqttFigures {
    bool connected = false;
    std::uint64_t messagesDropped = 0;
};

// With mqtt, tq80_mqtt_connected and tq80_mqtt_messages_dropped_total too.
std::vector<prometheus::MetricFamily> metricFamilies(const std::vector<poller::BusStatus>& buses,
                                                     const std::optional<MqttFigures>& mqtt = {});

// The families in the text exposition format. prometheus-cpp's own
// TextSerializer prints every value with 16 significant digits, which turns
// 99.9 into 99.90000000000001 (no double prints as 99.9 that way); this
// writer prints the shortest text that reads back as the same double, and
// otherwise writes the same lines.
std::string exposition(const std::vector<prometheus::MetricFamily>& families);

inline std::string metricsText(const std::vector<poller::BusStatus>& buses,
                               const std::optional<MqttFigures>& mqtt = {}) {
    return exposition(metricFamilies(buses, mqtt));
}

} // namespace tq80::daemon::http
