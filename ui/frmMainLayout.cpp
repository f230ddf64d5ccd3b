/*
 * Supplies the main window's fixed content as constant tables: where each control stands, what its
 * lists offer and the monitor's opening text. Everything is handed out as views or references to
 * static storage, so callers copy nothing and nothing expires while the program runs. Texts stay
 * in their source language here; QT_TRANSLATE_NOOP marks them under the context frmMain, and the
 * window looks them up when it builds its widgets. Control names tie the tables together: a row's
 * frame and a list's owner are found by string, so a renamed control must be renamed in each
 * place. The device's own lists and offset range come from the device settings instead of being
 * repeated here.
 */
#include "ui/frmMainLayout.h"

#include "device/Settings.h"
#include "modbus/Codec.h"
#include "platform/Translatable.h"

#include <array>
#include <optional>

namespace tq80::frmMainLayout {

namespace {

// Each literal is also the key of its translation. Changing even a punctuation mark makes an
// existing translation miss, and Qt then shows the source text instead. The macro leaves the
// literal as it is, which lets the array stay constexpr.
constexpr const char* kMonitorInitialLines[] = {
    QT_TRANSLATE_NOOP("frmMain", "本软件不支持43000波特率"),
    QT_TRANSLATE_NOOP("frmMain", "自动查找功能只能接一个设备"),
    QT_TRANSLATE_NOOP("frmMain", "8种热电偶类型可选择，"),
    QT_TRANSLATE_NOOP("frmMain", "正负温测量，温度精确到一位小数点"),
};

using K = Kind;
// These three names only make the rows below readable: all are plain true, and the position in the
// row decides what is set. A flag written one place off still compiles; kCentred moved one place
// to the left, for instance, would hide the control instead of centring it.
constexpr bool kHidden = true;
// Goes into the last field of a ControlRow, so all fields before it have to be written out: CH1
// lists kWindowFont, false, {} and false first. Rows that need none of these, such as Command59,
// stop at the height and take the defaults.
constexpr bool kCentred = true;
// Follows the point size directly, so a bold row must state its size as well, as Label5 does with
// 27.75.
constexpr bool kBold = true;
// Names the device's offset range (NameOffsetRange).
constexpr const char* kOffsetTip = QT_TRANSLATE_NOOP("frmMain", "设置范围为(%1~%2)");

// clang-format off
const ControlRow kLayout[] = {
    {K::Label, "Label5", "", QT_TRANSLATE_NOOP("frmMain", "TQ80 调试软件"), 225, 120, 9840, 615, 27.75, kBold, {}, false, kCentred},

    {K::Frame, "Frame1", "", QT_TRANSLATE_NOOP("frmMain", "通迅口"), 240, 840, 3810, 1095, 9},
    {K::PickList, "ComboPort", "Frame1", "", 120, 240, 975, 300, 9},
    {K::PickList, "Combt", "Frame1", "", 1200, 240, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "不支持43000")},
    {K::PickList, "StopBit", "Frame1", "", 2520, 240, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "PC端停止位不支持1.5位")},
    {K::PickList, "Parity", "Frame1", "", 2520, 600, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "校验")},
    {K::Button, "cmdClosePort", "Frame1", QT_TRANSLATE_NOOP("frmMain", "关闭"), 480, 600, 555, 345, 9},
    {K::Button, "cmdOpenPort", "Frame1", QT_TRANSLATE_NOOP("frmMain", "打开"), 1440, 585, 585, 345, 9},
    {K::Button, "Command1", "Frame1", QT_TRANSLATE_NOOP("frmMain", "自动查找"), 4200, 225, 1335, 735, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "请先关闭串口"), kHidden},

    {K::Frame, "Frame15", "", QT_TRANSLATE_NOOP("frmMain", "站地址"), 7080, 960, 975, 810, 10.5},
    {K::TextBox, "Slaveaddr", "Frame15", "0", 105, 315, 735, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "需要配置的设备的站地址，广播请用0"), false, kCentred},

    {K::Button, "Command59", "", QT_TRANSLATE_NOOP("frmMain", "重启模块"), 8280, 1080, 1335, 615},

    {K::Frame, "Frame4", "", QT_TRANSLATE_NOOP("frmMain", "传感器类型设置"), 6480, 1980, 3135, 825, 10.5},
    {K::Button, "Command26", "Frame4", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 360, 735, 375},
    {K::Combo, "Array_type_CH1", "Frame4", QT_TRANSLATE_NOOP("frmMain", "请选择"), 990, 360, 1095, 330, 10.5},
    {K::Button, "Command27", "Frame4", QT_TRANSLATE_NOOP("frmMain", "读取"), 2160, 360, 870, 375},
    {K::Button, "Command56", "Frame4", "Reset", 2160, 0, 780, 330, 9},

    {K::Frame, "Frame3", "", QT_TRANSLATE_NOOP("frmMain", "实时温度(℃)"), 225, 2025, 2895, 4500, 10.5},
    {K::TextBox, "CH1", "Frame3", "", 120, 315, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command8", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH1"), 1215, 315, 1335, 375},
    {K::TextBox, "CH2", "Frame3", "", 105, 765, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command9", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH2"), 1215, 765, 1335, 375},
    {K::TextBox, "CH3", "Frame3", "", 105, 1215, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command10", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH3"), 1215, 1215, 1335, 375},
    {K::TextBox, "CH4", "Frame3", "", 105, 1665, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command11", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH4"), 1215, 1680, 1335, 375},
    {K::TextBox, "CH5", "Frame3", "", 105, 2115, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command31", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH5"), 1200, 2115, 1335, 375},
    {K::TextBox, "CH6", "Frame3", "", 90, 2565, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command30", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH6"), 1200, 2565, 1335, 375},
    {K::TextBox, "CH7", "Frame3", "", 90, 3015, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command29", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH7"), 1200, 3015, 1335, 375},
    {K::TextBox, "CH8", "Frame3", "", 90, 3465, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command28", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取CH8"), 1200, 3480, 1335, 375},
    {K::Button, "Command12", "Frame3", QT_TRANSLATE_NOOP("frmMain", "读取所有"), 405, 3960, 1665, 375, 10.5},

    {K::Frame, "Frame2", "", QT_TRANSLATE_NOOP("frmMain", "偏移值设置"), 3240, 2025, 3135, 4500, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "(%1-%2)")},
    {K::Button, "Command3", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 360, 855, 375},
    {K::TextBox, "just1", "Frame2", "0", 1080, 360, 855, 375, kWindowFont, false, kOffsetTip, false, kCentred},
    {K::Button, "Command2", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2160, 360, 855, 375},
    {K::Button, "Command13", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 810, 855, 375},
    {K::TextBox, "just2", "Frame2", "0", 1095, 810, 855, 375, kWindowFont, false, kOffsetTip, false, kCentred},
    {K::Button, "Command14", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 810, 855, 375},
    {K::Button, "Command15", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 1260, 855, 375},
    {K::TextBox, "just3", "Frame2", "0", 1095, 1260, 855, 375, kWindowFont, false, kOffsetTip, false, kCentred},
    {K::Button, "Command16", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 1260, 855, 375},
    {K::Button, "Command17", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 1710, 855, 375},
    {K::TextBox, "just4", "Frame2", "0", 1095, 1710, 855, 375, kWindowFont, false, kOffsetTip, false, kCentred},
    {K::Button, "Command18", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 1710, 855, 375},
    {K::Button, "Command38", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 2160, 855, 375},
    {K::TextBox, "just5", "Frame2", "0", 1080, 2160, 855, 375, kWindowFont, false, kOffsetTip, false, kCentred},
    {K::Button, "Command39", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2160, 2160, 855, 375},
    {K::Button, "Command37", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 2610, 855, 375},
    {K::TextBox, "just6", "Frame2", "0", 1095, 2610, 855, 375, kWindowFont, false, kOffsetTip, false, kCentred},
    {K::Button, "Command36", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 2610, 855, 375},
    {K::Button, "Command35", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 3060, 855, 375},
    {K::TextBox, "just7", "Frame2", "0", 1095, 3060, 855, 375, kWindowFont, false, kOffsetTip, false, kCentred},
    {K::Button, "Command34", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 3060, 855, 375},
    {K::Button, "Command33", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置"), 135, 3510, 855, 375},
    {K::TextBox, "just8", "Frame2", "0", 1095, 3510, 855, 375, kWindowFont, false, kOffsetTip, false, kCentred},
    {K::Button, "Command32", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取"), 2175, 3510, 855, 375},
    {K::Button, "Command19", "Frame2", QT_TRANSLATE_NOOP("frmMain", "设置所有"), 135, 3960, 1350, 375, 10.5},
    {K::Button, "Command22", "Frame2", QT_TRANSLATE_NOOP("frmMain", "读取所有"), 1620, 3960, 1395, 375, 10.5},
    {K::Button, "Command24", "Frame2", "Reset", 2340, 0, 780, 330, 9},

    {K::Frame, "Frame7", "", QT_TRANSLATE_NOOP("frmMain", "波特率"), 6480, 3000, 3135, 855, 10.5},
    {K::Button, "Command6", "Frame7", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 360, 735, 375},
    {K::PickList, "bt", "Frame7", "", 960, 360, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "不支持43000")},
    {K::Button, "Command7", "Frame7", QT_TRANSLATE_NOOP("frmMain", "读取"), 2280, 360, 735, 375},

    {K::Frame, "Frame24", "", QT_TRANSLATE_NOOP("frmMain", "停止位"), 6480, 4080, 3135, 855, 10.5},
    {K::Button, "Command64", "Frame24", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 360, 735, 375},
    {K::PickList, "usart_stop", "Frame24", "", 960, 360, 1215, 330, 10.5, false, QT_TRANSLATE_NOOP("frmMain", "PC端不支持1.5，可使用2.0停止位测试")},
    {K::Button, "Command65", "Frame24", QT_TRANSLATE_NOOP("frmMain", "读取"), 2280, 360, 735, 375},

    {K::Frame, "Frame23", "", QT_TRANSLATE_NOOP("frmMain", "校验"), 6480, 5160, 3135, 795, 10.5},
    {K::Button, "Command60", "Frame23", QT_TRANSLATE_NOOP("frmMain", "设置"), 120, 240, 735, 375},
    {K::PickList, "usart_PS", "Frame23", "", 960, 240, 1215, 330, 10.5},
    {K::Button, "Command57", "Frame23", QT_TRANSLATE_NOOP("frmMain", "读取"), 2280, 240, 735, 375},

    {K::Frame, "Frame11", "", "ID", 240, 6600, 2895, 810, 10.5},
    {K::TextBox, "random_ID", "Frame11", "", 105, 315, 1575, 375, kWindowFont, false, QT_TRANSLATE_NOOP("frmMain", "随机ID，会重复"), false, kCentred},
    {K::Button, "Command58", "Frame11", QT_TRANSLATE_NOOP("frmMain", "读取"), 1800, 315, 855, 375},

    {K::Frame, "Frame5", "", QT_TRANSLATE_NOOP("frmMain", "站地址设置"), 3240, 6600, 3135, 855, 10.5},
    {K::Button, "Command21", "Frame5", QT_TRANSLATE_NOOP("frmMain", "设置"), 75, 360, 855, 375},
    {K::TextBox, "fhGPRSaddr", "Frame5", "", 1035, 360, 975, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command20", "Frame5", QT_TRANSLATE_NOOP("frmMain", "读取"), 2160, 360, 855, 375},

    {K::Frame, "Frame6", "", QT_TRANSLATE_NOOP("frmMain", "模块温度"), 2520, 7440, 2895, 855, 10.5, false, {}, kHidden},
    {K::TextBox, "NtcTemp", "Frame6", "", 240, 360, 1455, 375, kWindowFont, false, {}, false, kCentred},
    {K::Button, "Command25", "Frame6", QT_TRANSLATE_NOOP("frmMain", "读取"), 1800, 360, 855, 375},

    {K::Monitor, "txtMonitor", "", "", 225, 7560, 9390, 1605, 9},
    {K::Button, "Command23", "", "CLR", 8520, 7560, 825, 330},
};
// clang-format on

// The device's list calls its unsupported codes so.
constexpr const char* kUnsupported = QT_TRANSLATE_NOOP("frmMain", "不支持");

// Copies a device table of string views into owned strings, because ListRow holds strings and some
// lists, like the bit rates, exist only as text made at run time. Order is kept, so an entry's
// position equals its index in the device table.
template <std::size_t N>
std::vector<std::string> entriesOf(const std::array<std::string_view, N>& entries) {
    // The braces pick the vector's range constructor, since the iterators can't become strings
    // themselves. That constructor builds each string explicitly, which is needed because a
    // string_view doesn't convert to std::string on its own.
    return {entries.begin(), entries.end()};
}

// Every code of the device's bit-rate list, the refused one included: the
// list's guard takes care of that one.
std::vector<std::string> deviceRates() {
    std::vector<std::string> entries;
    // Counts through the codes from 0 without gaps so that list position and device code stay the
    // same number. Leaving out a refused code would move all later rates up by one: with code 3
    // dropped, code 4 would sit at position 3.
    for (int code = 0; code < static_cast<int>(device::kBaudByCode.size()); ++code) {
        const std::optional<std::int32_t> rate = device::rateOfBaudCode(code);
        // A code without a rate still gets its entry, as text. Rates become bare digits without
        // grouping, so 9600 reads "9600", the same spelling as in Combt.
        entries.push_back(rate ? std::to_string(*rate) : kUnsupported);
    }
    return entries;
}

// The computer's side (Combt, StopBit, Parity) offers what the port panel
// has always offered, 43000 and 56000 included, which the port object then
// refuses; the device's lists are the device's.
std::vector<ListRow> makeLists() {
    // Each name must match a PickList or Combo row of kLayout. ComboPort has no entry because its
    // ports are only known at run time, when the window loads. Order matters as much as text,
    // since the window works with positions: in Combt, 9600 is position 5, and a new rate put in
    // front of it would make a remembered 5 mean 4800. Append at the end, or account for stored
    // positions.
    return {
        {"Combt",
         {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600",
          "115200"}},
        {"StopBit", {"1", "2"}},
        {"Parity", {"None", "Odd", "Even"}},
        {"bt", deviceRates()},
        {"usart_stop", entriesOf(device::kStopBitEntries)},
        {"usart_PS", entriesOf(device::kParityEntries)},
        {"Array_type_CH1", entriesOf(device::kSensorTypeEntries)},
    };
}

} // namespace

// A control's place in the window is its own offset plus that of its frame. ComboPort at 120, 240
// inside Frame1 at 240, 840 lands at 360, 1080 twips, which is pixel 24, 72; its size of 975 by
// 300 becomes 65 by 20.
std::span<const ControlRow> Controls() {
    return kLayout;
}

const std::vector<ListRow>& Lists() {
    // Built by the first call and kept, so later calls return the same vector and references to it
    // stay valid. The language initialises a local static once even if several threads arrive
    // together.
    static const std::vector<ListRow> lists = makeLists();
    return lists;
}

// Look the text up first and fill it afterwards: the translation is keyed by the text with %1 and
// %2 still in it, so a filled text would no longer be found. Used for texts such as kOffsetTip and
// the tooltip of Frame2.
std::string NameOffsetRange(const std::string& text) {
    // The order of the two values is what binds them to the markers, lowest first. Both are
    // written with a point, independent of the separator the window reports through
    // decimalSeparator.
    return FillArguments(text, {TenthsText(device::kOffsetTenths.min, '.'),
                                TenthsText(device::kOffsetTenths.max, '.')});
}

// Yields the untranslated lines without line ends; the caller looks each one up and ends it. The
// span takes its length from the array, so a line added there needs no change here.
std::span<const char* const> MonitorInitialLines() {
    return kMonitorInitialLines;
}

} // namespace tq80::frmMainLayout
