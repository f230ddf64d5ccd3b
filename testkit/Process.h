#pragma once

// Child processes for the tests that run the real executables.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tq80::ctl::test {

struct Finished {
    int code = -1; // exit status; -1 when it had to be killed
    std::string out;
    std::string err;
    double ms = 0;
};

// Runs program to its end, at most within; env entries set (value) or
// remove (nullopt) variables of this process's environment. When
// interruptWhen is given, the program gets one signal (SIGINT, as Ctrl-C
// sends, unless told otherwise) as soon as it holds for the standard output
// so far.
Finished runProgram(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds within,
                    const std::map<std::string, std::optional<std::string>>& env = {},
                    const std::function<bool(const std::string& out)>& interruptWhen = nullptr,
                    int interruptSignal = 2);

// A path in the temporary folder that no other process uses: other
// checkouts of the project run the same tests at the same time.
std::string privateTempPath(const std::string& name);

// tq80sim serving on a pseudo-terminal (or on TCP, with --listen) for the
// life of the object; or another server that says where it serves on its
// first line of output.
class Simulator {
public:
    explicit Simulator(const std::vector<std::string>& args);
    Simulator(const std::string& program, const std::vector<std::string>& args,
              std::chrono::milliseconds startWithin);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The pseudo-terminal's path (or HOST:PORT); empty when the simulator did
    // not start.
    const std::string& path() const { return path_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string path_;
};

} // namespace tq80::ctl::test
