#pragma once

// A value the user gave, as a refusal quotes it. A refusal must stay
// readable whatever was given: a station list of ten thousand entries or a
// file name of a megabyte is shown by its start and its length, so that the
// user still sees which value is meant and the message still fits a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace tq80::cli {

// The longest value a refusal quotes whole, in characters; longer values are
// cut to this many and their length given.
constexpr std::size_t kShownValueMax = 40;

// The value itself when it has at most kShownValueMax characters; else its
// first kShownValueMax characters, "...", and how many it had:
// "1,1,1,1,... (20001 characters)". Characters are counted as UTF-8, and a cut
// never splits one; a byte that is not part of a well-formed sequence counts
// as a character of its own, so that no text shows more than four bytes a
// character.
inline std::string shownValue(std::string_view value) {
    const auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    const auto sequenceLength = [](unsigned char lead) -> std::size_t {
        return lead >= 0xC2 && lead <= 0xDF   ? 2
               : lead >= 0xE0 && lead <= 0xEF ? 3
               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                              : 1;
    };
    std::size_t characters = 0;
    std::size_t cut = value.size();
    for (std::size_t i = 0; i < value.size(); ++characters) {
        if (characters == kShownValueMax) {
            cut = i;
        }
        const std::size_t length = sequenceLength(static_cast<unsigned char>(value[i]));
        std::size_t n = 1;
        while (n < length && i + n < value.size() && continues(value[i + n])) {
            ++n;
        }
        i += n;
    }
    if (characters <= kShownValueMax) {
        return std::string(value);
    }
    return std::string(value.substr(0, cut)) + "... (" + std::to_string(characters) +
           " characters)";
}

} // namespace tq80::cli
