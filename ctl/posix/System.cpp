/*
 * Supplies the program's system services on POSIX: signals, standard streams, modules, trial runs
 * in a child process and local time. The first SIGINT or SIGTERM is only recorded, for the program
 * to notice through interrupted(); a second one makes the handler print the last words and end the
 * process at once. setLastWords prepares that text beforehand, because a handler may do very
 * little itself. The console and sleep functions at the end do nothing here.
 */
#include "ctl/System.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tq80::ctl::sys {

namespace {

// The signal that came first; 0 before any.
volatile std::sig_atomic_t gInterrupted = 0;

// Two buffers, so that the handler always finds whole words in the one that
// gLastWords names while the other is being filled.
constexpr std::size_t kMostLastWords = 2048;
char gLastWordsBuffer[2][kMostLastWords];
// Shared with the handler, hence volatile sig_atomic_t, which a signal cannot catch half written.
volatile std::sig_atomic_t gLastWordsLength[2] = {0, 0};
volatile std::sig_atomic_t gLastWords = 0;

extern "C" void onInterrupt(int signal) {
    if (gInterrupted) {
        const int current = gLastWords;
        const char* text = gLastWordsBuffer[current];
        for (std::size_t done = 0, length = static_cast<std::size_t>(gLastWordsLength[current]);
             done < length;) {
            // Only async-signal-safe calls may be made here, so this uses write and not stdio. It
            // may take a part of the text; an error ends the loop so that the exit still follows.
            const ssize_t n = write(STDERR_FILENO, text + done, length - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // 128 + SIGINT (2). _exit skips exit handlers and stream flushing, which must not run
        // inside a signal handler.
        _exit(130);
    }
    gInterrupted = signal;
}

} // namespace

// Without this, the next file opened could get number 1 or 2 and receive what is meant for the
// terminal.
void holdClosedStandardStreams() {
    // /dev/null opened for reading only: a write to it fails as a write to a
    // closed descriptor does, and is reported so.
    // One poll tells all three: a closed descriptor comes back as POLLNVAL.
    pollfd standard[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (poll(standard, 3, 0) <= 0) {
        return;
    }
    for (const pollfd& p : standard) {
        if ((p.revents & POLLNVAL) != 0) {
            const int held = open("/dev/null", O_RDONLY);
            // open takes the lowest free number, which is often the very one to fill; then it must
            // stay open, and only another number is copied over and closed.
            if (held >= 0 && held != p.fd) {
                dup2(held, p.fd);
                close(held);
            }
        }
    }
}

void catchInterrupts() {
    // The flags stay zero, without SA_RESTART, so that a blocking read returns with EINTR and its
    // caller can look at interrupted().
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() {
    return gInterrupted != 0;
}

int interruptionExitCode() {
    // SIGTERM (15) gives 143; with no signal recorded the result is that of SIGINT, 130.
    return 128 + (gInterrupted != 0 ? static_cast<int>(gInterrupted) : SIGINT);
}

void setLastWords(const std::string& text) {
    // The index is switched last, after text and length, so a signal in between still finds the
    // old words complete. Text beyond the buffer size is cut off.
    const int spare = 1 - gLastWords;
    const std::size_t length = std::min(text.size(), kMostLastWords);
    std::copy_n(text.data(), length, gLastWordsBuffer[spare]);
    gLastWordsLength[spare] = static_cast<std::sig_atomic_t>(length);
    gLastWords = spare;
}

void reportBrokenPipes() {
    signal(SIGPIPE, SIG_IGN);
}

std::string executableDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return ".";
    }
    // readlink returns the length and writes no terminator, so the string is cut to what it
    // filled.
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

OrReason<void*> loadModule(const std::string& path) {
    // RTLD_NOW makes a missing symbol fail here, with a reason to report, and not at some later
    // call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror forgets the message once it is read, so it is called once and the result kept.
        const char* why = dlerror();
        return OrReason<void*>::failure(why != nullptr ? why : "");
    }
    return handle;
}

void* moduleSymbol(void* module, const char* name) {
    return dlsym(module, name);
}

// Runs the attempt in a forked copy, so that an abort in it ends only the child. The child's
// stderr comes back through a pipe as said, its result as the exit status. If pipe or fork fails,
// succeeded is set without the attempt having run.
ChildOutcome tryInChild(const std::function<bool()>& attempt, int patienceMs) {
    constexpr std::size_t kMostSaid = 4096;
    ChildOutcome outcome;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        outcome.succeeded = true;
        return outcome;
    }
    // Output still buffered would be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Its abort is expected: no core file for it.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(pipeFds[1], STDERR_FILENO);
        _exit(attempt() ? 0 : 1);
    }
    // While the parent held this end too, read would never report the end of the child's output.
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        outcome.succeeded = true;
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left <= 0 || (poll(&p, 1, static_cast<int>(left)) == 0)) {
            outcome.late = true;
            kill(child, SIGKILL);
            break;
        }
        char buf[512];
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n > 0) {
            // Read on to the end, keep only the start: the child must not
            // block on a full pipe.
            const std::size_t room = kMostSaid - std::min(kMostSaid, outcome.said.size());
            // With 4000 bytes kept and 512 read, room is 96 and the rest is dropped.
            outcome.said.append(buf, std::min(room, static_cast<std::size_t>(n)));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    // Reaps the child, killed or not, so that no zombie is left; a signal must not end this before
    // status is filled.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as by abort, fails WIFEXITED. Lateness counts as failure even if
    // the child exited with 0 just before the kill.
    outcome.succeeded = !outcome.late && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

std::optional<long> utcOffsetSeconds(std::int64_t secondsSince1970) {
    const auto secs = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr) {
        return std::nullopt;
    }
    // Seconds east of UTC at that moment, daylight saving included: 3600 for one hour ahead.
    return tm.tm_gmtoff;
}

void useUtf8Console() {}

void useFineSleeps() {}

} // namespace tq80::ctl::sys
