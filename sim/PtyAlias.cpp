/*
 * Makes and removes one symbolic link to a pseudo-terminal without touching what belongs to
 * others. A successful make() records path and target; remove() deletes the link only while it
 * still reads as that target. An empty path_ means there is no link to remove.
 */
#include "sim/PtyAlias.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tq80::sim {

namespace {

// /dev/pts/N, as a simulator links it; not /dev/pts/../sda.
bool isPseudoTerminalPath(const std::string& target) {
    constexpr std::string_view kPts = "/dev/pts/";
    // "/dev/pts/7" leaves "7". A target without the prefix leaves an empty view, which the check
    // below refuses.
    const std::string_view number =
        std::string_view(target).substr(target.rfind(kPts, 0) == 0 ? kPts.size() : target.size());
    return !number.empty() &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string linkTarget(const std::string& path) {
    std::vector<char> buf(4096);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    // readlink writes no terminating zero, so the length must come from its result. A failed read
    // gives an empty string, which does not count as a pseudo-terminal.
    return n < 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(n));
}

} // namespace

void PtyAlias::remove() {
    if (path_.empty()) {
        return;
    }
    // One byte more than our target: a longer target is not ours either.
    std::vector<char> buf(target_.size() + 2);
    const ssize_t n = readlink(path_.c_str(), buf.data(), buf.size());
    if (n >= 0 && std::string(buf.data(), static_cast<std::size_t>(n)) == target_) {
        unlink(path_.c_str());
    }
    // Cleared whether or not the link was still ours, so a second call, such as the destructor's
    // after an explicit one, does nothing.
    path_.clear();
}

bool PtyAlias::make(const std::string& path, const std::string& target) {
    struct stat st {};
    // lstat looks at the link itself. A killed simulator's link usually dangles: stat would report
    // nothing there, and symlink would then fail because the name exists.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "tq80sim: %s exists and is not a symbolic link\n", path.c_str());
            return false;
        }
        const std::string old = linkTarget(path);
        if (!isPseudoTerminalPath(old)) {
            std::fprintf(stderr,
                         "tq80sim: %s is a symbolic link to %s, not to a pseudo-terminal; "
                         "it is left as it is\n",
                         path.c_str(), old.c_str());
            return false;
        }
        unlink(path.c_str());
    }
    if (symlink(target.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "tq80sim: cannot make the link %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    // Set only once the link exists, so that after a failure remove() does not go for a path this
    // object never made.
    path_ = path;
    target_ = target;
    return true;
}

} // namespace tq80::sim
