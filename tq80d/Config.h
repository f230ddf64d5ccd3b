#pragma once

// tq80d's configuration: the plant's buses and its exporters, read from a
// YAML file. A config is taken whole or refused whole: every mistake is
// named with its line and key, and nothing of a refused config is used.
//
// The file, key by key (this is the manual's source):
//
//   buses:                 required; a list of one bus or more
//     - name: hall-a       required; letters, digits, '-', '_' and '.', at
//                          most 64 characters, unique in the file: a label
//                          of every metric and a part of every topic
//       serial: PATH       the line is a serial device, by its path (best a
//                          stable /dev/serial/by-id/ name); it must exist,
//                          and no two buses may reach the same device
//                          through their links
//       port: N            or a port numbered as tq80ctl numbers them, 1 to
//                          256; no two buses on one number
//       tcp: HOST:PORT     or an RS-485 gateway on TCP; an IPv6 address in
//                          brackets ([fe80::1]:502); the host must resolve
//                          (exactly one of serial, port and tcp)
//       framing: mbap      with tcp only: mbap (Modbus TCP) or rtu (RTU
//                          frames with their CRC over TCP); default mbap
//       connect_timeout: 3s  with tcp only: how long connecting may take;
//                          default 3s, at most 60s
//       baud: 9600         a rate the serial port can be set to; default
//                          9600 (on a gateway it only sizes the wait)
//       parity: none       none, odd or even; default none
//       stop: 1            stop bits, 1 or 2; default 1
//       stations: 1-16,20  required; stations 1 to 247 as tq80ctl's
//                          --station takes a list: N or FROM-TO, apart by
//                          commas, each station once (no broadcast); a YAML
//                          list of such pieces ([1, 5-8]) too
//       interval: 1s       a round of every station starts this often;
//                          default 1s, at most 24h
//       timeout: 300ms     a station's reply wait; default 300ms, at most 60s
//       quarantine_after: 3    rounds failed in a row before a station is
//                          quarantined; default 3, 1 to 1000
//       quarantine_retry: 30s  how often a quarantined station is asked;
//                          default 30s, at most 24h
//       module_every: 10   the module temperature is read every this many
//                          rounds; default 10, 1 to 100000
//   prometheus:            optional; without it nothing is served
//     listen: 127.0.0.1:9580   HOST:PORT of /metrics, /api/status and the
//                          status page; default 127.0.0.1:9580 (loopback);
//                          the port 1 to 65535, the host must resolve
//   mqtt:                  optional; without it nothing is published. Its
//                          keys are mqtt/MqttConfig.h's (broker, client_id,
//                          prefix, qos, publish, heartbeat, homeassistant,
//                          discovery_prefix, protocol, ca_file, cert_file,
//                          key_file, username, password_file)
//
// A duration is a number and its unit, with no space: 300ms, 2s, 1.5s, 1m,
// 1h (ms, s, m, h). A bare number is refused, since its unit would be a
// guess; so are zero, negative values, anything under 1ms and anything over
// the key's limit.

#include "poller/BusConfig.h"
#include "tq80d/ConfigProblem.h"
#include "tq80d/mqtt/MqttConfig.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::daemon {

struct ListenAddress {
    // Loopback unless the config says otherwise: the pages are read-only,
    // but a plant's network need not see them.
    std::string host = "127.0.0.1";
    std::uint16_t port = 9580;

    bool operator==(const ListenAddress&) const = default;
};

struct PlantConfig {
    std::vector<poller::BusConfig> buses;
    // /metrics, /api/status and the status page; none when the config has
    // no prometheus section.
    std::optional<ListenAddress> prometheus;
    // The broker the plant is published to; none without an mqtt section.
    std::optional<mqtt::MqttConfig> mqtt;
};

struct ConfigResult {
    std::optional<PlantConfig> config; // set when there were no problems
    std::vector<ConfigProblem> problems;
};

// What a config's check asks of the system, so that tests can answer it.
class ConfigEnvironment {
public:
    virtual ~ConfigEnvironment() = default;

    struct Device {
        // The path with every link followed, when a serial device is there...
        std::optional<std::string> canonical;
        // ... else why not: "No such file or directory", "not a character
        // device".
        std::string failure;
    };
    virtual Device serialDevice(const std::string& path) const = 0;

    // Empty when the host name or address resolves; else the resolver's
    // reason.
    virtual std::string resolveFailure(const std::string& host) const = 0;
};

// The file system (std::filesystem) and the system's resolver (getaddrinfo).
class SystemConfigEnvironment final : public ConfigEnvironment {
public:
    Device serialDevice(const std::string& path) const override;
    std::string resolveFailure(const std::string& host) const override;
};

// Larger than any plant's config by far; a bigger file is refused unread.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Every problem of the text, or the config when there is none. A YAML
// syntax error ends the reading there, with yaml-cpp's line; otherwise every
// mistake is reported. Never throws on any text.
ConfigResult parseConfig(std::string_view text, const ConfigEnvironment& env);

// The same for a file; a file that cannot be read, is no regular file or is
// over kMaxConfigBytes is one problem of line 0.
ConfigResult loadConfig(const std::string& path, const ConfigEnvironment& env);

// "FILE:LINE: KEY: MESSAGE"; without "LINE:" for line 0, without "KEY: "
// when the problem has no key (a syntax error, a file that cannot be read).
std::string problemLine(const std::string& file, const ConfigProblem& problem);

// tq80d --check-config FILE: each problem as a line to err and 2, or a
// summary to out ("FILE: 3 buses, 52 stations, Prometheus on
// 127.0.0.1:9580", and ", MQTT to mqtt://HOST:PORT as CLIENT_ID" with
// an mqtt section) and 0.
int checkConfig(const std::string& path, std::ostream& out, std::ostream& err,
                const ConfigEnvironment& env);

} // namespace tq80::daemon
