#pragma once

// The values of tq80sim's options that say something of the device: its
// channels, stations, temperatures in tenths, and the probability of a
// fault; and its ranges as the help and the refusals name them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq80::sim {

// "25.3", "-0.5", "25": tenths of a degree, at most one decimal.
std::optional<std::int16_t> parseTenths(const std::string& text);

// A channel of the device, 1..8.
std::optional<int> parseChannel(const std::string& text);

// "CH=VALUE": a channel and tenths.
std::optional<std::pair<int, std::int16_t>> parseChannelValue(const std::string& text);

// "3:rest" gives station 3 and "rest"; without a prefix, station 0 (every
// device). Nothing when the prefix is not a station.
std::optional<std::pair<int, std::string>> stationPrefix(const std::string& text);

// "1,3,5-9": stations of the device's range, each once.
std::optional<std::vector<std::uint8_t>> parseStationList(const std::string& text);

// A probability: a plain decimal number from 0 to 1.
std::optional<double> parseProbability(const std::string& text);

// The device's ranges as the help and the refusals name them, "min..max";
// offsets in degrees.
std::string channelRange();
std::string stationRange();
std::string offsetRange();

} // namespace tq80::sim
