/*
 * Holds two constant tables that drive the device requests: one maps a button to the request it
 * sends, the other maps a request's code to the way its reply is shown. The code is the link
 * between them: a read row's code becomes the RequestKind, and when the reply arrives DecodeFor
 * looks the same number up to find the rule and the target fields. FixedBytes turns a command row
 * into the constant part of its frame, and ControlNames splits the name lists that both tables
 * carry. Nothing here changes at run time, so the lookups need no lock.
 */
#include "requests/CommandTable.h"

#include "device/Registers.h"
#include "modbus/Codec.h"

#include <algorithm>
#include <array>

namespace tq80 {

namespace {

using K = CommandKind;
using V = ValueBytes;
namespace reg = device::reg;

// The order is part of the meaning: decoding gives register n of a reply to the nth name, so CH1
// must come first and the names must follow the registers.
constexpr std::string_view kAllTemperatures = "CH1 CH2 CH3 CH4 CH5 CH6 CH7 CH8";
// Used as the fields to blank, the source of the values to write and the targets of a reply, so a
// change of order here moves both what is sent and what is shown.
constexpr std::string_view kAllOffsets = "just1 just2 just3 just4 just5 just6 just7 just8";

constexpr std::uint8_t kRead = kReadHolding;
// Writes one register, so FixedBytes sends no count for it, although its rows say 1.
constexpr std::uint8_t kWrite = kWriteSingle;
// Writes a run of registers; its frame carries a register count and a byte count before the
// values.
constexpr std::uint8_t kWriteAll = kWriteMultiple;
// A row that sends nothing.
constexpr std::uint8_t kNone = 0;
// Rows with this count start at channel 1 and cover the channels in one request, which relies on
// their registers being consecutive. The name lists above must hold as many names as this.
constexpr std::uint16_t kAll = device::kChannels;

// Channels count from 1, as in the field names. Being constexpr, it lets the whole command table
// be built at compile time.
constexpr std::uint16_t temperature(int channel) {
    return device::temperatureRegister(channel);
}
constexpr std::uint16_t offset(int channel) {
    return device::offsetRegister(channel);
}

// One row per button. Reads name what they blank (or the list they deselect)
// and their RequestKind; writes name where their value bytes come from. The
// registers and counts are the device's; the station byte and any value bytes
// come from the window when the button is clicked.
// clang-format off
constexpr std::array kCommands = {
//             control      caption     kind                blanks            deselects     code broadcast function   register           count value          source            needsSelection
    CommandRow{"Command8",  "读取CH1",  K::Read,            "CH1",            "",           2,   false,    kRead,     temperature(1),    1,    V::None,       "",               false},
    CommandRow{"Command9",  "读取CH2",  K::Read,            "CH2",            "",           3,   false,    kRead,     temperature(2),    1,    V::None,       "",               false},
    CommandRow{"Command10", "读取CH3",  K::Read,            "CH3",            "",           4,   false,    kRead,     temperature(3),    1,    V::None,       "",               false},
    CommandRow{"Command11", "读取CH4",  K::Read,            "CH4",            "",           5,   false,    kRead,     temperature(4),    1,    V::None,       "",               false},
    CommandRow{"Command31", "读取CH5",  K::Read,            "CH5",            "",           11,  false,    kRead,     temperature(5),    1,    V::None,       "",               false},
    CommandRow{"Command30", "读取CH6",  K::Read,            "CH6",            "",           12,  false,    kRead,     temperature(6),    1,    V::None,       "",               false},
    CommandRow{"Command29", "读取CH7",  K::Read,            "CH7",            "",           13,  false,    kRead,     temperature(7),    1,    V::None,       "",               false},
    CommandRow{"Command28", "读取CH8",  K::Read,            "CH8",            "",           14,  false,    kRead,     temperature(8),    1,    V::None,       "",               false},
    CommandRow{"Command12", "读取所有", K::Read,            kAllTemperatures, "",           6,   true,     kRead,     temperature(1),    kAll, V::None,       "",               false},
    CommandRow{"Command2",  "读取",     K::Read,            "just1",          "",           31,  false,    kRead,     offset(1),         1,    V::None,       "",               false},
    CommandRow{"Command14", "读取",     K::Read,            "just2",          "",           32,  false,    kRead,     offset(2),         1,    V::None,       "",               false},
    CommandRow{"Command16", "读取",     K::Read,            "just3",          "",           33,  false,    kRead,     offset(3),         1,    V::None,       "",               false},
    CommandRow{"Command18", "读取",     K::Read,            "just4",          "",           34,  true,     kRead,     offset(4),         1,    V::None,       "",               false},
    CommandRow{"Command39", "读取",     K::Read,            "just5",          "",           35,  false,    kRead,     offset(5),         1,    V::None,       "",               false},
    CommandRow{"Command36", "读取",     K::Read,            "just6",          "",           36,  false,    kRead,     offset(6),         1,    V::None,       "",               false},
    CommandRow{"Command34", "读取",     K::Read,            "just7",          "",           37,  false,    kRead,     offset(7),         1,    V::None,       "",               false},
    CommandRow{"Command32", "读取",     K::Read,            "just8",          "",           38,  false,    kRead,     offset(8),         1,    V::None,       "",               false},
    CommandRow{"Command22", "读取所有", K::Read,            kAllOffsets,      "",           39,  false,    kRead,     offset(1),         kAll, V::None,       "",               false},
    CommandRow{"Command27", "读取",     K::Read,            "",               "",           20,  false,    kRead,     reg::kSensorType1, 1,    V::None,       "",               false},
    CommandRow{"Command7",  "读取",     K::Read,            "",               "",           10,  false,    kRead,     reg::kBaudCode,    1,    V::None,       "",               false},
    CommandRow{"Command65", "读取",     K::Read,            "",               "usart_stop", 50,  false,    kRead,     reg::kStopCode,    1,    V::None,       "",               false},
    CommandRow{"Command57", "读取",     K::Read,            "",               "usart_PS",   51,  false,    kRead,     reg::kParityCode,  1,    V::None,       "",               false},
    CommandRow{"Command20", "读取",     K::Read,            "fhGPRSaddr",     "",           9,   false,    kRead,     reg::kStation,     1,    V::None,       "",               false},
    CommandRow{"Command58", "读取",     K::Read,            "random_ID",      "",           15,  false,    kRead,     reg::kRandomId,    1,    V::None,       "",               false},
    CommandRow{"Command25", "读取",     K::Read,            "",               "",           8,   false,    kRead,     reg::kModuleTemp,  1,    V::None,       "",               false},

    CommandRow{"Command3",  "设置",     K::Write,           "",               "",           0,   false,    kWrite,    offset(1),         1,    V::Offset,     "just1",          false},
    CommandRow{"Command13", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    offset(2),         1,    V::Offset,     "just2",          false},
    CommandRow{"Command15", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    offset(3),         1,    V::Offset,     "just3",          false},
    CommandRow{"Command17", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    offset(4),         1,    V::Offset,     "just4",          false},
    CommandRow{"Command38", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    offset(5),         1,    V::Offset,     "just5",          false},
    CommandRow{"Command37", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    offset(6),         1,    V::Offset,     "just6",          false},
    CommandRow{"Command35", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    offset(7),         1,    V::Offset,     "just7",          false},
    CommandRow{"Command33", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    offset(8),         1,    V::Offset,     "just8",          false},
    CommandRow{"Command19", "设置所有", K::Write,           "",               "",           0,   false,    kWriteAll, offset(1),         kAll, V::AllOffsets, kAllOffsets,      false},
    // Refuses without a selection like the other list writes, instead of
    // sending position -1 as 00 FF.
    CommandRow{"Command26", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    reg::kSensorType1, 1,    V::Position,   "Array_type_CH1", true},
    CommandRow{"Command6",  "设置",     K::Write,           "",               "",           0,   false,    kWrite,    reg::kBaudCode,    1,    V::Position,   "bt",             true},
    CommandRow{"Command64", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    reg::kStopCode,    1,    V::Position,   "usart_stop",     true},
    CommandRow{"Command60", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    reg::kParityCode,  1,    V::Position,   "usart_PS",       true},
    CommandRow{"Command21", "设置",     K::Write,           "",               "",           0,   false,    kWrite,    reg::kStation,     1,    V::Station,    "fhGPRSaddr",     false},
    CommandRow{"Command59", "重启模块", K::Write,           "",               "",           0,   false,    kWrite,    reg::kRestart,     1,    V::Restart,    "",               false},

    CommandRow{"Command24", "Reset",    K::ResetOffsets,    "",               "",           0,   false,    kNone,     0,                 0,    V::None,       kAllOffsets,      false},
    CommandRow{"Command56", "Reset",    K::ResetSensorType, "",               "",           0,   false,    kNone,     0,                 0,    V::None,       "Array_type_CH1", false},
};

// Each code a read row above sets has one row here; a new read needs both, or its reply is only
// logged. Targets need not be what the read blanked: code 8 fills NtcTemp, which its button leaves
// alone until the reply is in. Temperature and Offset differ only in that the sensor-error value
// is shown as words under the first and as a number under the second. ListPosition ignores the
// high byte and SensorType does not: bytes 01 02 select position 2 under one and 258 under the
// other.
constexpr std::array kDecodes = {
    DecodeRow{2,  DecodeRule::Temperature,  "CH1"},
    DecodeRow{3,  DecodeRule::Temperature,  "CH2"},
    DecodeRow{4,  DecodeRule::Temperature,  "CH3"},
    DecodeRow{5,  DecodeRule::Temperature,  "CH4"},
    DecodeRow{6,  DecodeRule::Temperature,  kAllTemperatures},
    DecodeRow{8,  DecodeRule::Temperature,  "NtcTemp"},
    DecodeRow{9,  DecodeRule::UnsignedWord, "fhGPRSaddr"},
    DecodeRow{10, DecodeRule::ListPosition, "bt"},
    DecodeRow{11, DecodeRule::Temperature,  "CH5"},
    DecodeRow{12, DecodeRule::Temperature,  "CH6"},
    DecodeRow{13, DecodeRule::Temperature,  "CH7"},
    DecodeRow{14, DecodeRule::Temperature,  "CH8"},
    DecodeRow{15, DecodeRule::UnsignedWord, "random_ID"},
    DecodeRow{20, DecodeRule::SensorType,   "Array_type_CH1"},
    DecodeRow{31, DecodeRule::Offset,       "just1"},
    DecodeRow{32, DecodeRule::Offset,       "just2"},
    DecodeRow{33, DecodeRule::Offset,       "just3"},
    DecodeRow{34, DecodeRule::Offset,       "just4"},
    DecodeRow{35, DecodeRule::Offset,       "just5"},
    DecodeRow{36, DecodeRule::Offset,       "just6"},
    DecodeRow{37, DecodeRule::Offset,       "just7"},
    DecodeRow{38, DecodeRule::Offset,       "just8"},
    DecodeRow{39, DecodeRule::Offset,       kAllOffsets},
    DecodeRow{50, DecodeRule::ListPosition, "usart_stop"},
    DecodeRow{51, DecodeRule::ListPosition, "usart_PS"},
};
// clang-format on

} // namespace

// The span looks at a constant array with static lifetime, so it and the rows stay valid for the
// whole program.
std::span<const CommandRow> CommandTable() {
    return kCommands;
}

// Looks a button up by its control name, compared exactly. The caption would not do as a key,
// since many rows share the same one. The returned pointer goes into the static table and must not
// be deleted.
const CommandRow* FindCommand(std::string_view control) {
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [control](const CommandRow& r) { return r.control == control; });
    // The caller has to check for null, which is the answer for a control that has no row.
    return it == kCommands.end() ? nullptr : &*it;
}

// Returns a row by value because the fallback is not in the table. Its targets still point to
// static text, so the copy can be kept.
DecodeRow DecodeFor(std::int32_t requestKind) {
    const auto it =
        std::find_if(kDecodes.begin(), kDecodes.end(),
                     [requestKind](const DecodeRow& r) { return r.code == requestKind; });
    // Writes take this way: their code 0 has no row, so the result has no targets, the decoding
    // loop does not run and the reply can only reach the monitor.
    return it == kDecodes.end() ? DecodeRow{requestKind, DecodeRule::LogOnly, ""} : *it;
}

// The names are views into the text of list, not copies, so that text must outlive the result. The
// lists in the tables are literals and do. An empty list gives no names.
std::vector<std::string_view> ControlNames(std::string_view list) {
    std::vector<std::string_view> names;
    std::size_t pos = 0;
    while (pos < list.size()) {
        // For the last name find returns npos, which min cuts down to the length of the list. For
        // "CH1 CH2" end is 3 and then 7.
        const std::size_t end = std::min(list.find(' ', pos), list.size());
        // Equal when a space stands at pos, as with a leading or doubled space; skipping it keeps
        // empty names out, which would otherwise take up a register's place in decoding.
        if (end > pos) {
            names.push_back(list.substr(pos, end - pos));
        }
        // Steps over the space. After the last name pos is one past the length, which ends the
        // loop; end is never npos here, so the addition cannot wrap around.
        pos = end + 1;
    }
    return names;
}

// Builds the part of the request that depends only on the row. The station byte goes before it and
// value bytes after it, so the text has no space at either end.
std::string FixedBytes(const CommandRow& row) {
    // The two Reset rows change only the window; without this check they would yield a frame text
    // with function code 0.
    if (row.function == kNone) {
        return {};
    }
    // Registers are 16 bits wide and go out high byte first: address 0x0102 becomes "01 02".
    std::string text = HexByteText(row.function) + " " + HexByteText(row.address >> 8) + " " +
                       HexByteText(row.address & 0xFF);
    // A single-register write skips this, because its value bytes follow the address directly. For
    // a count of 8 this adds "00 08".
    if (row.function == kRead || row.function == kWriteAll) {
        text += " " + HexByteText(row.count >> 8) + " " + HexByteText(row.count & 0xFF);
    }
    if (row.function == kWriteAll) {
        // Two bytes for each register: 8 registers give 16, written as "10" in hex. The field is
        // one byte, so a row of this kind can cover at most 127 registers.
        text += " " + HexByteText(2 * row.count);
    }
    return text;
}

} // namespace tq80
