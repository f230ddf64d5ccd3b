#pragma once

// A device profile: everything dump reads from one TQ80, as one JSON
// document, and what apply takes from such a document to write to another.
// Standard C++ only (the document is parsed with nlohmann/json).

#include "ctl/Device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::ctl {

// What dump read, register by register.
struct Profile {
    std::uint16_t station = 0;
    std::uint16_t baudCode = 0;
    std::uint16_t stopCode = 0;
    std::uint16_t parityCode = 0;
    std::uint16_t sensorCode = 0;
    std::vector<ChannelValue> offsets; // channels 1..8
    std::uint16_t id = 0;
    std::optional<std::int16_t> moduleTemp; // empty: sensor error
    std::vector<ChannelValue> temperatures; // channels 1..8
};

// The document, indented, with a final line break. A code outside the
// device's lists is written as null, which apply refuses: such a document
// cannot say what to write.
std::string profileJson(const Profile& p);

// The settings a document asks apply to write; a key left out is not written.
// Register values, as they go on the wire.
struct ProfileSettings {
    std::optional<std::vector<std::uint16_t>> offsets; // eight, in tenths
    std::optional<std::uint16_t> sensor;
    std::optional<std::uint16_t> baud; // the device's code
    std::optional<std::uint16_t> stop;
    std::optional<std::uint16_t> parity;
    std::optional<std::uint16_t> station;

    bool empty() const { return !offsets && !sensor && !baud && !stop && !parity && !station; }
};

struct ParsedProfile {
    std::optional<ProfileSettings> settings; // empty: error says what is wrong
    std::string error;
};

// The keys a document may hold: those dump writes. The values read only
// (id, module_temperature, temperatures) are checked and not written.
// forceRate lets a bit rate through that no serial port here can be set to.
ParsedProfile parseProfile(std::string_view text, bool forceRate);

} // namespace tq80::ctl
