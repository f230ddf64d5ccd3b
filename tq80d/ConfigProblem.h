#pragma once

// One mistake in a config, apart from the config itself, so that a section's
// own reader (the broker's) names its mistakes the same way.

#include <string>

namespace tq80::daemon {

// One mistake in a config: where it is and what is wrong, for a line of the
// form "FILE:LINE: KEY: MESSAGE".
struct ConfigProblem {
    int line = 0; // 1-based; 0 when the mistake is the file's as a whole
    std::string key;
    std::string message;
};

} // namespace tq80::daemon
