#pragma once

// One bus of a plant as the service polls it: where its line is reached,
// the line's settings, its stations and how patiently they are asked.

#include "ctl/link/GatewayTransport.h"
#include "modbus/RtuFraming.h"

#include <optional>
#include <string>
#include <vector>

namespace tq80::poller {

struct BusConfig {
    // Unique in a plant; a label of every metric and a part of every topic.
    std::string name;

    // Exactly one of the three: a serial device by its path (links are
    // followed when two buses are compared), a port numbered as tq80ctl
    // numbers them, or a gateway on TCP.
    std::string serialPath;
    int portNumber = 0;
    std::optional<ctl::Gateway> gateway;

    // The serial line's settings; a gateway keeps its own line, and the bit
    // rate then only sizes the wait for a reply.
    rtu::LineSettings line;

    // In the order they are asked, each once.
    std::vector<int> stations;

    // A round of every station starts this often (or as soon as the last one
    // ended, when the line cannot keep up).
    double intervalMs = 1000;
    // How long a station may stay quiet before its request counts as failed.
    double timeoutMs = 300;
    // A station that fails this many rounds in a row is quarantined...
    int quarantineAfterRounds = 3;
    // ... and then asked only this often, until it answers.
    double quarantineRetryMs = 30000;
    // The module temperature is read every this many rounds.
    int moduleEveryRounds = 10;

    // Reopening a lost port or gateway: the first wait, doubled after each
    // failure up to the last.
    double reopenFirstMs = 1000;
    double reopenMaxMs = 30000;

    bool operator==(const BusConfig&) const = default;
};

} // namespace tq80::poller
