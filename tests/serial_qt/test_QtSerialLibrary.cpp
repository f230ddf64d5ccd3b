#include "serial/posix/PosixSerialLibrary.h"
#include "serial/qt/QtSerialLibrary.h"

#include "serial/Global.h"
#include "testkit/Pty.h"
#include "testkit/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tq80 {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using test::EnvGuard;
using test::Pty;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Both real serial libraries, the window's on Qt and tq80ctl's own, keep the
// same contract: each test here runs on each.
template <class Library> std::unique_ptr<Library> fromEnvironment();
template <> std::unique_ptr<QtSerialLibrary> fromEnvironment<QtSerialLibrary>() {
    return std::make_unique<QtSerialLibrary>();
}
template <> std::unique_ptr<PosixSerialLibrary> fromEnvironment<PosixSerialLibrary>() {
    return std::make_unique<PosixSerialLibrary>(PortMap(PortMap::systemPorts));
}
using Libraries = ::testing::Types<QtSerialLibrary, PosixSerialLibrary>;

class LibraryNames {
public:
    template <class Library> static std::string GetName(int) {
        return std::is_same_v<Library, QtSerialLibrary> ? "Qt" : "Posix";
    }
};

// Two pseudo-terminals as ports 1 and 2.
template <class Library> class PtyPorts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(one.path().empty());
        ASSERT_FALSE(two.path().empty());
        env = std::make_unique<EnvGuard>(PortMap::kEnvironmentVariable,
                                         one.path() + ":" + two.path());
        lib = fromEnvironment<Library>();
    }

    // Reads until count bytes came or the time is up, with reads of the given size.
    Bytes readFromLibrary(int port, std::size_t count, int chunk,
                          std::chrono::milliseconds within) {
        Bytes got;
        const auto deadline = Clock::now() + within;
        Bytes buf(static_cast<std::size_t>(chunk));
        while (got.size() < count && Clock::now() < deadline) {
            const int n = lib->sio_read(port, buf.data(), chunk);
            EXPECT_LE(n, chunk);
            if (n > 0) {
                got.insert(got.end(), buf.begin(), buf.begin() + n);
            }
        }
        return got;
    }

    Pty one;
    Pty two;
    std::unique_ptr<EnvGuard> env;
    std::unique_ptr<Library> lib;
};
TYPED_TEST_SUITE(PtyPorts, Libraries, LibraryNames);

template <class Library> class SerialLibraryOpen : public ::testing::Test {};
TYPED_TEST_SUITE(SerialLibraryOpen, Libraries, LibraryNames);

const Bytes kFrame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};

TYPED_TEST(PtyPorts, OpensClosesAndLeavesAnOpenPortAsItIs) {
    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    EXPECT_TRUE(this->lib->isOpen(1));
    EXPECT_EQ(this->lib->lastErrorKind(1), PortError::None);
    EXPECT_FALSE(this->lib->isOpen(2));

    // A second open keeps the port open and working.
    EXPECT_EQ(this->lib->sio_open(1), 0);
    EXPECT_EQ(this->lib->sio_write(1, kFrame.data(), 8), 8);
    EXPECT_EQ(this->one.read(8, 1s), kFrame);

    EXPECT_EQ(this->lib->sio_close(1), 0);
    EXPECT_FALSE(this->lib->isOpen(1));
    EXPECT_EQ(this->lib->sio_close(1), 0);
    EXPECT_EQ(this->lib->sio_close(2), 0);

    std::uint8_t buf[16];
    EXPECT_LE(this->lib->sio_read(1, buf, 16), 0);
    EXPECT_LE(this->lib->sio_read(2, buf, 16), 0);
    EXPECT_LT(this->lib->sio_write(1, kFrame.data(), 8), 0);
    EXPECT_LE(this->lib->sio_getbaud(1), 0);

    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    EXPECT_EQ(this->lib->sio_write(1, kFrame.data(), 8), 8);
    EXPECT_EQ(this->one.read(8, 1s), kFrame);
}

TYPED_TEST(SerialLibraryOpen, APortMayBeALinkToTheDevice) {
    // As the simulator links its pseudo-terminal at a path of the user's choice.
    Pty pty;
    const testkit::TempDir folder;
    const std::string dir = folder.path();
    const std::string link = std::string(dir) + "/tq80-line";
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
    {
        EnvGuard env(PortMap::kEnvironmentVariable, link);
        auto owned = fromEnvironment<TypeParam>();
        TypeParam& lib = *owned;
        EXPECT_EQ(lib.ports().devicePath(1).value_or(""), link);
        ASSERT_EQ(lib.sio_open(1), 0) << lib.lastError(1);
        EXPECT_EQ(lib.sio_write(1, kFrame.data(), 8), 8);
        EXPECT_EQ(pty.read(8, 1s), kFrame);
    }
    ::unlink(link.c_str());
}

// A directory of the test's own, removed with everything in it.
class ScratchDir : public testkit::TempDir {
public:
    // path/dirs.../name, the directories made; each piece below 255 bytes.
    std::string make(const std::vector<std::string>& dirs, const std::string& name) const {
        std::string at = path();
        for (const std::string& d : dirs) {
            at += "/" + d;
            ::mkdir(at.c_str(), 0700);
        }
        return at + "/" + name;
    }
};

// QSerialPort's lock file is named LCK.. and the path with '/' made '_', so
// from 251 bytes on it cannot be made; and Qt takes a path as UTF-8 text. Such
// paths open the device they lead to.
TYPED_TEST(SerialLibraryOpen, LongAndNonUtf8PathsOpenTheDeviceTheyLeadTo) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    struct Case {
        const char* name;
        std::string path;
        std::string shown;
    };
    const std::string longPath = dir.make({std::string(200, 'd')}, std::string(60, 'n'));
    const std::string oddPath = dir.make({}, "line-\xff\xfe");
    const std::vector<Case> cases = {
        {"284 bytes", longPath, longPath},
        {"not UTF-8", oddPath, dir.path() + "/line-\\xff\\xfe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::symlink(pty.path().c_str(), c.path.c_str()), 0) << c.path;
        EnvGuard env(PortMap::kEnvironmentVariable, c.path);
        auto owned = fromEnvironment<TypeParam>();
        TypeParam& lib = *owned;
        EXPECT_EQ(lib.ports().devicePath(1).value_or(""), c.path);
        ASSERT_EQ(lib.sio_open(1), 0) << lib.lastError(1);
        EXPECT_EQ(lib.sio_write(1, kFrame.data(), 8), 8);
        EXPECT_EQ(pty.read(8, 1s), kFrame);
        EXPECT_EQ(lib.portDescription(1), c.shown.empty() ? c.path : c.shown);
        lib.sio_close(1);
    }
}

// When the device itself has such a name, the open fails for that reason, not
// for a program that would hold the port.
TEST(QtSerialLibraryOpen, APathThatCannotBeOpenedByItsNameSaysSo) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    struct Case {
        const char* name;
        std::string path;
        std::string says;
    };
    const std::string longPath = dir.make({std::string(200, 'd')}, std::string(60, 'n'));
    const std::vector<Case> cases = {
        {"long", longPath,
         "Cannot open " + longPath + ": the name is " + std::to_string(longPath.size()) +
             " bytes long, too long for the lock file that marks the port as in use"},
        {"not UTF-8", dir.make({}, "\x1b[2Jline-\xc3"),
         "Cannot open " + dir.path() +
             "/\\x1b[2Jline-\\xc3: its name is not valid UTF-8, which the serial port library "
             "cannot pass on. Open it through a symbolic link with a plain name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(c.path) << ""; }
        EnvGuard env(PortMap::kEnvironmentVariable, c.path);
        QtSerialLibrary lib;
        EXPECT_LT(lib.sio_open(1), 0);
        EXPECT_FALSE(lib.isOpen(1));
        EXPECT_EQ(lib.lastErrorKind(1), PortError::OpenFailed);
        EXPECT_EQ(lib.lastError(1).rfind(c.says, 0), 0u) << lib.lastError(1);
    }
}

TYPED_TEST(PtyPorts, NumbersWithoutADeviceDoNotOpen) {
    for (int port : {0, -1, 3, 100}) {
        SCOPED_TRACE(port);
        EXPECT_LT(this->lib->sio_open(port), 0);
        EXPECT_FALSE(this->lib->isOpen(port));
        EXPECT_EQ(this->lib->lastErrorKind(port), PortError::NoSuchPort);
        EXPECT_NE(this->lib->lastError(port).find("TQ80_PORTS"), std::string::npos)
            << this->lib->lastError(port);
        std::uint32_t timeout = 7;
        EXPECT_LT(this->lib->sio_GetWriteTimeouts(port, timeout), 0);
        EXPECT_EQ(timeout, 7u);
        this->lib->sio_close(port);
    }
}

// What each operation gives on a port that was open and is closed again, and
// the reason it leaves: arguments are judged before the port, and reads and
// bad buffers keep no reason.
TYPED_TEST(PtyPorts, EachOperationOnAClosedPortGivesItsResultAndReason) {
    using L = TypeParam;
    std::uint8_t buf[16] = {};
    struct Case {
        const char* call;
        std::function<long(L&)> run;
        long result;
        PortError kind;
        // Whose reason is asked: 3 has no device.
        int port = 1;
    };
    const std::vector<Case> cases = {
        {"ioctl", [](L& l) { return l.sio_ioctl(1, 12, 3); }, L::kErrNotOpen, PortError::NotOpen},
        {"ioctl, rate not offered", [](L& l) { return l.sio_ioctl(1, 20, 3); }, L::kErrBadArgument,
         PortError::BadArgument},
        {"flowctrl", [](L& l) { return l.sio_flowctrl(1, 0); }, L::kErrNotOpen, PortError::NotOpen},
        {"flowctrl, mode not offered", [](L& l) { return l.sio_flowctrl(1, 7); },
         L::kErrBadArgument, PortError::BadArgument},
        {"DTR", [](L& l) { return l.sio_DTR(1, 1); }, L::kErrNotOpen, PortError::NotOpen},
        {"RTS", [](L& l) { return l.sio_RTS(1, 0); }, L::kErrNotOpen, PortError::NotOpen},
        {"write", [&](L& l) { return l.sio_write(1, buf, 8); }, L::kErrNotOpen, PortError::NotOpen},
        {"write of nothing", [&](L& l) { return l.sio_write(1, buf, 0); }, L::kErrNotOpen,
         PortError::NotOpen},
        {"write without a buffer", [](L& l) { return l.sio_write(1, nullptr, 2); },
         L::kErrBadArgument, PortError::None},
        {"write of a negative length", [&](L& l) { return l.sio_write(1, buf, -1); },
         L::kErrBadArgument, PortError::None},
        {"read", [&](L& l) { return l.sio_read(1, buf, 16); }, L::kErrNotOpen, PortError::None},
        {"read of nothing", [&](L& l) { return l.sio_read(1, buf, 0); }, 0, PortError::None},
        {"read without a buffer", [](L& l) { return l.sio_read(1, nullptr, 4); },
         L::kErrBadArgument, PortError::None},
        {"getbaud", [](L& l) { return l.sio_getbaud(1); }, L::kErrNotOpen, PortError::None},
        {"close", [](L& l) { return l.sio_close(1); }, 0, PortError::None},
        {"close of a number without a device", [](L& l) { return l.sio_close(3); },
         L::kErrNoSuchPort, PortError::None, 3},
        {"DTR of a number without a device", [](L& l) { return l.sio_DTR(3, 1); }, L::kErrNotOpen,
         PortError::NotOpen, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        auto lib = fromEnvironment<L>();
        ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
        ASSERT_EQ(lib->sio_close(1), 0);
        EXPECT_EQ(c.run(*lib), c.result);
        EXPECT_EQ(lib->lastErrorKind(c.port), c.kind) << lib->lastError(c.port);
        if (c.kind == PortError::NotOpen) {
            EXPECT_EQ(lib->lastError(c.port), "Port " + std::to_string(c.port) + " is not open.");
        }
    }
}

TYPED_TEST(SerialLibraryOpen, AFailedOpenSaysWhy) {
    Pty held;
    ASSERT_FALSE(held.path().empty());
    // A file of its own, not /dev/null: tests running at the same time would meet on
    // QSerialPort's lock file for it.
    const testkit::TempDir folder;
    const std::string plainFile = folder.file("not-a-port");
    ASSERT_TRUE(std::ofstream(plainFile).good());
    EnvGuard env(PortMap::kEnvironmentVariable,
                 "/dev/tq80-no-such-device:" + std::string(plainFile) + ":" + held.path());
    auto firstOwned = fromEnvironment<TypeParam>();
    TypeParam& first = *firstOwned;
    ASSERT_EQ(first.sio_open(3), 0) << first.lastError(3);
    auto secondOwned = fromEnvironment<TypeParam>();
    TypeParam& second = *secondOwned;

    struct Case {
        int port;
        PortError kind;
        const char* says;
    };
    const std::vector<Case> cases = {
        {1, PortError::NotFound, "No such file or directory"},
        {2, PortError::NotSerial, "not a serial port"},
        {3, PortError::Busy, "in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_LT(second.sio_open(c.port), 0);
        // The window asks after the open has failed and the port was closed again.
        second.sio_close(c.port);
        EXPECT_FALSE(second.isOpen(c.port));
        EXPECT_EQ(second.lastErrorKind(c.port), c.kind) << second.lastError(c.port);
        const std::string why = second.lastError(c.port);
        EXPECT_NE(why.find(*second.ports().devicePath(c.port)), std::string::npos) << why;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    // Once the holder lets go, the port opens and the reason is gone.
    first.sio_close(3);
    EXPECT_EQ(second.sio_open(3), 0) << second.lastError(3);
    EXPECT_EQ(second.lastError(3), "");
}

// The window keeps a lock file for the port it has open; tq80ctl's library
// takes that as a program holding it, also where the exclusive open does not
// keep it out (root).
TEST(PosixSerialLibraryOpen, APortTheWindowHoldsIsInUse) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    EnvGuard env(PortMap::kEnvironmentVariable, pty.path());
    QtSerialLibrary window;
    ASSERT_EQ(window.sio_open(1), 0) << window.lastError(1);
    PosixSerialLibrary ctl{PortMap(PortMap::systemPorts)};
    EXPECT_LT(ctl.sio_open(1), 0);
    EXPECT_EQ(ctl.lastErrorKind(1), PortError::Busy);
    EXPECT_EQ(ctl.lastError(1),
              "Cannot open " + pty.path() + ": it is in use by another program (process " +
                  std::to_string(::getpid()) + "). Close that program and try again.");
    window.sio_close(1);
    EXPECT_EQ(ctl.sio_open(1), 0) << ctl.lastError(1);
}

// The window's lock file starts with the holder's pid; what else may be
// there is read as a stream reads a number, and nothing in the file's place
// holds the open up.
TEST(PosixSerialLibraryOpen, ALockFileNamesItsHolderByTheNumberItStartsWith) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    // A link of a path of its own, so that its lock file has a name no other
    // test run uses.
    const std::string link = testkit::privateTempPath("tq80-lock-device");
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
    std::string name = link;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string lock = "/tmp/LCK.." + name;
    const std::string me = std::to_string(::getpid());
    struct Case {
        std::string text;
        bool held;
    };
    const std::vector<Case> cases = {
        {me + "\ntq80\nhost\n", true},
        {" \t\n\v\f\r" + me, true},
        {"+" + me, true},
        {me + "abc", true},
        {"-" + me, false},
        {"0", false},
        {"x" + me, false},
        {"", false},
        {"99999999999999999999999", false},
    };
    EnvGuard env(PortMap::kEnvironmentVariable, link);
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        { std::ofstream(lock) << c.text; }
        PosixSerialLibrary ctl{PortMap(PortMap::systemPorts)};
        if (c.held) {
            EXPECT_LT(ctl.sio_open(1), 0);
            EXPECT_EQ(ctl.lastError(1), "Cannot open " + link +
                                            ": it is in use by another program (process " + me +
                                            "). Close that program and try again.");
        } else {
            EXPECT_EQ(ctl.sio_open(1), 0) << ctl.lastError(1);
        }
    }
    // A pipe nobody writes to in the file's place.
    ::unlink(lock.c_str());
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread opener([&] {
        PosixSerialLibrary ctl{PortMap(PortMap::systemPorts)};
        EXPECT_EQ(ctl.sio_open(1), 0) << ctl.lastError(1);
        done = true;
    });
    const auto start = Clock::now();
    while (!done && msSince(start) < 500) {
        std::this_thread::sleep_for(5ms);
    }
    const bool promptly = done;
    // Lets an open that waits on the pipe go, so that the test ends either way.
    const int unblock = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) {
        ::close(unblock);
    }
    opener.join();
    EXPECT_TRUE(promptly) << "the open waited on the pipe";
    ::unlink(lock.c_str());
}

// tq80ctl locks the device it has open; the window's library honours that
// lock also as root, whom the exclusive open does not keep out, and holds
// one of its own while it has the port.
TEST(QtSerialLibraryOpen, APortTq80ctlHoldsIsInUse) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    EnvGuard env(PortMap::kEnvironmentVariable, pty.path());
    PosixSerialLibrary ctl{PortMap(PortMap::systemPorts)};
    ASSERT_EQ(ctl.sio_open(1), 0) << ctl.lastError(1);
    QtSerialLibrary window;
    EXPECT_LT(window.sio_open(1), 0);
    EXPECT_FALSE(window.isOpen(1));
    EXPECT_EQ(window.lastErrorKind(1), PortError::Busy);
    EXPECT_EQ(window.lastError(1), "Cannot open " + pty.path() +
                                       ": it is in use by another program. Close that program "
                                       "and try again.");
    // tq80ctl's port is as it was: what the far end sends reaches it.
    pty.write({0x01, 0x02});
    std::uint8_t got[2] = {};
    const auto start = Clock::now();
    int n = 0;
    while (n < 2 && msSince(start) < 1000) {
        ctl.waitForInput(1, 100, 2 - n);
        const int r = ctl.sio_read(1, got + n, 2 - n);
        ASSERT_GE(r, 0);
        n += r;
    }
    EXPECT_EQ(n, 2);

    ctl.sio_close(1);
    ASSERT_EQ(window.sio_open(1), 0) << window.lastError(1);
    const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    window.sio_close(1);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// tq80ctl's library holds a wait for the rest of a reply until all of it is
// there, not only its first byte; and a smaller count afterwards wakes at once.
TEST(PosixSerialLibraryWait, AWaitForSeveralBytesEndsWhenTheLastOfThemCame) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    EnvGuard env(PortMap::kEnvironmentVariable, pty.path());
    PosixSerialLibrary lib{PortMap(PortMap::systemPorts)};
    ASSERT_EQ(lib.sio_open(1), 0) << lib.lastError(1);
    std::thread writer([&] {
        pty.write({0x01, 0x03});
        std::this_thread::sleep_for(60ms);
        pty.write({0x02, 0x00, 0xFD});
    });
    const auto start = Clock::now();
    EXPECT_EQ(lib.waitForInput(1, 2000, 5), SerialLibrary::kInputReady);
    const auto waited = msSince(start);
    writer.join();
    EXPECT_GE(waited, 55);
    EXPECT_LT(waited, 300);
    std::uint8_t buf[8] = {};
    EXPECT_EQ(lib.sio_read(1, buf, 8), 5);
    // Not long enough for a whole rest: the bytes that did come are read.
    pty.write({0x79});
    EXPECT_EQ(lib.waitForInput(1, 80, 2), SerialLibrary::kInputTimedOut);
    EXPECT_EQ(lib.sio_read(1, buf, 8), 1);
    pty.write({0xC5});
    EXPECT_EQ(lib.waitForInput(1, 2000, 1), SerialLibrary::kInputReady);
    EXPECT_EQ(lib.sio_read(1, buf, 8), 1);
    EXPECT_EQ(buf[0], 0xC5);
}

// A wait for the rest of a reply sleeps while the line brings it instead of
// waking at each byte, which a minimum count alone does not spare: the
// thread gives the processor up about once, not once a byte.
TEST(PosixSerialLibraryWait, TheRestOfAReplyIsSleptThroughNotWokenForAtEachByte) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    EnvGuard env(PortMap::kEnvironmentVariable, pty.path());
    PosixSerialLibrary lib{PortMap(PortMap::systemPorts)};
    ASSERT_EQ(lib.sio_open(1), 0) << lib.lastError(1);
    ASSERT_EQ(lib.sio_ioctl(1, 12, 3), 0) << lib.lastError(1); // 9600, 8N1: 1.04 ms a byte
    constexpr int kBytes = 20;
    const auto switches = [] {
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        return r.ru_nvcsw;
    };
    // Faster than the line would bring them, one write a byte.
    std::thread writer([&] {
        for (int i = 0; i < kBytes; ++i) {
            pty.write({static_cast<std::uint8_t>(i)});
            std::this_thread::sleep_for(400us);
        }
    });
    const long before = switches();
    EXPECT_EQ(lib.waitForInput(1, 2000, kBytes), SerialLibrary::kInputReady);
    const long slept = switches() - before;
    writer.join();
    EXPECT_LE(slept, 5);
    std::uint8_t buf[kBytes + 1] = {};
    EXPECT_EQ(lib.sio_read(1, buf, kBytes + 1), kBytes);
    EXPECT_EQ(buf[kBytes - 1], kBytes - 1);
}

// Each change of the line keeps what the ones before it set: the rate and
// stop bits survive a change of flow control and of the count a wait wakes
// at; and a count of none, set by another program, still reads as a line
// that is there.
TEST(PosixSerialLibraryLine, EachChangeKeepsTheOnesBeforeIt) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    EnvGuard env(PortMap::kEnvironmentVariable, pty.path());
    PosixSerialLibrary lib{PortMap(PortMap::systemPorts)};
    ASSERT_EQ(lib.sio_open(1), 0) << lib.lastError(1);
    ASSERT_EQ(lib.sio_ioctl(1, 13, 7), 0) << lib.lastError(1); // 19200, two stop bits
    ASSERT_EQ(lib.sio_flowctrl(1, 3), 0) << lib.lastError(1);
    EXPECT_EQ(lib.waitForInput(1, 20, 5), SerialLibrary::kInputTimedOut);
    termios line = pty.lineSettings();
    EXPECT_EQ(test::masterRate(pty.master()).value_or(-1), 19200);
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);
    EXPECT_NE(line.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(line.c_cc[VMIN], 5);
    ASSERT_EQ(lib.sio_flowctrl(1, 0), 0) << lib.lastError(1);
    EXPECT_EQ(lib.waitForInput(1, 20, 1), SerialLibrary::kInputTimedOut);
    line = pty.lineSettings();
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(test::masterRate(pty.master()).value_or(-1), 19200);

    line.c_cc[VMIN] = 0;
    ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &line), 0);
    std::uint8_t buf[4] = {};
    EXPECT_EQ(lib.sio_read(1, buf, 4), 0);
    EXPECT_TRUE(lib.isOpen(1));
    pty.write({0x2A});
    EXPECT_EQ(lib.waitForInput(1, 2000, 1), SerialLibrary::kInputReady);
    EXPECT_EQ(lib.sio_read(1, buf, 4), 1);
    EXPECT_EQ(buf[0], 0x2A);
    EXPECT_EQ(lib.lastErrorKind(1), PortError::None);
}

TYPED_TEST(SerialLibraryOpen, PermissionDeniedPointsToTheDialoutGroup) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens any device";
    }
    Pty pty;
    ASSERT_EQ(::chmod(pty.path().c_str(), 0), 0);
    EnvGuard env(PortMap::kEnvironmentVariable, pty.path());
    auto owned = fromEnvironment<TypeParam>();
    TypeParam& lib = *owned;
    EXPECT_LT(lib.sio_open(1), 0);
    EXPECT_EQ(lib.lastErrorKind(1), PortError::PermissionDenied);
    EXPECT_NE(lib.lastError(1).find("dialout"), std::string::npos) << lib.lastError(1);
}

speed_t standardSpeed(long rate) {
    switch (rate) {
    case 50:
        return B50;
    case 134:
        return B134;
    case 300:
        return B300;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 115200:
        return B115200;
    case 921600:
        return B921600;
    default:
        return 0;
    }
}

TYPED_TEST(PtyPorts, RateAndStopBitsReachTheLine) {
    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    ASSERT_EQ(this->lib->sio_open(2), 0) << this->lib->lastError(2);
    ASSERT_EQ(this->lib->sio_ioctl(2, 14, 3), 0) << this->lib->lastError(2);
    struct Case {
        int rateCode;
        int mode;
    };
    // Applied one after another on the same open port. Parity and data bits other
    // than 8 are accepted although a pseudo-terminal holds neither.
    const std::vector<Case> cases = {
        {13, 31}, // 19200, even parity, 8 data bits, two stop bits
        {12, 3},  // 9600 8N1
        {5, 7},   // 300, two stop bits
        {16, 11}, // 115200, odd parity
        {11, 3},  // 7200: no B-constant on Linux
        {19, 7},  // 921600
        {0, 3},   // 50
        {3, 26},  // 134, even parity, 7 data bits
        {12, 3},
    };
    for (const Case& c : cases) {
        const long rate = Global::CodeToBaud(c.rateCode);
        const bool twoStop = (c.mode & SerialLibrary::kStopBitsMask) != 0;
        SCOPED_TRACE(std::to_string(rate) + " bit/s, mode " + std::to_string(c.mode));
        ASSERT_EQ(this->lib->sio_ioctl(1, c.rateCode, c.mode), 0) << this->lib->lastError(1);
        EXPECT_EQ(this->lib->sio_getbaud(1), rate);
        const termios line = this->one.lineSettings();
        if (const speed_t speed = standardSpeed(rate)) {
            EXPECT_EQ(cfgetospeed(&line), speed);
        }
        EXPECT_EQ(test::masterRate(this->one.master()).value_or(-1), rate);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, twoStop);
    }
    EXPECT_EQ(test::masterRate(this->two.master()).value_or(-1), 38400) << "port 2 was not touched";
    EXPECT_EQ(this->lib->sio_getbaud(2), 38400);
}

TYPED_TEST(PtyPorts, LineSettingsOutsideThoseOfferedAreRefused) {
    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    ASSERT_EQ(this->lib->sio_ioctl(1, 13, 3), 0);
    struct Case {
        int rateCode;
        int mode;
    };
    const std::vector<Case> cases = {{-1, 3}, {20, 3}, {12, 16}, {12, 32}, {12, 40}, {12, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rateCode) + "/" + std::to_string(c.mode));
        EXPECT_EQ(this->lib->sio_ioctl(1, c.rateCode, c.mode), TypeParam::kErrBadArgument);
        EXPECT_EQ(this->lib->lastErrorKind(1), PortError::BadArgument);
        EXPECT_EQ(this->lib->sio_getbaud(1), 19200) << "the line is left as it was";
    }
    EXPECT_EQ(this->lib->sio_ioctl(2, 12, 3), TypeParam::kErrNotOpen);
}

TYPED_TEST(PtyPorts, ModemLinesAndFlowControlOnALineWithoutThem) {
    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    for (int state : {1, 0, 1}) {
        EXPECT_EQ(this->lib->sio_DTR(1, state), 0) << this->lib->lastError(1);
        EXPECT_EQ(this->lib->sio_RTS(1, state), 0) << this->lib->lastError(1);
    }
    struct Case {
        int mode;
        bool rtsCts;
        bool xonXoff;
    };
    const std::vector<Case> cases = {
        {3, true, false}, {12, false, true}, {15, true, true}, {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(this->lib->sio_flowctrl(1, c.mode), 0) << this->lib->lastError(1);
        const termios line = this->one.lineSettings();
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ((line.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.xonXoff);
    }
    for (int mode : {1, 2, 4, 5, 16, -1}) {
        EXPECT_EQ(this->lib->sio_flowctrl(1, mode), TypeParam::kErrBadArgument) << mode;
    }
    EXPECT_LT(this->lib->sio_DTR(2, 1), 0);
    EXPECT_LT(this->lib->sio_RTS(2, 1), 0);
    EXPECT_LT(this->lib->sio_flowctrl(2, 0), 0);
}

TYPED_TEST(PtyPorts, WriteTimeoutsAreKeptPerPort) {
    std::uint32_t t = 0;
    EXPECT_EQ(this->lib->sio_GetWriteTimeouts(1, t), 0);
    EXPECT_EQ(t, TypeParam::kDefaultWriteTimeoutMs);
    EXPECT_EQ(this->lib->sio_SetWriteTimeouts(1, 100), 0);
    EXPECT_EQ(this->lib->sio_GetWriteTimeouts(1, t), 0);
    EXPECT_EQ(t, 100u);
    EXPECT_EQ(this->lib->sio_GetWriteTimeouts(2, t), 0);
    EXPECT_EQ(t, TypeParam::kDefaultWriteTimeoutMs);
    ASSERT_EQ(this->lib->sio_open(1), 0);
    this->lib->sio_close(1);
    EXPECT_EQ(this->lib->sio_GetWriteTimeouts(1, t), 0);
    EXPECT_EQ(t, 100u);
}

TYPED_TEST(PtyPorts, AWriteWaitsAtMostItsTimeoutAndLeavesNoTornFrameBehind) {
    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    ASSERT_EQ(this->lib->sio_SetWriteTimeouts(1, 150), 0);
    // The far end reads nothing, so the pseudo-terminal's buffer fills.
    const Bytes big(1 << 20, 0x55);
    const auto start = Clock::now();
    const int written = this->lib->sio_write(1, big.data(), static_cast<int>(big.size()));
    const long long took = msSince(start);
    EXPECT_GE(took, 140);
    EXPECT_LE(took, 400);
    EXPECT_GE(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));

    // The rest was dropped: after the next frame nothing of the big one follows.
    EXPECT_EQ(this->lib->sio_write(1, kFrame.data(), 8), 8);
    const Bytes seen = this->one.readUntilQuiet(100ms, 2s);
    ASSERT_GE(seen.size(), 8u);
    EXPECT_EQ(Bytes(seen.end() - 8, seen.end()), kFrame);
    EXPECT_LE(seen.size() - 8, static_cast<std::size_t>(written));
}

TYPED_TEST(PtyPorts, WritesOnlyWhatItIsGiven) {
    ASSERT_EQ(this->lib->sio_open(2), 0);
    EXPECT_EQ(this->lib->sio_write(2, kFrame.data(), 0), 0);
    EXPECT_EQ(this->lib->sio_write(2, kFrame.data(), 3), 3);
    EXPECT_EQ(this->two.readUntilQuiet(50ms, 1s), Bytes(kFrame.begin(), kFrame.begin() + 3));
    EXPECT_LT(this->lib->sio_write(2, nullptr, 3), 0);
}

TYPED_TEST(PtyPorts, ReadsInPiecesWithoutLosingAByte) {
    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    Bytes sent(2000);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    this->one.write(sent);

    Bytes got;
    bool filledABuffer = false;
    bool eventsRan = false;
    const std::vector<int> sizes = {1024, 300, 7, 1, 64};
    std::size_t turn = 0;
    const auto deadline = Clock::now() + 1s;
    while (got.size() < sent.size() && Clock::now() < deadline) {
        const int size = sizes[turn++ % sizes.size()];
        if (got.size() >= 1331 && !eventsRan) {
            // The first bytes came without any event loop; now let Qt's own notifier
            // take the rest, as it does in the program.
            QCoreApplication::processEvents();
            eventsRan = true;
        }
        std::uint8_t buf[1024];
        const int n = this->lib->sio_read(1, buf, size);
        ASSERT_LE(n, size);
        if (n > 0) {
            filledABuffer = filledABuffer || (n == size && got.size() + n < sent.size());
            got.insert(got.end(), buf, buf + n);
        }
    }
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(eventsRan);
    EXPECT_TRUE(filledABuffer) << "no read was cut short by its buffer";
    std::uint8_t buf[16];
    EXPECT_EQ(this->lib->sio_read(1, buf, 16), 0);
    EXPECT_EQ(this->lib->sio_read(1, buf, 0), 0);
    EXPECT_LT(this->lib->sio_read(1, nullptr, 16), 0);
}

TYPED_TEST(PtyPorts, BytesThatCameBeforeTheDeviceVanishedCanStillBeRead) {
    this->one.holdSlave();
    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5};
    this->one.write(reply);
    const Bytes head = this->readFromLibrary(1, 2, 2, 1s);
    ASSERT_EQ(head, Bytes(reply.begin(), reply.begin() + 2));

    this->one.closeMaster();
    Bytes rest = this->readFromLibrary(1, reply.size() - 2, 3, 1s);
    EXPECT_EQ(rest, Bytes(reply.begin() + 2, reply.end()));
    std::uint8_t buf[16];
    EXPECT_LE(this->lib->sio_read(1, buf, 16), 0);
    EXPECT_FALSE(this->lib->isOpen(1));
    EXPECT_EQ(this->lib->lastErrorKind(1), PortError::Vanished);
    EXPECT_NE(this->lib->lastError(1).find(this->one.path()), std::string::npos)
        << this->lib->lastError(1);
    EXPECT_EQ(this->lib->sio_close(1), 0);
    EXPECT_EQ(this->lib->sio_close(1), 0);
}

TYPED_TEST(PtyPorts, AVanishedDeviceFailsWritesAtOnceAndClosesHarmlessly) {
    this->one.holdSlave();
    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    ASSERT_EQ(this->lib->sio_SetWriteTimeouts(1, 300), 0);
    this->one.closeMaster();

    const auto start = Clock::now();
    EXPECT_LT(this->lib->sio_write(1, kFrame.data(), 8), 0);
    EXPECT_LT(msSince(start), 300);
    EXPECT_FALSE(this->lib->isOpen(1));
    EXPECT_EQ(this->lib->lastErrorKind(1), PortError::Vanished) << this->lib->lastError(1);

    std::uint8_t buf[16];
    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(this->lib->sio_read(1, buf, 16), 0);
        EXPECT_LT(this->lib->sio_write(1, kFrame.data(), 8), 0);
    }
    EXPECT_LE(this->lib->sio_getbaud(1), 0);
    EXPECT_LT(this->lib->sio_ioctl(1, 12, 3), 0);
    EXPECT_EQ(this->lib->lastErrorKind(1), PortError::Vanished) << "the reason is kept";
    EXPECT_EQ(this->lib->sio_close(1), 0);
    EXPECT_EQ(this->lib->sio_close(1), 0);

    // The other port is not disturbed.
    ASSERT_EQ(this->lib->sio_open(2), 0);
    EXPECT_EQ(this->lib->sio_write(2, kFrame.data(), 8), 8);
    EXPECT_EQ(this->two.read(8, 1s), kFrame);
}

TYPED_TEST(PtyPorts, AWaitForInputBlocksOnTheDeviceUntilABytePassesOrTheTimeIsUp) {
    ASSERT_EQ(this->lib->sio_open(1), 0) << this->lib->lastError(1);
    auto start = Clock::now();
    EXPECT_EQ(this->lib->waitForInput(1, 60, 1), SerialLibrary::kInputTimedOut);
    EXPECT_GE(msSince(start), 59);
    EXPECT_LT(msSince(start), 200);

    // A byte that lands while the wait is under way ends it at once.
    std::thread writer([&] {
        std::this_thread::sleep_for(40ms);
        this->one.write({0x01});
    });
    start = Clock::now();
    EXPECT_EQ(this->lib->waitForInput(1, 2000, 1), SerialLibrary::kInputReady);
    const auto waited = msSince(start);
    writer.join();
    EXPECT_GE(waited, 39);
    EXPECT_LT(waited, 200);
    // It is still there to be read, and while it is, the wait ends at once.
    EXPECT_EQ(this->lib->waitForInput(1, 2000, 1), SerialLibrary::kInputReady);
    std::uint8_t b = 0;
    EXPECT_EQ(this->lib->sio_read(1, &b, 1), 1);
    EXPECT_EQ(b, 0x01);

    // A port that is not open (or has gone) does not hold its caller: the
    // read tells what is wrong.
    start = Clock::now();
    EXPECT_EQ(this->lib->waitForInput(2, 2000, 1), SerialLibrary::kInputReady);
    this->one.closeMaster();
    EXPECT_EQ(this->lib->waitForInput(1, 2000, 1), SerialLibrary::kInputReady);
    EXPECT_LT(msSince(start), 200);
    EXPECT_LT(this->lib->sio_read(1, &b, 1), 0);
}

} // namespace
} // namespace tq80
