#include "serial/qt/QtSerialLibrary.h"

#include "Pty.h"
#include "serial/Global.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <termios.h>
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

// Two pseudo-terminals as ports 1 and 2.
class PtyPorts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(one.path().empty());
        ASSERT_FALSE(two.path().empty());
        env = std::make_unique<EnvGuard>(PortMap::kEnvironmentVariable,
                                         one.path() + ":" + two.path());
        lib = std::make_unique<QtSerialLibrary>();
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
    std::unique_ptr<QtSerialLibrary> lib;
};

const Bytes kFrame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};

TEST_F(PtyPorts, OpensClosesAndLeavesAnOpenPortAsItIs) {
    ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
    EXPECT_TRUE(lib->isOpen(1));
    EXPECT_EQ(lib->lastErrorKind(1), PortError::None);
    EXPECT_FALSE(lib->isOpen(2));

    // A second open keeps the port open and working.
    EXPECT_EQ(lib->sio_open(1), 0);
    EXPECT_EQ(lib->sio_write(1, kFrame.data(), 8), 8);
    EXPECT_EQ(one.read(8, 1s), kFrame);

    EXPECT_EQ(lib->sio_close(1), 0);
    EXPECT_FALSE(lib->isOpen(1));
    EXPECT_EQ(lib->sio_close(1), 0);
    EXPECT_EQ(lib->sio_close(2), 0);

    std::uint8_t buf[16];
    EXPECT_LE(lib->sio_read(1, buf, 16), 0);
    EXPECT_LE(lib->sio_read(2, buf, 16), 0);
    EXPECT_LT(lib->sio_write(1, kFrame.data(), 8), 0);
    EXPECT_LE(lib->sio_getbaud(1), 0);

    ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
    EXPECT_EQ(lib->sio_write(1, kFrame.data(), 8), 8);
    EXPECT_EQ(one.read(8, 1s), kFrame);
}

TEST(QtSerialLibraryOpen, APortMayBeALinkToTheDevice) {
    // As the simulator links its pseudo-terminal at a path of the user's choice.
    Pty pty;
    char dir[] = "/tmp/tq80-link-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/tq80-line";
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
    {
        EnvGuard env(PortMap::kEnvironmentVariable, link);
        QtSerialLibrary lib;
        EXPECT_EQ(lib.ports().devicePath(1).value_or(""), link);
        ASSERT_EQ(lib.sio_open(1), 0) << lib.lastError(1);
        EXPECT_EQ(lib.sio_write(1, kFrame.data(), 8), 8);
        EXPECT_EQ(pty.read(8, 1s), kFrame);
    }
    ::unlink(link.c_str());
    ::rmdir(dir);
}

// A directory of the test's own, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/tq80-paths-XXXXXX";
        if (::mkdtemp(name) != nullptr) {
            path_ = name;
        }
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            std::filesystem::remove_all(path_);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // path/dirs.../name, the directories made; each piece below 255 bytes.
    std::string make(const std::vector<std::string>& dirs, const std::string& name) const {
        std::string at = path_;
        for (const std::string& d : dirs) {
            at += "/" + d;
            ::mkdir(at.c_str(), 0700);
        }
        return at + "/" + name;
    }

private:
    std::string path_;
};

// QSerialPort's lock file is named LCK.. and the path with '/' made '_', so
// from 251 bytes on it cannot be made; and Qt takes a path as UTF-8 text. Such
// paths open the device they lead to.
TEST(QtSerialLibraryOpen, LongAndNonUtf8PathsOpenTheDeviceTheyLeadTo) {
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
        QtSerialLibrary lib;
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

TEST_F(PtyPorts, NumbersWithoutADeviceDoNotOpen) {
    for (int port : {0, -1, 3, 100}) {
        SCOPED_TRACE(port);
        EXPECT_LT(lib->sio_open(port), 0);
        EXPECT_FALSE(lib->isOpen(port));
        EXPECT_EQ(lib->lastErrorKind(port), PortError::NoSuchPort);
        EXPECT_NE(lib->lastError(port).find("TQ80_PORTS"), std::string::npos)
            << lib->lastError(port);
        std::uint32_t timeout = 7;
        EXPECT_LT(lib->sio_GetWriteTimeouts(port, timeout), 0);
        EXPECT_EQ(timeout, 7u);
        lib->sio_close(port);
    }
}

TEST(QtSerialLibraryOpen, AFailedOpenSaysWhy) {
    Pty held;
    ASSERT_FALSE(held.path().empty());
    // A file of its own, not /dev/null: tests running at the same time would meet on
    // QSerialPort's lock file for it.
    char plainFile[] = "/tmp/tq80-not-a-port-XXXXXX";
    const int fd = ::mkstemp(plainFile);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EnvGuard env(PortMap::kEnvironmentVariable,
                 "/dev/tq80-no-such-device:" + std::string(plainFile) + ":" + held.path());
    QtSerialLibrary first;
    ASSERT_EQ(first.sio_open(3), 0) << first.lastError(3);
    QtSerialLibrary second;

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
    ::unlink(plainFile);
}

TEST(QtSerialLibraryOpen, PermissionDeniedPointsToTheDialoutGroup) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens any device";
    }
    Pty pty;
    ASSERT_EQ(::chmod(pty.path().c_str(), 0), 0);
    EnvGuard env(PortMap::kEnvironmentVariable, pty.path());
    QtSerialLibrary lib;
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

TEST_F(PtyPorts, RateAndStopBitsReachTheLine) {
    ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
    ASSERT_EQ(lib->sio_open(2), 0) << lib->lastError(2);
    ASSERT_EQ(lib->sio_ioctl(2, 14, 3), 0) << lib->lastError(2);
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
        ASSERT_EQ(lib->sio_ioctl(1, c.rateCode, c.mode), 0) << lib->lastError(1);
        EXPECT_EQ(lib->sio_getbaud(1), rate);
        const termios line = one.lineSettings();
        if (const speed_t speed = standardSpeed(rate)) {
            EXPECT_EQ(cfgetospeed(&line), speed);
        }
        EXPECT_EQ(test::masterRate(one.master()).value_or(-1), rate);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, twoStop);
    }
    EXPECT_EQ(test::masterRate(two.master()).value_or(-1), 38400) << "port 2 was not touched";
    EXPECT_EQ(lib->sio_getbaud(2), 38400);
}

TEST_F(PtyPorts, LineSettingsOutsideThoseOfferedAreRefused) {
    ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
    ASSERT_EQ(lib->sio_ioctl(1, 13, 3), 0);
    struct Case {
        int rateCode;
        int mode;
    };
    const std::vector<Case> cases = {{-1, 3}, {20, 3}, {12, 16}, {12, 32}, {12, 40}, {12, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rateCode) + "/" + std::to_string(c.mode));
        EXPECT_EQ(lib->sio_ioctl(1, c.rateCode, c.mode), QtSerialLibrary::kErrBadArgument);
        EXPECT_EQ(lib->lastErrorKind(1), PortError::BadArgument);
        EXPECT_EQ(lib->sio_getbaud(1), 19200) << "the line is left as it was";
    }
    EXPECT_EQ(lib->sio_ioctl(2, 12, 3), QtSerialLibrary::kErrNotOpen);
}

TEST_F(PtyPorts, ModemLinesAndFlowControlOnALineWithoutThem) {
    ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
    for (int state : {1, 0, 1}) {
        EXPECT_EQ(lib->sio_DTR(1, state), 0) << lib->lastError(1);
        EXPECT_EQ(lib->sio_RTS(1, state), 0) << lib->lastError(1);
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
        ASSERT_EQ(lib->sio_flowctrl(1, c.mode), 0) << lib->lastError(1);
        const termios line = one.lineSettings();
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ((line.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.xonXoff);
    }
    for (int mode : {1, 2, 4, 5, 16, -1}) {
        EXPECT_EQ(lib->sio_flowctrl(1, mode), QtSerialLibrary::kErrBadArgument) << mode;
    }
    EXPECT_LT(lib->sio_DTR(2, 1), 0);
    EXPECT_LT(lib->sio_RTS(2, 1), 0);
    EXPECT_LT(lib->sio_flowctrl(2, 0), 0);
}

TEST_F(PtyPorts, WriteTimeoutsAreKeptPerPort) {
    std::uint32_t t = 0;
    EXPECT_EQ(lib->sio_GetWriteTimeouts(1, t), 0);
    EXPECT_EQ(t, QtSerialLibrary::kDefaultWriteTimeoutMs);
    EXPECT_EQ(lib->sio_SetWriteTimeouts(1, 100), 0);
    EXPECT_EQ(lib->sio_GetWriteTimeouts(1, t), 0);
    EXPECT_EQ(t, 100u);
    EXPECT_EQ(lib->sio_GetWriteTimeouts(2, t), 0);
    EXPECT_EQ(t, QtSerialLibrary::kDefaultWriteTimeoutMs);
    ASSERT_EQ(lib->sio_open(1), 0);
    lib->sio_close(1);
    EXPECT_EQ(lib->sio_GetWriteTimeouts(1, t), 0);
    EXPECT_EQ(t, 100u);
}

TEST_F(PtyPorts, AWriteWaitsAtMostItsTimeoutAndLeavesNoTornFrameBehind) {
    ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
    ASSERT_EQ(lib->sio_SetWriteTimeouts(1, 150), 0);
    // The far end reads nothing, so the pseudo-terminal's buffer fills.
    const Bytes big(1 << 20, 0x55);
    const auto start = Clock::now();
    const int written = lib->sio_write(1, big.data(), static_cast<int>(big.size()));
    const long long took = msSince(start);
    EXPECT_GE(took, 140);
    EXPECT_LE(took, 400);
    EXPECT_GE(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));

    // The rest was dropped: after the next frame nothing of the big one follows.
    EXPECT_EQ(lib->sio_write(1, kFrame.data(), 8), 8);
    const Bytes seen = one.readUntilQuiet(100ms, 2s);
    ASSERT_GE(seen.size(), 8u);
    EXPECT_EQ(Bytes(seen.end() - 8, seen.end()), kFrame);
    EXPECT_LE(seen.size() - 8, static_cast<std::size_t>(written));
}

TEST_F(PtyPorts, WritesOnlyWhatItIsGiven) {
    ASSERT_EQ(lib->sio_open(2), 0);
    EXPECT_EQ(lib->sio_write(2, kFrame.data(), 0), 0);
    EXPECT_EQ(lib->sio_write(2, kFrame.data(), 3), 3);
    EXPECT_EQ(two.readUntilQuiet(50ms, 1s), Bytes(kFrame.begin(), kFrame.begin() + 3));
    EXPECT_LT(lib->sio_write(2, nullptr, 3), 0);
}

TEST_F(PtyPorts, ReadsInPiecesWithoutLosingAByte) {
    ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
    Bytes sent(2000);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    one.write(sent);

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
        const int n = lib->sio_read(1, buf, size);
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
    EXPECT_EQ(lib->sio_read(1, buf, 16), 0);
    EXPECT_EQ(lib->sio_read(1, buf, 0), 0);
    EXPECT_LT(lib->sio_read(1, nullptr, 16), 0);
}

TEST_F(PtyPorts, BytesThatCameBeforeTheDeviceVanishedCanStillBeRead) {
    one.holdSlave();
    ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5};
    one.write(reply);
    const Bytes head = readFromLibrary(1, 2, 2, 1s);
    ASSERT_EQ(head, Bytes(reply.begin(), reply.begin() + 2));

    one.closeMaster();
    Bytes rest = readFromLibrary(1, reply.size() - 2, 3, 1s);
    EXPECT_EQ(rest, Bytes(reply.begin() + 2, reply.end()));
    std::uint8_t buf[16];
    EXPECT_LE(lib->sio_read(1, buf, 16), 0);
    EXPECT_FALSE(lib->isOpen(1));
    EXPECT_EQ(lib->lastErrorKind(1), PortError::Vanished);
    EXPECT_NE(lib->lastError(1).find(one.path()), std::string::npos) << lib->lastError(1);
    EXPECT_EQ(lib->sio_close(1), 0);
    EXPECT_EQ(lib->sio_close(1), 0);
}

TEST_F(PtyPorts, AVanishedDeviceFailsWritesAtOnceAndClosesHarmlessly) {
    one.holdSlave();
    ASSERT_EQ(lib->sio_open(1), 0) << lib->lastError(1);
    ASSERT_EQ(lib->sio_SetWriteTimeouts(1, 300), 0);
    one.closeMaster();

    const auto start = Clock::now();
    EXPECT_LT(lib->sio_write(1, kFrame.data(), 8), 0);
    EXPECT_LT(msSince(start), 300);
    EXPECT_FALSE(lib->isOpen(1));
    EXPECT_EQ(lib->lastErrorKind(1), PortError::Vanished) << lib->lastError(1);

    std::uint8_t buf[16];
    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(lib->sio_read(1, buf, 16), 0);
        EXPECT_LT(lib->sio_write(1, kFrame.data(), 8), 0);
    }
    EXPECT_LE(lib->sio_getbaud(1), 0);
    EXPECT_LT(lib->sio_ioctl(1, 12, 3), 0);
    EXPECT_EQ(lib->lastErrorKind(1), PortError::Vanished) << "the reason is kept";
    EXPECT_EQ(lib->sio_close(1), 0);
    EXPECT_EQ(lib->sio_close(1), 0);

    // The other port is not disturbed.
    ASSERT_EQ(lib->sio_open(2), 0);
    EXPECT_EQ(lib->sio_write(2, kFrame.data(), 8), 8);
    EXPECT_EQ(two.read(8, 1s), kFrame);
}

} // namespace
} // namespace tq80
