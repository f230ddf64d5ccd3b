#pragma once

#include <string>

namespace tq80 {

// Opens a document or web address with the system's default action.
class Shell {
public:
    virtual ~Shell() = default;
    // showMode 4 asks for the window to be shown without taking the focus.
    // Gives false when the address could not be handed to the system.
    virtual bool open(const std::string& address, const std::string& directory, int showMode) = 0;
};

} // namespace tq80
