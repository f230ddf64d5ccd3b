#pragma once

// Command line of tq80sim.

#include "modbus/Adu.h"
#include "sim/DeviceModel.h"
#include "sim/FaultPlan.h"
#include "sim/LineSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq80::sim {

// How frames travel over a TCP connection: RTU frames with their CRC, as a
// transparent gateway passes them, or Modbus TCP (MBAP header, no CRC).
using adu::Framing;

// A setting for one station's device, or for every device (station 0).
template <typename T> struct ForStation {
    int station = 0;
    T value{};
};

struct SimOptions {
    std::string link;
    // Serve as an RS-485 gateway with the devices behind it, on TCP at
    // listenHost:listenPort (0: a free port), instead of a pseudo-terminal.
    std::string listen;
    std::string listenHost;
    std::uint16_t listenPort = 0;
    Framing framing = Framing::Mbap;
    // A client that sends nothing and waits for nothing this long is
    // closed, so that it holds no place another could use; 0: never.
    double idleTimeoutS = 60;
    // Answer a request for a station that has no device with exception 0B
    // once the gateway's response time-out has passed, instead of silence.
    bool absentException = false;
    int responseTimeoutMs = 300;
    // One device per station, all on the one line.
    std::vector<std::uint8_t> stations{1};
    LineSettings line;
    std::vector<ForStation<std::pair<int, std::int16_t>>> temperatures; // channel, tenths
    std::vector<ForStation<std::pair<int, std::int16_t>>> offsets;
    std::vector<ForStation<int>> sensorErrors;
    std::vector<ForStation<std::int16_t>> moduleTemperatures;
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

    // The device of a station set up as these options say.
    void configure(DeviceModel& model, std::uint8_t station) const;
    // The device of the first station.
    void configure(DeviceModel& model) const { configure(model, stations.front()); }
};

struct ParsedOptions {
    std::optional<SimOptions> options; // nullopt when the command line is bad
    std::string error;                 // what is wrong with it, for the user
};

ParsedOptions parseOptions(const std::vector<std::string>& args);

std::string usageText();

} // namespace tq80::sim
