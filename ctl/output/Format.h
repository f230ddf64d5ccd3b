#pragma once

// How readings, writes and failures are printed: readable text, one JSON
// object a line, CSV rows. Standard C++ only.

#include "ctl/link/Link.h"
#include "ctl/commands/DeviceCommand.h"
#include "ctl/output/Tenths.h"
#include "ctl/output/Trace.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::ctl {

// ISO 8601 with milliseconds, in UTC: "2024-05-01T10:00:00.123Z"; or in
// local time with its offset from UTC: "2024-05-01T12:00:00.123+02:00".
std::string isoTime(WallTime t, bool local = false);
// tq80ctl's JSON: the keys stay in the order they were set.
using Json = nlohmann::ordered_json;
// One JSON object a line, as --json writes it: no spaces, ended by '\n'.
// Text that is not UTF-8 gets U+FFFD in its place, so that the line stays
// JSON.
std::string jsonLine(const Json& object);
// The document dump writes: one key a line, indented by two, after a
// space; arrays on their key's line, their entries apart by ", ".
std::string jsonDocument(const Json& object);
// The channels of a reading that have no value (sensor error).
std::vector<int> sensorErrors(const std::vector<ChannelValue>& channels);
// Tenths as a JSON number, which prints with one decimal; null for a
// sensor error.
Json tenthsJson(const std::optional<std::int16_t>& tenths);
// The channels' tenths as a JSON array.
Json tenthsJson(const std::vector<ChannelValue>& channels);

// A good read, as lines of text / as one JSON line; each ends with '\n'.
std::string readingText(const Reading& r);
Json readingObject(const Reading& r);
std::string readingJson(const Reading& r);
// A write the device confirmed.
std::string writeText(const DeviceCommand& c, int station);
Json writeObject(const DeviceCommand& c, int station);
std::string writeJson(const DeviceCommand& c, int station);

// A failed exchange in words, without the program's name: "station 1
// answered with exception 02 (illegal data address)".
std::string failureText(const Exchange& e, int station, double timeoutMs);
// The same as one JSON line with "error" set to "exception", "malformed",
// "timeout" or "port", and the station asked.
std::string failureJson(const Exchange& e, int station, double timeoutMs);
// The short form of a CSV status column: "timeout", "exception 02 illegal
// data address", "malformed: bad CRC".
std::string failureStatus(const Exchange& e);

// One reading of all eight temperatures, for watch; stamp is the isoTime
// of the reading.
std::string watchText(const std::string& stamp, const Reading& r);
std::string watchJson(const std::string& stamp, const Reading& r);
std::string watchFailureJson(const std::string& stamp, const Exchange& e, int station,
                             double timeoutMs);
std::string csvHeader();
// The header of the logs of tq80ctl 1.0.0, which had no station column.
std::string csvHeaderWithoutStation();
std::string csvRow(const std::string& stamp, const Reading& r);
std::string csvFailureRow(const std::string& stamp, int station, const Exchange& e);
// A row about the line, not a station: "port lost: ...", "port back after 2.0 s".
std::string csvEventRow(const std::string& stamp, const std::string& status);

} // namespace tq80::ctl
