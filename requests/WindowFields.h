#pragma once

#include <string>
#include <string_view>

namespace tq80 {

// What the request engine and the device commands reach of the main window,
// by the controls' object names. Implemented by the window over its widgets.
class WindowFields {
public:
    virtual ~WindowFields() = default;

    virtual std::string text(std::string_view control) const = 0;
    virtual void setText(std::string_view control, const std::string& text) = 0;
    // The selected position of a list, -1 for none.
    virtual int listPosition(std::string_view list) const = 0;
    // Selects a position as the user's choice would (the list's own handling,
    // such as the bit-rate guard, runs before this returns); -1 removes the
    // selection. Gives false, changing nothing, when the list has no such
    // position.
    virtual bool selectListPosition(std::string_view list, int position) = 0;
    // Appends text to the monitor and shows its end. The window may drop the
    // oldest whole entries to keep the monitor bounded.
    virtual void appendToMonitor(const std::string& text) = 0;
    // The user's locale's decimal separator, for numbers typed and shown.
    virtual char decimalSeparator() const = 0;
    // A text of the given context (marked with QT_TRANSLATE_NOOP) in the
    // window's language; the source, the Chinese text, where there is none.
    virtual std::string translated(const char* context, const char* source) const {
        static_cast<void>(context);
        return source;
    }
};

} // namespace tq80
