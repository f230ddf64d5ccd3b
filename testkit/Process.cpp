#include "testkit/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tq80::ctl::test {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::vector<std::string>
environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.contains(name)) {
            out.push_back(entry);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            out.push_back(name + "=" + *value);
        }
    }
    return out;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int out, int err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

} // namespace

Finished runProgram(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds within,
                    const std::map<std::string, std::optional<std::string>>& env,
                    const std::function<bool(const std::string& out)>& interruptWhen,
                    int interruptSignal) {
    bool interrupted = false;
    Finished f;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return f;
    }
    const auto start = Clock::now();
    const pid_t pid = spawn(program, args, environmentWith(env), out[1], err[1]);
    close(out[1]);
    close(err[1]);
    bool outOpen = true;
    bool errOpen = true;
    while (pid > 0 && (outOpen || errOpen)) {
        const int left = static_cast<int>(static_cast<double>(within.count()) - msSince(start));
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(p, 2, left) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? f.out : f.err).append(buf, static_cast<std::size_t>(n));
                if (i == 0 && interruptWhen && !interrupted && interruptWhen(f.out)) {
                    interrupted = true;
                    kill(pid, interruptSignal);
                }
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        f.code = WEXITSTATUS(status);
    }
    f.ms = msSince(start);
    close(out[0]);
    close(err[0]);
    return f;
}

std::string privateTempPath(const std::string& name) {
    // Removed when the tests end.
    struct Made {
        std::vector<std::string> paths;
        ~Made() {
            for (const std::string& p : paths) {
                unlink(p.c_str());
            }
        }
    };
    static Made made;
    made.paths.push_back("/tmp/" + std::to_string(getpid()) + "-" + name);
    return made.paths.back();
}

Simulator::Simulator(const std::vector<std::string>& args)
    : Simulator(TQ80SIM_PATH, args, std::chrono::milliseconds(2000)) {}

Simulator::Simulator(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds startWithin) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(program, args, environmentWith({}), out[1], devNull);
    close(out[1]);
    close(devNull);
    out_ = out[0];
    // The first line is the pseudo-terminal's path.
    const auto start = Clock::now();
    std::string line;
    while (pid_ > 0 && msSince(start) < static_cast<double>(startWithin.count()) &&
           line.find('\n') == std::string::npos) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[256];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    if (const auto nl = line.find('\n'); nl != std::string::npos) {
        path_ = line.substr(0, nl);
    }
}

Simulator::~Simulator() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        close(out_);
    }
}

} // namespace tq80::ctl::test
