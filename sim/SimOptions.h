#pragma once

// Command line of tq80sim.

#include "sim/DeviceModel.h"
#include "sim/FaultPlan.h"
#include "sim/LineSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq80::sim {

struct SimOptions {
    std::string link;
    std::uint8_t station = 1;
    LineSettings line;
    std::vector<std::pair<int, std::int16_t>> temperatures; // channel, tenths
    std::vector<std::pair<int, std::int16_t>> offsets;
    std::vector<int> sensorErrors;
    std::optional<std::int16_t> moduleTemperature;
    bool noiseAtWrongRate = false;
    std::string logFile;
    // Faults on the replies: none unless a rate above 0 is given.
    double faultRate = 0.0;
    std::vector<FaultKind> faults = defaultFaults();
    // Seeds the faults and the device's random identifier; random when unset.
    std::optional<std::uint32_t> seed;
    // How long the line stays away after the vanish fault.
    static constexpr int kVanishMs = 1000;
    bool help = false;
    bool version = false;

    // A device set up as these options say.
    void configure(DeviceModel& model) const;
};

struct ParsedOptions {
    std::optional<SimOptions> options; // nullopt when the command line is bad
    std::string error;                 // what is wrong with it, for the user
};

ParsedOptions parseOptions(const std::vector<std::string>& args);

std::string usageText();

// "25.3", "-0.5", "25": tenths of a degree, at most one decimal.
std::optional<std::int16_t> parseTenths(const std::string& text);

} // namespace tq80::sim
