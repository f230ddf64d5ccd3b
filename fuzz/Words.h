#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq80::fuzz {

// A command line from a fuzz input: the words are the pieces between NUL
// bytes, as the system hands a program its arguments. An empty input is no
// words; a NUL at the end ends the last word without starting another.
inline std::vector<std::string> wordsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    if (size == 0) {
        return words;
    }
    const char* text = reinterpret_cast<const char*>(data);
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\0') {
            words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(text[i]);
        }
    }
    if (text[size - 1] != '\0') {
        words.push_back(std::move(word));
    }
    return words;
}

// A refusal may quote a value by its start, never whole when it is long: no
// piece of this many bytes of a longer word, taken every half of it, may
// appear in it (so no run of one and a half times as many).
constexpr std::size_t kQuotedAtMost = 100;

// The first word of words that error repeats more of than kQuotedAtMost
// bytes, or nullptr.
inline const std::string* wordRepeatedIn(const std::string& error,
                                         const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        if (w.size() <= kQuotedAtMost) {
            continue;
        }
        for (std::size_t at = 0; at + kQuotedAtMost <= w.size(); at += kQuotedAtMost / 2) {
            if (error.find(w.substr(at, kQuotedAtMost)) != std::string::npos) {
                return &w;
            }
        }
    }
    return nullptr;
}

} // namespace tq80::fuzz
