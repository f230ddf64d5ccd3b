#pragma once

// The symbolic link through which a tool reaches the simulator's
// pseudo-terminal by a fixed name, though the pseudo-terminal's own name
// changes with every start and every return of a vanished line.

#include <string>

namespace tq80::sim {

// Removes the link on every way out of main after it was made.
class PtyAlias {
public:
    PtyAlias() = default;
    PtyAlias(const PtyAlias&) = delete;
    PtyAlias& operator=(const PtyAlias&) = delete;
    ~PtyAlias() { remove(); }

    // Removes the link, unless another simulator has taken the name since.
    void remove();

    // An old link to a pseudo-terminal (a simulator that was killed) is
    // replaced; anything else at the path, a link to anything else included,
    // is left and reported on standard error.
    bool make(const std::string& path, const std::string& target);

private:
    std::string path_;
    std::string target_;
};

} // namespace tq80::sim
