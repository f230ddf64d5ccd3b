/*
 * Turns the YAML section for the broker into an MqttConfig, or into a list of problems.
 * parseMqttSection walks the keys once, checks each value by itself with the small validators and
 * parsers above it, and notes where the TLS and password keys stood. Only after the walk does it
 * check the keys against each other, since they may come in any order. A bad value does not end
 * the walk, so one run reports as many mistakes as it can find.
 */
#include "tq80d/mqtt/MqttConfig.h"

#include "cli/ValueParsers.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <set>

#include <unistd.h>

namespace tq80::daemon::mqtt {

namespace {

// Only the text of the unknown-key message. The keys that are accepted are the branches of
// parseMqttSection, so a new key has to be added in both places.
constexpr const char* kKeys = "broker, client_id, prefix, qos, publish, heartbeat, homeassistant, "
                              "discovery_prefix, protocol, ca_file, cert_file, key_file, username, "
                              "password_file";

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A client id is a level of the bridge's topic and a part of Home
// Assistant's identifiers, which take only these characters.
bool validClientId(const std::string& id) {
    if (id.empty() || id.size() > 64) {
        return false;
    }
    for (char c : id) {
        if (!isNameChar(c)) {
            return false;
        }
    }
    return true;
}

// One or more topic levels that a subscriber can name: no wildcards, no
// empty level, nothing unprintable.
bool validTopicPrefix(const std::string& prefix) {
    // The length is counted in bytes. "plant/hall2" passes; "/plant", "plant/" and "plant//hall2"
    // each hold an empty level and fail.
    if (prefix.empty() || prefix.size() > 200 || prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string::npos) {
        return false;
    }
    // Unsigned, because the bytes of a UTF-8 letter are 0x80 and above: as a signed char they
    // would be negative, less than 0x20, and refused.
    for (unsigned char c : prefix) {
        if (c == '+' || c == '#' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// Gives an id that validClientId would accept, since it goes into the config without passing that
// check. A host named "plc.hall2" gives "tq80d-plc-hall2"; without a host name the id is plain
// "tq80d".
std::string defaultClientId() {
    char host[256] = {};
    // One byte less than the buffer, which starts zeroed, so a name that is cut off still ends in
    // a zero.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) {
        return "tq80d";
    }
    std::string id = "tq80d-";
    // The prefix takes 6 of the 64 characters, so at most 58 of the host name are used.
    for (const char* p = host; *p && id.size() < 64; ++p) {
        id += isNameChar(*p) ? *p : '-';
    }
    return id;
}

} // namespace

std::optional<BrokerAddress> parseBrokerUrl(const std::string& url, std::string& why) {
    BrokerAddress address;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        address.tls = true;
        address.port = 8883;
        rest = url.substr(8);
    } else {
        why = "must start with mqtt:// or mqtts://";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    if (rest.find('@') != std::string::npos) {
        why = "takes no user or password: give username and password_file";
        return std::nullopt;
    }
    if (rest.find_first_of("/?#") != std::string::npos) {
        why = "takes a host and a port only, no path";
        return std::nullopt;
    }
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            why = "has an IPv6 host without its closing ]";
            return std::nullopt;
        }
        // Stored without the brackets: "[::1]:1884" gives the host "::1" and the port text "1884".
        address.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                why = "has something after the IPv6 host that is not :PORT";
                return std::nullopt;
            }
            portText = after.substr(1);
            if (portText.empty()) {
                why = "has a : without a port";
                return std::nullopt;
            }
        }
    } else {
        // The first colon ends the host. An IPv6 address without brackets therefore fails:
        // "fe80::1" leaves ":1" as its port, which is no number.
        const auto colon = rest.find(':');
        address.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) {
                why = "has a : without a port";
                return std::nullopt;
            }
        }
    }
    if (address.host.empty()) {
        why = "names no host";
        return std::nullopt;
    }
    for (unsigned char c : address.host) {
        if (c <= 0x20 || c == 0x7f) {
            why = "has a space or a control character in its host";
            return std::nullopt;
        }
    }
    if (!portText.empty()) {
        unsigned port = 0;
        const auto [end, ec] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // end must reach the end of the text, or "1883x" would pass as 1883. The range is tested
        // on the wider unsigned, before the cast: 65537 cast to 16 bits would become port 1.
        if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 ||
            port > 65535) {
            why = "has a port that is not a number from 1 to 65535";
            return std::nullopt;
        }
        address.port = static_cast<std::uint16_t>(port);
    }
    return address;
}

// Reads the number first and takes all that follows as the unit, so "1.5m" is 1.5 and "m", giving
// 90. "5 s" fails, because its unit would be " s".
std::optional<double> parseDurationSeconds(const std::string& text) {
    double value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [unit, ec] = std::from_chars(begin, end, value);
    // from_chars also reads "inf" and "nan" as numbers; isfinite keeps them out.
    if (ec != std::errc() || unit == begin || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    const std::string suffix(unit, end);
    if (suffix.empty() || suffix == "s") {
        return value;
    }
    if (suffix == "ms") {
        return value / 1000;
    }
    if (suffix == "m") {
        return value * 60;
    }
    if (suffix == "h") {
        return value * 3600;
    }
    return std::nullopt;
}

std::optional<MqttConfig> parseMqttSection(const YAML::Node& section,
                                           std::vector<ConfigProblem>& problems) {
    // The list may already hold problems of other sections, so success is judged by whether it
    // grew here, not by whether it is empty.
    const std::size_t before = problems.size();
    auto problem = [&](const YAML::Node& at, const std::string& key, const std::string& message) {
        problems.push_back({at.Mark().is_null() ? 0 : at.Mark().line + 1, key, message});
    };
    if (!section.IsMap()) {
        // "mqtt:" with nothing after it is a null node and gets its own wording.
        problem(section, "mqtt",
                section.IsNull() ? "needs its keys, at least broker"
                                 : "must be a map of keys, at least broker");
        return std::nullopt;
    }

    MqttConfig config;
    config.clientId = defaultClientId();
    std::set<std::string> seen;
    bool haveBroker = false;
    // Where the cross checks point: the key's own line.
    std::optional<YAML::Node> caNode, certNode, keyNode, passwordNode;

    for (auto it = section.begin(); it != section.end(); ++it) {
        const YAML::Node keyNode0 = it->first;
        const YAML::Node value = it->second;
        // A key that is itself a list or a map has no text. It becomes "?", which matches no
        // branch, and is reported as mqtt.?.
        const std::string key = keyNode0.IsScalar() ? keyNode0.Scalar() : std::string("?");
        const std::string name = "mqtt." + key;
        // yaml-cpp hands out both entries of a repeated key. The first is the one used, and the
        // key is recorded before its value is checked, so a bad value still counts as given.
        if (!seen.insert(key).second) {
            problem(keyNode0, name, "is given twice");
            continue;
        }
        // A key with nothing after it is null, not a scalar, and is refused here too.
        if (!value.IsScalar()) {
            problem(keyNode0, name, "must be a single value");
            continue;
        }
        const std::string text = value.Scalar();
        if (key == "broker") {
            std::string why;
            if (const auto address = parseBrokerUrl(text, why)) {
                config.broker = *address;
                haveBroker = true;
            } else {
                problem(keyNode0, name, "'" + text + "' " + why);
            }
        } else if (key == "client_id") {
            if (validClientId(text)) {
                config.clientId = text;
            } else {
                problem(keyNode0, name,
                        "must be 1 to 64 letters, digits, '-' or '_', not '" + text + "'");
            }
        } else if (key == "prefix" || key == "discovery_prefix") {
            if (validTopicPrefix(text)) {
                (key == "prefix" ? config.prefix : config.discoveryPrefix) = text;
            } else {
                problem(keyNode0, name,
                        "must be topic levels without + or #, an empty level or a leading or "
                        "trailing /, not '" +
                            text + "'");
            }
        } else if (key == "qos") {
            // Compared as text, so "01" or "1.0" is refused, and the digit can be turned into its
            // number by subtracting '0'.
            if (text == "0" || text == "1" || text == "2") {
                config.qos = text[0] - '0';
            } else {
                problem(keyNode0, name, "must be 0, 1 or 2, not '" + text + "'");
            }
        } else if (key == "publish") {
            if (text == "on-change") {
                config.publish = PublishMode::OnChange;
            } else if (text == "every-reading") {
                config.publish = PublishMode::EveryReading;
            } else {
                problem(keyNode0, name, "must be on-change or every-reading, not '" + text + "'");
            }
        } else if (key == "heartbeat") {
            const auto seconds = parseDurationSeconds(text);
            // Both ends are allowed: "24h" is 86400 and passes, while "500ms" is 0.5 and does not.
            if (seconds && *seconds >= 1 && *seconds <= 86400) {
                config.heartbeatSeconds = *seconds;
            } else {
                problem(keyNode0, name,
                        "must be a time from 1s to 24h, such as 60s or 5m, not '" + text + "'");
            }
        } else if (key == "homeassistant") {
            bool on = false;
            // yaml-cpp's own reading of a boolean, which also takes yes, no, on and off.
            if (YAML::convert<bool>::decode(value, on)) {
                config.homeassistant = on;
            } else {
                problem(keyNode0, name, "must be true or false, not '" + text + "'");
            }
        } else if (key == "protocol") {
            if (text == "3.1.1") {
                config.protocol = ProtocolVersion::V311;
            } else if (text == "5") {
                config.protocol = ProtocolVersion::V5;
            } else {
                problem(keyNode0, name, "must be 3.1.1 or 5, not '" + text + "'");
            }
        } else if (key == "ca_file" || key == "cert_file" || key == "key_file" ||
                   key == "password_file" || key == "username") {
            // Reached by a quoted empty string. An empty text would later be taken as the key not
            // being given at all.
            if (text.empty()) {
                problem(keyNode0, name, "must not be empty");
                continue;
            }
            if (key == "ca_file") {
                config.caFile = text;
                caNode.emplace(keyNode0);
            } else if (key == "cert_file") {
                config.certFile = text;
                certNode.emplace(keyNode0);
            } else if (key == "key_file") {
                config.keyFile = text;
                keyNode.emplace(keyNode0);
            } else if (key == "password_file") {
                config.passwordFile = text;
                passwordNode.emplace(keyNode0);
            } else {
                config.username = text;
            }
        } else {
            problem(keyNode0, name, std::string("is not a key of mqtt; the keys are ") + kKeys);
        }
    }

    // Looks at seen and not at haveBroker: a broker whose address was refused has its problem
    // already and is not missing too.
    if (!seen.count("broker")) {
        problem(section, "mqtt.broker", "is missing: the broker's mqtt:// or mqtts:// address");
    }
    // Needs a broker that was understood. After a bad address nobody can tell whether TLS was
    // meant, so the TLS keys are left alone.
    if (haveBroker && !config.broker.tls) {
        for (const auto& [node, key] :
             {std::pair{caNode, "ca_file"}, std::pair{certNode, "cert_file"},
              std::pair{keyNode, "key_file"}}) {
            if (node) {
                problem(*node, std::string("mqtt.") + key,
                        "is for TLS, and the broker is mqtt://: use mqtts://");
            }
        }
    }
    // Differs when just one of the two was given; the problem points at the one that is there.
    if (certNode.has_value() != keyNode.has_value()) {
        const bool cert = certNode.has_value();
        problem(cert ? *certNode : *keyNode, cert ? "mqtt.cert_file" : "mqtt.key_file",
                cert ? "needs key_file, the certificate's private key"
                     : "needs cert_file, the certificate of this key");
    }
    if (passwordNode.has_value() && config.username.empty()) {
        problem(*passwordNode, "mqtt.password_file", "needs username");
    }
    if (problems.size() != before) {
        return std::nullopt;
    }
    return config;
}

std::string hostAndPort(const BrokerAddress& broker) {
    return cli::hostPortText(broker.host, broker.port);
}

std::string brokerUrl(const BrokerAddress& broker) {
    return (broker.tls ? "mqtts://" : "mqtt://") + hostAndPort(broker);
}

} // namespace tq80::daemon::mqtt
