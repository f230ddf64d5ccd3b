#pragma once

// Texts in the window's language, for the layers below the window that know
// nothing of Qt. A text is marked with QT_TRANSLATE_NOOP(context, source),
// which Qt's translation tools find by its name and which stands for the
// source itself, the window's Chinese; it is looked up in the user's
// language only where it is shown, through a Translator that the window
// passes down.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>

#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace tq80 {

// A marked text in the window's language: (context, source) -> text. Empty
// means no translation: the source, the Chinese, is shown.
using Translator = std::function<std::string(const char* context, const char* source)>;

inline std::string Translated(const Translator& translator, const char* context,
                              const char* source) {
    return translator ? translator(context, source) : std::string(source);
}

// The text with %1, %2, ... replaced by the arguments in order, so that a
// translation may place them where its language wants them. A % that is not
// followed by the number of an argument stands as it is.
inline std::string FillArguments(const std::string& text, std::initializer_list<std::string> args) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' &&
            static_cast<std::size_t>(text[i + 1] - '1') < args.size()) {
            out += *(args.begin() + (text[i + 1] - '1'));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace tq80
