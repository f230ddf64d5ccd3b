// The real tq80ctl reading a profile from a pipe that stalls, and from
// /dev/zero: what a signal or an endless file does to apply.

#include "testkit/Process.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tq80::ctl::test {
namespace {

using namespace std::chrono_literals;
using namespace testkit;

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// tq80ctl apply with its profile from the path, or on standard input.
std::vector<std::string> applyFrom(const std::string& path, bool standardInput) {
    if (standardInput) {
        return {"-c", "exec \"$0\" --port 1 apply - < \"$1\"", TQ80CTL_PATH, path};
    }
    return {"-c", "exec \"$0\" --port 1 apply \"$1\"", TQ80CTL_PATH, path};
}

// A pipe that has given half a profile and then stalls, as a writer that
// hangs does: Ctrl-C or SIGTERM ends the reading, with the exit code a shell
// expects of that signal.
TEST(Tq80ctlProfileInput, ASignalEndsAReadThatWaitsOnAPipe) {
    for (const bool standardInput : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::to_string(standardInput) + " " + std::to_string(signal));
            const TempDir folder;
            const std::string fifo = folder.file("profile");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            // Held open for writing to the end: the reader never sees the end.
            const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(writer, 0);
            const std::string half = R"({"station": )";
            ASSERT_EQ(write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
            Process p("/bin/sh", applyFrom(fifo, standardInput));
            ASSERT_TRUE(p.started());
            // Once the pipe is empty, tq80ctl has read what there was and
            // waits for more.
            int pending = static_cast<int>(half.size());
            for (int i = 0; i < 400 && pending > 0; ++i) {
                std::this_thread::sleep_for(5ms);
                ASSERT_EQ(ioctl(writer, FIONREAD, &pending), 0);
            }
            ASSERT_EQ(pending, 0);
            kill(p.pid(), signal);
            const auto code = p.waitExit(3000);
            close(writer);
            ASSERT_TRUE(code.has_value()) << "still reading after the signal";
            EXPECT_EQ(*code, 128 + signal);
            const std::string err = p.stderrRest();
            EXPECT_TRUE(contains(err, ": interrupted before it was read whole; nothing was sent\n"))
                << err;
        }
    }
}

// /dev/zero never ends: refused once a profile's most has passed, at once.
TEST(Tq80ctlProfileInput, AnEndlessFileIsRefusedAtOnce) {
    for (const bool standardInput : {false, true}) {
        SCOPED_TRACE(standardInput);
        const Finished f = runProgram("/bin/sh", applyFrom("/dev/zero", standardInput), 5000ms);
        EXPECT_EQ(f.code, 2) << f.err;
        EXPECT_TRUE(contains(f.err, ": larger than 1 MiB, which no profile comes near")) << f.err;
        EXPECT_LT(f.ms, 2000);
    }
}

} // namespace
} // namespace tq80::ctl::test
