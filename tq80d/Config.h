#pragma once

// tq80d's configuration: the plant's buses and its exporters, read from a
// YAML file. A config is taken whole or refused whole: every mistake is
// named with its line and key, and nothing of a refused config is used.

#include "poller/BusConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq80::daemon {

struct ListenAddress {
    // Loopback unless the config says otherwise: the pages are read-only,
    // but a plant's network need not see them.
    std::string host = "127.0.0.1";
    std::uint16_t port = 9580;
};

struct PlantConfig {
    std::vector<poller::BusConfig> buses;
    // /metrics, /api/status and the status page; none when the config has
    // no prometheus section.
    std::optional<ListenAddress> prometheus;
};

// One mistake in a config: where it is and what is wrong, for a line of the
// form "FILE:LINE: KEY: MESSAGE".
struct ConfigProblem {
    int line = 0; // 1-based; 0 when the mistake is the file's as a whole
    std::string key;
    std::string message;
};

struct ConfigResult {
    std::optional<PlantConfig> config; // set when there were no problems
    std::vector<ConfigProblem> problems;
};

} // namespace tq80::daemon
