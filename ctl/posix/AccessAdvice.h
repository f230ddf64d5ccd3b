#pragma once

#include <string>

namespace tq80::ctl {

// What to do when the user may not open path: which group the device
// grants access to, and how to join it; or, when no group may, that only its
// owner can open it.
std::string accessAdvice(const std::string& path);

} // namespace tq80::ctl
