#pragma once

// A device profile: everything dump reads from one TQ80, as one JSON
// document, and what apply takes from such a document to write to another.
// Standard C++ only (the document is parsed with nlohmann/json, and read
// through the C library's streams, whose reads a signal can cut short).

#include "ctl/cli/Usage.h"
#include "ctl/commands/DeviceCommand.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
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

// The settings, or why the document is refused (interrupted: the user
// stopped its reading, and the message says so).
using ParsedProfile = Parsed<ProfileSettings>;

// A dump is under 400 bytes; a profile written by hand, however spaced out,
// stays far below this. Anything larger is no profile (/dev/zero, a log file
// given by mistake) and is refused as soon as it passes the mark, before it
// fills the memory.
constexpr std::size_t kMostProfileBytes = 1024 * 1024;

// The keys a document may hold: those dump writes. The values read only
// (id, module_temperature, temperatures) are checked and not written.
// forceRate lets a bit rate through that no serial port here can be set to.
// error names the fault only; the caller says which document it was.
ParsedProfile parseProfile(std::string_view text, bool forceRate);

// The document at path, or on input for "-" (nullptr: there is none), read
// and parsed. error is the whole refusal, naming the file or standard input
// and why: it cannot be opened or read, it is larger than kMostProfileBytes,
// or parseProfile refused it. interrupted() is asked between reads and after
// a read that a signal cut short, so that Ctrl-C ends a read that waits on a
// pipe or a terminal.
ParsedProfile readProfile(const std::string& path, std::FILE* input,
                          const std::function<bool()>& interrupted, bool forceRate);

} // namespace tq80::ctl
