/*
 * Starts a child with its output on pipes, collects what it prints and reaps it. After the
 * constructor has spawned it, a caller either reads piecemeal with readLine and the rest calls and
 * ends with waitExit or stop, or leaves all of that to finish. Both ways share the pipe
 * descriptors, where -1 means absent or closed, and exitCode_, which once set marks the pid as
 * reaped.
 */
#include "testkit/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tq80::testkit {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void pause(int ms) {
    // ms must stay below 1000, since nanosleep rejects a nanosecond field of a full second.
    const timespec t{0, ms * 1'000'000L};
    nanosleep(&t, nullptr);
}

std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Changed names are left out here and added below, so a new value does not sit beside the
        // inherited one and a nullopt entry is gone.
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

int statusCode(int status) {
    // An exit(3) gives 3, an end by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const EnvironmentChanges& env, ErrorOutput err)
    : start_(Clock::now()) {
    int out[2];
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of other children, where an inherited write end would
    // hold back the end of output. The copies that dup2 makes in the child lose the flag and
    // survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 ||
        (err == ErrorOutput::Pipe && pipe2(errPipe, O_CLOEXEC) != 0)) {
        std::fprintf(stderr, "cannot start %s: no pipe: %s\n", program.c_str(),
                     std::strerror(errno));
        return;
    }
    const int devNull = err == ErrorOutput::Discard ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    if (err == ErrorOutput::Pipe) {
        posix_spawn_file_actions_adddup2(&fa, errPipe[1], STDERR_FILENO);
    } else if (devNull >= 0) {
        posix_spawn_file_actions_adddup2(&fa, devNull, STDERR_FILENO);
    }
    // argv and envp borrow their text, so program, args and envStrings must stay unchanged until
    // the spawn call returns.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const std::vector<std::string> envStrings = environmentWith(env);
    std::vector<char*> envp;
    for (const auto& e : envStrings) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    // The error number is the return value, not errno, and pid_ is unspecified after a failure,
    // hence the reset to -1.
    if (rc != 0) {
        pid_ = -1;
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    }
    posix_spawn_file_actions_destroy(&fa);
    // While this process held a write end, reads would not see the end of the output.
    close(out[1]);
    if (errPipe[1] >= 0) {
        close(errPipe[1]);
    }
    if (devNull >= 0) {
        close(devNull);
    }
    out_ = out[0];
    err_ = errPipe[0];
}

Process::~Process() {
    // A reaped pid may already belong to another process, so a stored exit status rules out the
    // kill.
    if (pid_ > 0 && !exitCode_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {out_, err_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::string Process::readLine(int timeoutMs) {
    std::string line;
    const auto start = Clock::now();
    while (out_ >= 0 && msSince(start) < timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) {
            continue;
        }
        char c = 0;
        // Reading single bytes leaves whatever follows the newline in the pipe for the next
        // reader.
        if (read(out_, &c, 1) != 1 || c == '\n') {
            break;
        }
        line += c;
    }
    return line;
}

std::string Process::rest(int fd) {
    std::string s;
    if (fd < 0) {
        return s;
    }
    char buf[512];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

std::string Process::stdoutRest() {
    return rest(out_);
}

std::string Process::stderrRest() {
    return rest(err_);
}

void Process::closeStdout() {
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

std::optional<int> Process::waitExit(int timeoutMs) {
    const auto start = Clock::now();
    while (pid_ > 0 && !exitCode_) {
        int status = 0;
        // A child's exit status can be fetched once, so it is kept for later calls. Asking before
        // the time check lets even a timeout of 0 notice a child that has ended.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = statusCode(status);
            break;
        }
        if (msSince(start) > timeoutMs) {
            break;
        }
        pause(2);
    }
    return exitCode_;
}

void Process::stop(int graceMs) {
    if (pid_ <= 0 || exitCode_) {
        return;
    }
    kill(pid_, SIGTERM);
    if (!waitExit(graceMs)) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        exitCode_ = statusCode(status);
    }
}

Process::Finished Process::finish(std::chrono::milliseconds within,
                                  const std::function<bool(const std::string& out)>& interruptWhen,
                                  int interruptSignal) {
    Finished f;
    bool interrupted = false;
    bool outOpen = out_ >= 0;
    bool errOpen = err_ >= 0;
    while (pid_ > 0 && (outOpen || errOpen)) {
        // Counted from the child's start: with within at 1000 ms and 300 ms already gone, 700 are
        // left. Less than 1 ms truncates to 0 and ends the child.
        const int left = static_cast<int>(static_cast<double>(within.count()) - msSince(start_));
        if (left <= 0) {
            kill(pid_, SIGKILL);
            break;
        }
        // poll ignores a negative descriptor and zeroes its revents, so an ended stream drops out
        // while index 0 stays standard output.
        pollfd p[2] = {{outOpen ? out_ : -1, POLLIN, 0}, {errOpen ? err_ : -1, POLLIN, 0}};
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
                // The predicate gets all output so far, so a text split over two reads is still
                // found.
                if (i == 0 && interruptWhen && !interrupted && interruptWhen(f.out)) {
                    interrupted = true;
                    kill(pid_, interruptSignal);
                }
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    int status = 0;
    if (pid_ > 0 && !exitCode_ && waitpid(pid_, &status, 0) == pid_) {
        exitCode_ = statusCode(status);
        // After an end by signal code stays -1, while exitCode_ holds 128 + the signal.
        if (WIFEXITED(status)) {
            f.code = WEXITSTATUS(status);
        }
    }
    f.ms = msSince(start_);
    return f;
}

Finished runProgram(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds within, const EnvironmentChanges& env,
                    const std::function<bool(const std::string& out)>& interruptWhen,
                    int interruptSignal) {
    return Process(program, args, env).finish(within, interruptWhen, interruptSignal);
}

} // namespace tq80::testkit
