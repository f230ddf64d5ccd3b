#pragma once

// tq80ctl's command line: options anywhere, "--name value" or "--name=value",
// every value checked before anything is sent.

#include "ctl/Device.h"
#include "ctl/link/Link.h"

#include <optional>
#include <string>
#include <string_view>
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

enum class Action { Help, Version, Device, Detect, Scan, Watch, Dump, Apply, Ports };

struct Invocation {
    Action action = Action::Help;
    Options options;
    DeviceCommand command; // Action::Device
    DetectOptions detect;
    ScanOptions scan;
    WatchOptions watch;
    ApplyOptions apply;
};

struct ParsedCommandLine {
    std::optional<Invocation> invocation; // empty: error says what is wrong
    std::string error;
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText();

// Every rate the device can be set to that a serial port here can be set
// to as well, slowest first.
std::vector<std::int32_t> defaultDetectRates();

// A whole number as the command line takes it: decimal, or hexadecimal after
// 0x; one sign at most. Numbers too long for any range come back as the
// largest (or smallest) value, so that they are out of range, not garbage.
std::optional<long long> parseInteger(std::string_view text);

} // namespace tq80::ctl
