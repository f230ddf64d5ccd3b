#pragma once

#include "testkit/Process.h"
#include "testkit/TempDir.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tq80::testkit {

// A running tq80sim (or another server that says where it serves on its
// first line of output); stopped with SIGTERM, then SIGKILL, on destruction.
class SimProcess {
public:
    // Where the simulator's line is linked.
    enum class Link {
        InOwnFolder, // --link at a path in a fresh temporary folder of its own
        AsGiven      // whatever args say (a --link of theirs, or --listen)
    };

    // program: the tq80sim executable; args: its options (other than --link,
    // unless Link::AsGiven).
    SimProcess(const std::string& program, const std::vector<std::string>& args,
               Link link = Link::InOwnFolder, ErrorOutput err = ErrorOutput::Inherit,
               std::chrono::milliseconds startWithin = std::chrono::milliseconds(3000));
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // True once the simulator printed where it serves.
    bool ready() const { return !path_.empty(); }
    // The pseudo-terminal's path (or HOST:PORT); empty when it did not start.
    const std::string& path() const { return path_; }
    // The link made for Link::InOwnFolder; empty otherwise.
    const std::string& link() const { return link_; }
    // A path in the simulator's own folder (Link::InOwnFolder).
    std::string file(const std::string& name) const;
    pid_t pid() const { return process_->pid(); }
    Process& process() { return *process_; }
    // Stops the simulator now (the line's far end goes away).
    void stop() { process_->stop(); }

private:
    std::unique_ptr<TempDir> folder_;
    std::string link_;
    std::unique_ptr<Process> process_;
    std::string path_;
};

// tq80sim of this build (or another server), started with its arguments as
// they are; its standard error is dropped.
class Simulator : public SimProcess {
public:
#ifdef TQ80SIM_PATH
    explicit Simulator(const std::vector<std::string>& args)
        : Simulator(TQ80SIM_PATH, args, std::chrono::milliseconds(2000)) {}
#endif
    Simulator(const std::string& program, const std::vector<std::string>& args,
              std::chrono::milliseconds startWithin)
        : SimProcess(program, args, Link::AsGiven, ErrorOutput::Discard, startWithin) {}
};

} // namespace tq80::testkit
