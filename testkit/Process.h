#pragma once

// Child processes for the tests that run real programs: tq80sim, tq80ctl,
// mbpoll, scripts. The one launcher of the kit; SimProcess.h builds on it.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tq80::testkit {

// Variables to set (a value) or remove (nullopt) in the child's environment,
// which is this process's otherwise.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Where the child's standard error goes.
enum class ErrorOutput {
    Pipe,    // to this process, for stderrRest()
    Inherit, // this process's own (the test's log)
    Discard  // /dev/null
};

// A running child with its standard output (and error, when piped) on pipes.
// The program is looked up on PATH unless it names a path. A child still
// running at destruction is killed.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const EnvironmentChanges& env = {}, ErrorOutput err = ErrorOutput::Pipe);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // -1 when the program could not be started (it says why on stderr).
    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // One line of standard output without its newline; what came when the
    // time is up or the output ends.
    std::string readLine(int timeoutMs);
    // What has come so far, without waiting.
    std::string stdoutRest();
    std::string stderrRest();
    // Closes this end of the standard output's pipe, as a reader that leaves
    // (head, a FIFO's reader): the child's next write to it finds no reader.
    void closeStdout();

    // The exit status (128 + the signal for a child that a signal ended), or
    // nullopt when it is still running after timeoutMs.
    std::optional<int> waitExit(int timeoutMs);
    // SIGTERM, then SIGKILL when it has not ended within graceMs.
    void stop(int graceMs = 2000);

    // Reads both outputs to their end, within `within` from now, and waits
    // for the exit. When interruptWhen is given, the child gets one
    // interruptSignal as soon as it holds for the standard output so far.
    // out and err are what came; code the exit status, -1 when the child
    // had to be killed or a signal ended it.
    struct Finished {
        int code = -1;
        std::string out;
        std::string err;
        double ms = 0; // from the start of the child
    };
    Finished finish(std::chrono::milliseconds within,
                    const std::function<bool(const std::string& out)>& interruptWhen = nullptr,
                    int interruptSignal = 2);

private:
    std::string rest(int fd);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> exitCode_;
    std::chrono::steady_clock::time_point start_;
};

using Finished = Process::Finished;

// Runs program to its end, at most within; see Process::finish.
Finished runProgram(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds within, const EnvironmentChanges& env = {},
                    const std::function<bool(const std::string& out)>& interruptWhen = nullptr,
                    int interruptSignal = 2);

} // namespace tq80::testkit
