#include "ui/Language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>
#include <memory>

namespace tq80 {

namespace {

bool isEnglish(const std::string& name) {
    // A language code is followed by a territory, a codeset or a modifier.
    return name.starts_with("en") && (name.size() == 2 || name[2] == '_' || name[2] == '-' ||
                                      name[2] == '.' || name[2] == '@');
}

// The one translator of the process: QCoreApplication keeps only a pointer.
std::unique_ptr<QTranslator>& installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

std::optional<UiLanguage> LanguageFromEnvironment(const EnvironmentReader& environment) {
    for (const char* name : {"TQ80_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::optional<std::string> value = environment(name);
        // An empty variable counts as not set, as the C library takes it.
        if (value && !value->empty()) {
            return isEnglish(*value) ? UiLanguage::English : UiLanguage::Chinese;
        }
    }
    return std::nullopt;
}

UiLanguage ChosenLanguage() {
    const auto fromEnvironment = LanguageFromEnvironment([](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    });
    if (fromEnvironment) {
        return *fromEnvironment;
    }
    return QLocale::system().language() == QLocale::English ? UiLanguage::English
                                                            : UiLanguage::Chinese;
}

bool InstallLanguage(QCoreApplication& application, UiLanguage language) {
    std::unique_ptr<QTranslator>& translator = installed();
    if (translator) {
        application.removeTranslator(translator.get());
        translator.reset();
    }
    if (language == UiLanguage::Chinese) {
        return true;
    }
    auto english = std::make_unique<QTranslator>();
    if (!english->load(QStringLiteral(":/i18n/tq80_en.qm"))) {
        return false;
    }
    application.installTranslator(english.get());
    translator = std::move(english);
    return true;
}

} // namespace tq80
