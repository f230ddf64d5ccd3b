#include "testkit/SimProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tq80::testkit {

namespace {

constexpr int kStartTimeoutMs = 3000;

bool waitExit(pid_t pid, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return true;
        }
        usleep(2000);
    }
    return false;
}

} // namespace

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/tq80-sim-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return;
    }
    dir_ = tmpl;
    link_ = dir_ + "/line";

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> all = {program, "--link", link_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    // The first line is the pseudo-terminal's path; the link exists by then.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }
        char c = 0;
        if (read(out[0], &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            ptyPath_ = line;
            break;
        }
        line += c;
    }
    close(out[0]);
}

void SimProcess::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    if (!waitExit(pid_, 2000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

SimProcess::~SimProcess() {
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

} // namespace tq80::testkit
