#pragma once

// The broker tq80d publishes to, as the config's mqtt section names it, and
// the reader of that section. The reader refuses whole: every mistake is a
// problem with its line and key, and a section with any problem gives no
// config.

#include "tq80d/ConfigProblem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace YAML {
class Node;
}

namespace tq80::daemon::mqtt {

enum class PublishMode {
    OnChange,    // when a station's readings differ from the last published, and every heartbeat
    EveryReading // every new reading of a station
};

enum class ProtocolVersion { V311, V5 };

struct BrokerAddress {
    bool tls = false;
    std::string host;
    std::uint16_t port = 1883;
    bool operator==(const BrokerAddress&) const = default;
};
// "HOST:PORT", an IPv6 address in brackets.
std::string hostAndPort(const BrokerAddress& broker);
// "mqtt://HOST:PORT", or mqtts:// with TLS.
std::string brokerUrl(const BrokerAddress& broker);

struct MqttConfig {
    BrokerAddress broker{false, "127.0.0.1", 1883};
    // A part of the bridge's topic: unique among the services on one broker.
    std::string clientId = "tq80d";
    std::string prefix = "tq80";
    int qos = 1;
    PublishMode publish = PublishMode::OnChange;
    double heartbeatSeconds = 60;
    bool homeassistant = true;
    std::string discoveryPrefix = "homeassistant";
    // 3.1.1 by default: every broker in the field speaks it.
    ProtocolVersion protocol = ProtocolVersion::V311;

    // TLS, for an mqtts:// broker: the CA that signed the broker's
    // certificate (the system's CAs when empty) and the client's own
    // certificate and key (both or neither).
    std::string caFile;
    std::string certFile;
    std::string keyFile;

    // The password is read from this file when the publisher starts, never
    // from the config or the command line.
    std::string username;
    std::string passwordFile;

    bool operator==(const MqttConfig&) const = default;
};

// "mqtt://host[:port]" or "mqtts://host[:port]" (an IPv6 host in brackets);
// otherwise nullopt and why in words.
std::optional<BrokerAddress> parseBrokerUrl(const std::string& url, std::string& why);

// A duration of the config: a number with ms, s, m or h ("60s", "1.5m");
// a bare number is seconds. nullopt for anything else.
std::optional<double> parseDurationSeconds(const std::string& text);

// The mqtt section (the node under the key "mqtt"). Problems are appended to
// problems, each with the key's line; nullopt when there was any.
std::optional<MqttConfig> parseMqttSection(const YAML::Node& section,
                                           std::vector<ConfigProblem>& problems);

} // namespace tq80::daemon::mqtt
