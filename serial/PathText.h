#pragma once

// Device and file paths are bytes, as the system keeps them: they need not be
// UTF-8, and they may hold control characters. These say whether a path can
// pass through text that must be UTF-8, and how to show one.

#include <string>
#include <string_view>

namespace tq80 {

// Whether text is well-formed UTF-8 (no stray continuation byte, overlong form,
// surrogate or code point above U+10FFFF).
bool isUtf8(std::string_view text);

// The path fit to print on a terminal or in a message: every byte that is not
// part of a UTF-8 character, and every control character (C0, DEL and C1), as
// \xNN per byte; everything else as it is.
std::string printablePath(std::string_view path);

} // namespace tq80
