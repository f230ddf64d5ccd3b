#pragma once

// The main window's layout as data: one row per frame and control, in twips
// as the window was drawn (15 twips make one logical pixel; a control in a
// frame is placed relative to the frame's top-left corner), the entries of
// its lists and the monitor's first lines. frmMain builds its widgets from
// these tables; its behaviour is its own.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::frmMainLayout {

enum class Kind { Label, Frame, Button, TextBox, PickList, Combo, Monitor };

// Point sizes; 0 stands for the window font.
constexpr double kWindowFont = 0;
constexpr double kWindowPoints = 14.25;

struct ControlRow {
    Kind kind;
    std::string_view name;
    std::string_view frame; // empty: on the window itself
    std::string_view caption;
    int left, top, width, height;
    double points = kWindowFont;
    bool bold = false;
    std::string_view tooltip = {};
    bool hidden = false;
    bool centred = false;
};

// A list's entries in position order, each looked up in the window's
// language.
struct ListRow {
    std::string_view list;
    std::vector<std::string> entries;
};

// Rows in creation order: a frame before its controls, and later rows drawn
// above earlier ones where they overlap (Command23 over txtMonitor).
std::span<const ControlRow> Controls();
const std::vector<ListRow>& Lists();
// Each ended by CR LF in the monitor.
std::span<const char* const> MonitorInitialLines();

// A text of the tables, in the window's language, may name the device's
// offset range, its lowest as %1 and its highest as %2: the text with them.
std::string NameOffsetRange(const std::string& text);

} // namespace tq80::frmMainLayout
