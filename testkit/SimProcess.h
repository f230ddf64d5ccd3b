#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tq80::testkit {

// A running tq80sim, linked at a path in a fresh temporary folder; stopped
// with SIGTERM (then SIGKILL) and its folder removed on destruction.
class SimProcess {
public:
    // program: the tq80sim executable; args: its options other than --link.
    SimProcess(const std::string& program, const std::vector<std::string>& args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // True once the simulator printed its pseudo-terminal's path.
    bool ready() const { return !ptyPath_.empty(); }
    const std::string& link() const { return link_; }
    const std::string& ptyPath() const { return ptyPath_; }
    pid_t pid() const { return pid_; }
    // Stops the simulator now (the line's far end goes away).
    void stop();

private:
    std::string dir_;
    std::string link_;
    std::string ptyPath_;
    pid_t pid_ = -1;
};

} // namespace tq80::testkit
