#pragma once

// What the command tests of tq80ctl check their output and the line with.

#include "testkit/AttachedDevice.h"

#include <string>

namespace tq80::ctl::test {

using Delivery = testkit::AttachedDevice::Delivery;

inline bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

} // namespace tq80::ctl::test
