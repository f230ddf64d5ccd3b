/*
 * Chooses its advice by the owner, group and mode bits of the device, with general advice when
 * stat fails.
 */
#include "ctl/posix/AccessAdvice.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace tq80::ctl {

std::string accessAdvice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return "Add your user to the group that owns the device (usually dialout), then log out "
               "and in again.";
    }
    // The group needs both reading and writing: mode 0660 leads to the group advice, 0640 to the
    // owner's.
    const bool groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    if (groupMayUse) {
        const group* g = ::getgrgid(st.st_gid);
        // An id without an entry in the group database is shown as its number.
        const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
        return "Access is granted by the group '" + name + "': sudo usermod -aG " + name +
               " $USER, then log out and in again.";
    }
    const passwd* owner = ::getpwuid(st.st_uid);
    return "Only its owner (" + (owner ? std::string(owner->pw_name) : std::to_string(st.st_uid)) +
           ") may open it; a udev rule can give a group access to it.";
}

} // namespace tq80::ctl
