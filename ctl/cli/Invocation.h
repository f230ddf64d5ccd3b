#pragma once

// A command line as tq80ctl understood it: plain values, every one checked.

#include "ctl/commands/DeviceCommand.h"
#include "ctl/link/Link.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq80::ctl {

struct Options {
    std::optional<int> port;
    std::optional<std::string> device;
    // A gateway instead of a serial port (--tcp, --framing, --connect-timeout).
    std::optional<Gateway> gateway;
    LineSettings line;
    // Asked in this order; a list of several only for read and watch. 0 is
    // the broadcast, which the TQ80 answers too, and stands only alone.
    std::vector<int> stations{1};
    double timeoutMs = 500;
    int retries = 0;
    bool json = false;
    bool verbose = false;
    // Time stamps in local time with the offset from UTC, instead of UTC.
    bool localTime = false;
    std::uint16_t restartCode = 0;

    int station() const { return stations.front(); }
};

struct DetectOptions {
    std::vector<int> ports; // empty: every port there is, or the one --port / --device names
    std::vector<std::int32_t> rates; // empty: every rate the device can be set to
    // Also every parity and both stop bits, not only none and 1.
    bool allLineSettings = false;
};

struct ScanOptions {
    int from = kMinStation;
    int to = kMaxStation;
};

struct WatchOptions {
    double intervalMs = 1000;
    long long count = 0; // 0: until interrupted
    std::string csv;     // "-" is standard output
    // Replace the CSV file instead of appending to it.
    bool overwrite = false;
    bool plot = false;
};

struct ApplyOptions {
    std::string file; // "-" is standard input
    // Print the frames instead of sending them.
    bool dryRun = false;
    // Restart the device at the end, so that it takes the line settings.
    bool restart = false;
    // Write a bit rate that no serial port here can be set to.
    bool force = false;
};

struct CommandRow;

struct Invocation {
    // The command table's row of the command, which runs it.
    const CommandRow* row = nullptr;
    Options options;
    DeviceCommand command; // read, write, restart
    DetectOptions detect;
    ScanOptions scan;
    WatchOptions watch;
    ApplyOptions apply;
};

} // namespace tq80::ctl
