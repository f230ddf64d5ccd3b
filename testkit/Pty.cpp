/*
 * Plays the far end of a serial line: the test reads and writes a pseudo-terminal's master while
 * the library uses the slave at path(). The master is non-blocking, so the transfer methods wait
 * in poll and keep their own time limits. Independently of that, EnvGuard swaps an environment
 * variable for the length of a scope.
 */
#include "testkit/Pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tq80::test {

using Clock = std::chrono::steady_clock;

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The slave can be opened only after grantpt and unlockpt; if a step fails, path_ stays empty.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
        ADD_FAILURE() << "ptsname failed: " << std::strerror(errno);
        return;
    }
    path_ = name;
}

Pty::~Pty() {
    closeMaster();
    if (heldSlave_ >= 0) {
        ::close(heldSlave_);
    }
}

void Pty::holdSlave() {
    heldSlave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(heldSlave_, 0) << path_ << ": " << std::strerror(errno);
}

void Pty::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

void Pty::write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (done < bytes.size() && Clock::now() < deadline) {
        // The master may take just some of the bytes, or none with EAGAIN while its buffer is
        // full; done marks where the next try goes on.
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN) {
            break;
        } else {
            pollfd pfd{master_, POLLOUT, 0};
            ::poll(&pfd, 1, 10);
        }
    }
    ASSERT_EQ(done, bytes.size()) << "the master end did not take all bytes";
}

std::vector<std::uint8_t> Pty::read(std::size_t count, std::chrono::milliseconds within) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + within;
    while (got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd pfd{master_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0 || (pfd.revents & POLLIN) == 0) {
            continue;
        }
        std::uint8_t buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            // One read takes up to 4096 bytes, so the result can be longer than count; it is
            // shorter when time runs out.
            got.insert(got.end(), buf, buf + n);
        }
    }
    return got;
}

std::vector<std::uint8_t> Pty::readUntilQuiet(std::chrono::milliseconds quiet,
                                              std::chrono::milliseconds within) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        pollfd pfd{master_, POLLIN, 0};
        // Quiet also counts before the first byte, so a line silent that long yields an empty
        // result. The overall limit is checked between waits, so the last wait can overrun it by
        // up to quiet.
        if (::poll(&pfd, 1, static_cast<int>(quiet.count())) <= 0) {
            break;
        }
        std::uint8_t buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

termios Pty::lineSettings() const {
    termios tio{};
    // EXPECT, because ASSERT works only in functions returning void.
    EXPECT_EQ(::tcgetattr(master_, &tio), 0) << std::strerror(errno);
    return tio;
}

EnvGuard::EnvGuard(const char* name, const std::optional<std::string>& value)
    : name_(name) {
    if (const char* old = std::getenv(name)) {
        // Copied, because a later setenv may invalidate getenv's pointer. For a variable that did
        // not exist saved_ stays unset, and the destructor removes it.
        saved_ = old;
    }
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

EnvGuard::~EnvGuard() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

} // namespace tq80::test
