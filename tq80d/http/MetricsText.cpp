/*
 * Turns the state of the buses and their stations, with the broker client's figures when given,
 * into Prometheus's text format in two steps. metricFamilies walks the plant bus by bus and sorts
 * each value into the family of its metric, leaving out samples for values that are not known.
 * exposition then writes family after family, with the help and type lines ahead of the samples.
 * Both steps work from their arguments alone and keep nothing between calls.
 */
#include "tq80d/http/MetricsText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace tq80::daemon::http {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

double degrees(std::int16_t tenths) {
    // The double nearest the decimal: 253 gives the same double as 25.3.
    return tenths / 10.0;
}

MetricFamily family(std::string name, std::string help, MetricType type) {
    MetricFamily f;
    f.name = std::move(name);
    f.help = std::move(help);
    f.type = type;
    return f;
}

// Sets the gauge member, the one exposition reads for a family of type Gauge; in a family of
// another type the value would not be written.
void addGauge(MetricFamily& f, Labels labels, double value) {
    ClientMetric m;
    m.label = std::move(labels);
    m.gauge.value = value;
    f.metric.push_back(std::move(m));
}

void addCounter(MetricFamily& f, Labels labels, double value) {
    ClientMetric m;
    m.label = std::move(labels);
    m.counter.value = value;
    f.metric.push_back(std::move(m));
}

void appendNumber(std::string& out, double value) {
    // The format spells these NaN, +Inf and -Inf, while std::to_chars would write them in lower
    // case.
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value < 0 ? "-Inf" : "+Inf";
    } else {
        // to_chars gives the shortest text that reads back as the same double, whatever the
        // locale: 25.3 stays "25.3". That takes at most 24 characters, so 32 are enough.
        std::array<char, 32> buf;
        const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
        out.append(buf.data(), ec == std::errc() ? end : buf.data());
    }
}

// Label values stand in double quotes and need theirs escaped, so they pass quote as true; help
// text is not quoted and keeps them as they are. A raw line feed would end the line early in
// either.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '"':
            out += quote ? "\\\"" : "\"";
            break;
        default:
            out += c;
        }
    }
}

// Writes one line, such as tq80_requests_total{bus="a",station="3"} 17. suffix and extra serve the
// histogram and summary lines, which add "_bucket" or an le label to the family's name and labels.
// With no labels at all the braces are left out.
void appendSample(std::string& out, const std::string& name, std::string_view suffix,
                  const Labels& labels, const ClientMetric::Label* extra, double value) {
    out += name;
    out += suffix;
    if (!labels.empty() || extra) {
        out += '{';
        // Shared by the loop and by extra through the lambda's capture, so the comma is right
        // whether or not labels is empty.
        bool first = true;
        auto label = [&](const ClientMetric::Label& l) {
            if (!first) {
                out += ',';
            }
            first = false;
            out += l.name;
            out += "=\"";
            appendEscaped(out, l.value, true);
            out += '"';
        };
        for (const auto& l : labels) {
            label(l);
        }
        if (extra) {
            label(*extra);
        }
        out += '}';
    }
    out += ' ';
    appendNumber(out, value);
    out += '\n';
}

// Untyped leaves the switch to reach the last return, which also covers a value outside the enum.
const char* typeName(MetricType type) {
    switch (type) {
    case MetricType::Counter:
        return "counter";
    case MetricType::Gauge:
        return "gauge";
    case MetricType::Summary:
        return "summary";
    case MetricType::Histogram:
        return "histogram";
    case MetricType::Untyped:
        break;
    }
    return "untyped";
}

} // namespace

// The families are set up before the walk because one station adds to many of them, while the
// output needs all samples of a metric together.
std::vector<MetricFamily> metricFamilies(const std::vector<poller::BusStatus>& buses,
                                         const std::optional<MqttFigures>& mqtt) {
    MetricFamily temperature = family(
        "tq80_temperature_celsius",
        "Temperature of a channel at its last reading; no sample while the channel is in sensor "
        "error or the station does not answer.",
        MetricType::Gauge);
    MetricFamily sensorError =
        family("tq80_sensor_error",
               "1 when the channel's sensor is in error (open or out of range), 0 when it reads; "
               "only for stations that answer.",
               MetricType::Gauge);
    MetricFamily moduleTemperature = family(
        "tq80_module_temperature_celsius",
        "Temperature of the transmitter module itself, when it was read and the station answers.",
        MetricType::Gauge);
    MetricFamily stationUp =
        family("tq80_station_up", "1 when the station answered its last request, 0 otherwise.",
               MetricType::Gauge);
    MetricFamily quarantined =
        family("tq80_station_quarantined",
               "1 when the station failed too many rounds in a row and is only asked now and then.",
               MetricType::Gauge);
    MetricFamily busUp =
        family("tq80_bus_up",
               "1 when the bus's port or gateway is open and its last round heard a station.",
               MetricType::Gauge);
    MetricFamily round =
        family("tq80_bus_round_seconds",
               "How long the bus's last whole round of its stations took.", MetricType::Gauge);
    MetricFamily requests =
        family("tq80_requests_total", "Requests sent to the station.", MetricType::Counter);
    MetricFamily failures = family(
        "tq80_request_failures_total",
        "Requests to the station that failed, by reason: timeout, crc, exception, short, port.",
        MetricType::Counter);
    MetricFamily durations =
        family("tq80_request_duration_seconds",
               "Time from a request to its reply or failure, over every station of the bus.",
               MetricType::Histogram);
    MetricFamily changes = family("tq80_device_changes_total",
                                  "Times the station's device identifier changed when it came "
                                  "back or its line reopened: a replaced or restarted device.",
                                  MetricType::Counter);
    MetricFamily lastReading = family(
        "tq80_last_reading_timestamp_seconds",
        "Unix time of the station's last good reading of its temperatures.", MetricType::Gauge);
    MetricFamily buildInfo =
        family("tq80_build_info", "The version of tq80d that serves these metrics; always 1.",
               MetricType::Gauge);

    for (const poller::BusStatus& bus : buses) {
        const Labels busLabels{{"bus", bus.name}};
        addGauge(busUp, busLabels, bus.up ? 1 : 0);
        // An unknown round time gives no sample; a 0 would read as a measured duration.
        if (bus.roundSeconds) {
            addGauge(round, busLabels, *bus.roundSeconds);
        }
        ClientMetric h;
        h.label = busLabels;
        h.histogram.sample_count = bus.durations.count;
        h.histogram.sample_sum = bus.durations.sumSeconds;
        // counts[i] is passed on as a cumulative count without any adding up, so it has to include
        // the lower buckets: with 3 requests up to the first bound and 2 more up to the second,
        // the second entry must be 5.
        for (std::size_t i = 0; i < bus.durations.kBounds.size(); ++i) {
            h.histogram.bucket.push_back({bus.durations.counts[i], bus.durations.kBounds[i]});
        }
        // The last bucket has no upper bound and so holds every observation; its count must equal
        // sample_count.
        h.histogram.bucket.push_back({bus.durations.count, INFINITY});
        durations.metric.push_back(std::move(h));

        for (const poller::StationStatus& s : bus.stations) {
            const Labels labels{{"bus", bus.name}, {"station", std::to_string(s.station)}};
            // Asked once, so that the channel samples and tq80_station_up agree for this station.
            const bool answers = s.answers();
            if (answers) {
                // Labels count channels from 1, so index 0 is channel "1". A reading of 253 gives
                // a temperature of 25.3 and a sensor error of 0; an empty one gives no temperature
                // and a sensor error of 1.
                for (std::size_t ch = 0; ch < s.tenths.size(); ++ch) {
                    Labels channel = labels;
                    channel.push_back({"channel", std::to_string(ch + 1)});
                    if (s.tenths[ch]) {
                        addGauge(temperature, channel, degrees(*s.tenths[ch]));
                    }
                    // The labels are moved away here, so this has to stay the last use of channel.
                    addGauge(sensorError, std::move(channel), s.tenths[ch] ? 0 : 1);
                }
                if (s.moduleTenths) {
                    addGauge(moduleTemperature, labels, degrees(*s.moduleTenths));
                }
            }
            // From here on samples are written for a silent station too, so its counters go on
            // without a gap and tq80_station_up shows 0 instead of vanishing.
            addGauge(stationUp, labels, answers ? 1 : 0);
            addGauge(quarantined, labels, s.state == poller::StationState::Quarantined ? 1 : 0);
            addCounter(requests, labels, static_cast<double>(s.requests));
            // Every reason gets a sample, even at 0, so its series exists before the first failure
            // and a later rise can be seen.
            for (int r = 0; r < poller::kFailureReasons; ++r) {
                Labels reason = labels;
                reason.push_back(
                    {"reason", poller::reasonName(static_cast<poller::FailureReason>(r))});
                addCounter(failures, std::move(reason), static_cast<double>(s.failures[r]));
            }
            addCounter(changes, labels, static_cast<double>(s.deviceChanges));
            // Kept while the station is silent, which lets the age of its last reading be worked
            // out; absent if there is no such time.
            if (s.lastReadingUnixSeconds) {
                addGauge(lastReading, labels, *s.lastReadingUnixSeconds);
            }
        }
    }
    addGauge(buildInfo, {{"version", TQ80_VERSION}}, 1);

    std::vector<MetricFamily> all;
    // Pointers, because the elements of an initializer list are const and the families would be
    // copied instead of moved. The order here is the order of the output, and a family left off
    // this list is not served. One without samples still gets its help and type lines.
    for (MetricFamily* f :
         {&temperature, &sensorError, &moduleTemperature, &stationUp, &quarantined, &busUp, &round,
          &requests, &failures, &durations, &changes, &lastReading}) {
        all.push_back(std::move(*f));
    }
    // Without figures both families are left out altogether, rather than shown as a broken
    // connection with 0 messages dropped.
    if (mqtt) {
        MetricFamily connected =
            family("tq80_mqtt_connected", "1 while the MQTT broker has accepted the connection.",
                   MetricType::Gauge);
        // These have no labels, so the line is just the name and the value: tq80_mqtt_connected 1.
        addGauge(connected, {}, mqtt->connected ? 1 : 0);
        MetricFamily dropped =
            family("tq80_mqtt_messages_dropped_total",
                   "MQTT messages not handed to the broker: it was away, refused them, or the "
                   "connection went before it confirmed them.",
                   MetricType::Counter);
        addCounter(dropped, {}, static_cast<double>(mqtt->messagesDropped));
        all.push_back(std::move(connected));
        all.push_back(std::move(dropped));
    }
    all.push_back(std::move(buildInfo));
    return all;
}

std::string exposition(const std::vector<MetricFamily>& families) {
    std::string out;
    for (const MetricFamily& f : families) {
        out += "# HELP ";
        out += f.name;
        out += ' ';
        appendEscaped(out, f.help, false);
        out += "\n# TYPE ";
        out += f.name;
        out += ' ';
        out += typeName(f.type);
        out += '\n';
        for (const ClientMetric& m : f.metric) {
            // The family's type picks which member of each metric is read; the other members are
            // ignored.
            switch (f.type) {
            case MetricType::Counter:
                appendSample(out, f.name, "", m.label, nullptr, m.counter.value);
                break;
            case MetricType::Gauge:
                appendSample(out, f.name, "", m.label, nullptr, m.gauge.value);
                break;
            case MetricType::Histogram: {
                appendSample(out, f.name, "_count", m.label, nullptr,
                             static_cast<double>(m.histogram.sample_count));
                appendSample(out, f.name, "_sum", m.label, nullptr, m.histogram.sample_sum);
                for (const auto& b : m.histogram.bucket) {
                    std::string le;
                    // Bounds go through appendNumber like values do, so 0.25 becomes le="0.25" and
                    // the last bucket le="+Inf".
                    appendNumber(le, b.upper_bound);
                    const ClientMetric::Label bound{"le", le};
                    appendSample(out, f.name, "_bucket", m.label, &bound,
                                 static_cast<double>(b.cumulative_count));
                }
                break;
            }
            // metricFamilies builds no summary, but any list of families can be passed in. Unlike
            // buckets, quantile samples carry the bare family name and differ only by their label.
            case MetricType::Summary: {
                appendSample(out, f.name, "_count", m.label, nullptr,
                             static_cast<double>(m.summary.sample_count));
                appendSample(out, f.name, "_sum", m.label, nullptr, m.summary.sample_sum);
                for (const auto& q : m.summary.quantile) {
                    std::string text;
                    appendNumber(text, q.quantile);
                    const ClientMetric::Label quantile{"quantile", text};
                    appendSample(out, f.name, "", m.label, &quantile, q.value);
                }
                break;
            }
            case MetricType::Untyped:
                appendSample(out, f.name, "", m.label, nullptr, m.untyped.value);
                break;
            }
        }
    }
    return out;
}

} // namespace tq80::daemon::http
