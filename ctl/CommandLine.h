#pragma once

// tq80ctl's command line: options anywhere, "--name value" or "--name=value",
// every value checked before anything is sent.

#include "ctl/Device.h"
#include "ctl/Transaction.h"

#include <optional>
#include <string>
#include <vector>

namespace tq80::ctl {

struct Options {
    std::optional<int> port;
    std::optional<std::string> device;
    LineSettings line;
    int station = 1; // 0 is the broadcast, which the TQ80 answers too
    double timeoutMs = 500;
    int retries = 0;
    bool json = false;
    bool verbose = false;
    std::uint16_t restartCode = 0;
};

struct DetectOptions {
    std::vector<int> ports;          // empty: 1..16, or the one --port / --device names
    std::vector<std::int32_t> rates; // empty: the window's list, 300..38400
};

struct ScanOptions {
    int from = kMinStation;
    int to = kMaxStation;
};

struct WatchOptions {
    double intervalMs = 1000;
    long long count = 0; // 0: until interrupted
    std::string csv;
    // Replace the CSV file instead of appending to it.
    bool overwrite = false;
    bool plot = false;
};

enum class Action { Help, Version, Device, Detect, Scan, Watch };

struct Invocation {
    Action action = Action::Help;
    Options options;
    DeviceCommand command; // Action::Device
    DetectOptions detect;
    ScanOptions scan;
    WatchOptions watch;
};

struct ParsedCommandLine {
    std::optional<Invocation> invocation; // empty: error says what is wrong
    std::string error;
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText();

// The rates the window's detector tries, slowest first.
std::vector<std::int32_t> defaultDetectRates();
constexpr int kDetectLastPort = 16;

} // namespace tq80::ctl
