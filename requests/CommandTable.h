#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq80 {

enum class CommandKind {
    Read,            // blanks what it names, sets its code, sends
    Write,           // sets code 0, sends the fixed bytes and the value bytes
    ResetOffsets,    // window only: the eight offset fields become "0"
    ResetSensorType, // window only: selects "PT100"
};

// Where a write's value bytes come from.
enum class ValueBytes {
    None,
    Offset,     // tenths encoding of one field
    AllOffsets, // tenths encodings of the eight offset fields, channel order
    Position,   // 00 and the hex byte text of a list's selected position
    Station,    // word encoding of a field
    Restart,    // the restart confirmation value, high byte first
};

// One button that talks to the device, or changes only the window.
struct CommandRow {
    std::string_view control;
    std::string_view caption;
    CommandKind kind;
    // Read: the fields blanked, separated by spaces.
    std::string_view blanks;
    // Read: the list whose selection is removed.
    std::string_view deselects;
    std::int32_t code;
    // The request goes to the broadcast station, whatever Slaveaddr holds.
    bool broadcast;
    // The request after the station byte: its function code, the first
    // register it reads or writes, and how many registers; no function code
    // for a row that changes only the window.
    std::uint8_t function;
    std::uint16_t address;
    std::uint16_t count;
    ValueBytes value;
    // The field(s) or list the value bytes are taken from, separated by spaces.
    std::string_view valueSource;
    // Refuses to send while valueSource has no selection.
    bool needsSelection;
};

std::span<const CommandRow> CommandTable();
const CommandRow* FindCommand(std::string_view control);

// A row's request after the station byte and before any value bytes, as hex
// frame text: the function code and the first register (high byte first),
// then the register count for a read, and the count and the byte count for
// a write of several registers. Empty for a row that sends nothing.
std::string FixedBytes(const CommandRow& row);

// How a reply is decoded under a RequestKind.
enum class DecodeRule {
    LogOnly,
    Temperature,  // tenths text, "错误" for the sensor-error value
    Offset,       // tenths text
    UnsignedWord, // decimal text of the register
    ListPosition, // the register's low byte selects a position
    SensorType,   // the whole register selects a position
};

struct DecodeRow {
    std::int32_t code;
    DecodeRule rule;
    // Targets in register order, separated by spaces.
    std::string_view targets;
};

// The row for a code; codes nothing sets are decoded as LogOnly.
DecodeRow DecodeFor(std::int32_t requestKind);

// The names of a space-separated list of controls, in order.
std::vector<std::string_view> ControlNames(std::string_view list);

} // namespace tq80
