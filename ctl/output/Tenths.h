#pragma once

#include <cstdint>
#include <string>

namespace tq80::ctl {

// Tenths with exactly one decimal: 253 "25.3", 250 "25.0", -5 "-0.5".
std::string oneDecimal(std::int32_t tenths);

} // namespace tq80::ctl
