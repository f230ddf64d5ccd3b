#pragma once

// The window's language: the Chinese it is written in, or English. Texts in
// the source are the Chinese ones; English comes from the translation built
// into the program.

#include <functional>
#include <optional>
#include <string>

class QCoreApplication;

namespace tq80 {

enum class UiLanguage { Chinese, English };

// Reads an environment variable; nullopt when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// TQ80_LANG chooses when set ("en" English, anything else Chinese); otherwise
// the locale of messages as the C library finds it, the first set of LC_ALL,
// LC_MESSAGES and LANG: "en", "en_GB.UTF-8", "en_US@euro" and the like are
// English. nullopt when none of them is set (as on Windows), where the
// system's own language decides.
std::optional<UiLanguage> LanguageFromEnvironment(const EnvironmentReader& environment);

// The language of this process: its environment, else the system's locale.
UiLanguage ChosenLanguage();

// Installs the translation for the language on the application, replacing
// one installed before; Chinese needs none. False when the built-in
// translation cannot be loaded.
bool InstallLanguage(QCoreApplication& application, UiLanguage language);

} // namespace tq80
