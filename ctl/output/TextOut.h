#pragma once

// Where tq80ctl's text goes: standard output and standard error as the
// system's descriptors (posix/FdOut.h), or a stream (StreamOut.h). Not a
// std::ostream: every stream builds the iostreams' locale first, which costs
// a one-reading run more than its reading, and nothing here formats more than
// text and whole numbers.

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace tq80::ctl {

class TextOut {
public:
    virtual ~TextOut() = default;
    // All of text; false when the system refused it, errno saying why.
    virtual bool write(std::string_view text) = 0;
};

inline TextOut& operator<<(TextOut& out, std::string_view text) {
    out.write(text);
    return out;
}
inline TextOut& operator<<(TextOut& out, const char* text) {
    return out << std::string_view(text);
}
inline TextOut& operator<<(TextOut& out, const std::string& text) {
    return out << std::string_view(text);
}
// Only a char itself: nothing else (a double, a bool, a byte) becomes one on
// the way in.
template <std::same_as<char> C> TextOut& operator<<(TextOut& out, C c) {
    return out << std::string_view(&c, 1);
}
// Whole numbers in decimal. A character type or a bool is not one: a byte
// would print as a character on a stream, so each caller says which it means.
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, signed char> &&
         !std::same_as<T, unsigned char>) TextOut&
operator<<(TextOut& out, T value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return out << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

} // namespace tq80::ctl
