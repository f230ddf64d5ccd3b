#pragma once

#include <string>

namespace tq80 {

enum class MessageIcon { None, Information, Warning, Critical };

// A modal message box with one OK button. Texts are UTF-8.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void show(const std::string& text, const std::string& title, MessageIcon icon) = 0;
};

} // namespace tq80
