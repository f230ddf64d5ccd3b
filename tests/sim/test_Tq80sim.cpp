// tq80sim as a process, over real pseudo-terminals. Each test is bounded to
// well under two seconds of real time.

#include "SimTestSupport.h"
#include "device/Registers.h"
#include "modbus/Codec.h"
#include "modbus/Mbap.h"
#include "sim/FaultPlan.h"
#include "sim/LineSettings.h"
#include "sim/SimOptions.h"
#include "testkit/SimProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tq80::sim {
namespace {

using test::bytes;
using test::framed;
using Clock = std::chrono::steady_clock;

// The request reads one register at 0x0028 from station 1 with function 3, and its last two bytes
// are the CRC. The text serves both as input to bytes() and as a pattern for the log, so its
// spelling of upper-case pairs with single spaces must stay as it is.
const std::string kReadChannel1 = "01 03 00 28 00 01 04 02";
// Temperatures travel in tenths of a degree: 25.3 is 253, or 00 FD. This string is compared
// directly with what hex() returns, so it must keep the exact format of GetHEXString.
const std::string kChannel1At253 = "01 03 02 00 FD 79 C5";

// Gives fractions of a millisecond from the monotonic clock, so a change of the system time cannot
// upset the timing checks.
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The whole wait goes into the nanosecond field, which must stay below one second. A value of 1000
// or more makes nanosleep fail at once, without any pause.
void pause(int ms) {
    const timespec t{0, ms * 1'000'000L};
    nanosleep(&t, nullptr);
}

// Reads what arrives on fd within timeoutMs, stopping early at `want` bytes.
ByteArray readFor(int fd, int timeoutMs, std::size_t want = SIZE_MAX) {
    // Collects bytes until one of three things happens: `want` bytes are there, the time is up, or
    // the descriptor reports its end or an error. Whatever arrived is returned, so a caller tells
    // a time-out only by the size of the result.
    ByteArray got;
    const auto start = Clock::now();
    while (got.size() < want) {
        // The remaining time is worked out afresh on each pass, so bytes that trickle in cannot
        // stretch the total beyond timeoutMs. With a timeoutMs of 0 the loop ends before the first
        // poll and nothing is read.
        const int left = timeoutMs - static_cast<int>(msSince(start));
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // A poll that timed out or was interrupted by a signal goes back to the time check above,
        // which decides whether to go on.
        if (poll(&p, 1, left) <= 0) {
            continue;
        }
        std::uint8_t buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        // The descriptor may be non-blocking, so EAGAIN and EINTR only mean trying again. End of
        // file and other errors, such as those after the far end has closed, stop the reading with
        // what has come so far.
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
            continue;
        }
        // A read takes up to 256 bytes whatever is still wanted, so the result can be longer than
        // `want`. Callers that subtract its size from an expected length must allow for that.
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

using testkit::Process;
using testkit::TempDir;

// One running simulator, reached through its link; its standard error is the
// test's to read.
class Sim : public testkit::SimProcess {
public:
    // The link goes in a folder of its own, so simulators of different tests do not meet at one
    // path. Standard error is piped because some tests check the closing report there.
    explicit Sim(const std::vector<std::string>& args)
        : SimProcess(TQ80SIM_PATH, args, Link::InOwnFolder, testkit::ErrorOutput::Pipe,
                     std::chrono::milliseconds(2000)) {}
    // The pseudo-terminal's far end, which a serial program opens.
    const std::string& slavePath() const { return path(); }
};

// The master's end of the line, as a serial program would open it.
class Port {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK lets readFor govern the waiting through poll. A failed open is only an EXPECT,
    // because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit Port(const std::string& path, speed_t speed = B9600, bool twoStopBits = false) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << path;
        setLine(speed, twoStopBits);
    }
    // Opened as it is, with whatever line settings it has.
    struct AsItIs {};
    // The tag type selects this overload, which leaves out setLine. It shows which line settings a
    // program finds when it sets none itself.
    Port(const std::string& path, AsItIs) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << path;
    }
    // The descriptor is -1 or less when the open failed, and then there is nothing to close.
    ~Port() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A copy would hold the same descriptor and close it a second time, perhaps after the number
    // had been given to another file.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Can be called again on an open port, which is how tests change the bit rate midway. A failed
    // ASSERT in here returns from setLine alone; the test that called it carries on.
    void setLine(speed_t speed, bool twoStopBits = false) {
        termios t{};
        ASSERT_EQ(tcgetattr(fd_, &t), 0);
        // Raw mode switches off echo, line buffering and the translation of control characters,
        // which would otherwise alter or hold back binary frames.
        cfmakeraw(&t);
        cfsetspeed(&t, speed);
        // CLOCAL ignores the modem control lines and CREAD enables the receiver. CSTOPB is then
        // set or cleared explicitly, so nothing is left over from an earlier user of the terminal.
        t.c_cflag |= CLOCAL | CREAD;
        if (twoStopBits) {
            t.c_cflag |= CSTOPB;
        } else {
            t.c_cflag &= ~CSTOPB;
        }
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
    }

    void send(const ByteArray& frame) {
        // Unread input is thrown away first, so that a late or surplus byte from an earlier
        // exchange is not taken for the start of this reply. Anything that must be checked has to
        // be received before the next send.
        tcflush(fd_, TCIFLUSH);
        // The descriptor is non-blocking, so a write could take only part of the frame. The check
        // makes that a failure instead of a puzzling silence.
        ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

    // Sends a request and gives the reply of the expected length (or what
    // came), then makes sure that nothing follows it.
    ByteArray exchange(const ByteArray& request, std::size_t replyLength, int timeoutMs = 1000) {
        send(request);
        ByteArray reply = readFor(fd_, timeoutMs, replyLength);
        // Listens for another 30 ms once the reply is in. Each exchange therefore takes that much
        // longer than the reply itself, which timing checks around it must take into account.
        const ByteArray extra = readFor(fd_, 30);
        EXPECT_TRUE(extra.empty()) << "after the reply: " << GetHEXString(extra);
        return reply;
    }

    ByteArray receive(int timeoutMs, std::size_t want = SIZE_MAX) {
        return readFor(fd_, timeoutMs, want);
    }

private:
    int fd_ = -1;
};

std::string hex(const ByteArray& b) {
    return GetHEXString(b);
}

TEST(Tq80Sim, PrintsTheSlavePathAndLinksIt) {
    Sim sim({});
    // rfind with position 0 can match only at the beginning, so this tests that the path starts
    // with the prefix.
    ASSERT_EQ(sim.slavePath().rfind("/dev/pts/", 0), 0u) << sim.slavePath();
    // readlink writes no terminating zero and cuts a longer target short, so the string below is
    // built from the returned length.
    char target[256] = {};
    const ssize_t n = readlink(sim.link().c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), sim.slavePath());
}

TEST(Tq80Sim, AnswersChannelOneAfterTurnaroundAtTheBitRate) {
    Sim sim({"--temp", "1=25.3"});
    Port port(sim.link());
    const auto start = Clock::now();
    const ByteArray reply = port.exchange(bytes(kReadChannel1), 7);
    // Without the 30 ms in which exchange listens for surplus bytes, this is close to the time the
    // reply took.
    const double elapsed = msSince(start) - 30; // exchange waited 30 ms for more
    EXPECT_EQ(hex(reply), kChannel1At253);
    // 2 ms turnaround and 7 characters of 10 bits at 9600 bit/s: 9.3 ms.
    EXPECT_GE(msSince(start), kTurnaroundMs + 7 * 10000.0 / 9600);
    // The upper limit is generous, so a busy machine does not fail the test while a reply that
    // hangs does.
    EXPECT_LT(elapsed, 500.0);
}

TEST(Tq80Sim, PacesByTheBitsOfItsLineSettings) {
    // 1200 bit/s, even parity, two stop bits: 12 bits, 10 ms a character.
    Sim sim({"--baud", "1200", "--parity", "even", "--stop", "2", "--temp", "1=25.3"});
    // The port takes the same rate and stop bits as the simulator's options; at another rate the
    // simulator stays silent.
    Port port(sim.link(), B1200, true);
    const auto start = Clock::now();
    port.send(bytes(kReadChannel1));
    // Asking for one byte returns as soon as anything is there, which gives the arrival time of
    // the first character apart from that of the whole reply.
    ByteArray reply = port.receive(1000, 1);
    const double firstMs = msSince(start);
    ASSERT_FALSE(reply.empty());
    // The first read may already have brought more than one byte. Limiting its size to 7 keeps the
    // unsigned subtraction from wrapping round to a huge count.
    const ByteArray rest = port.receive(1000, 7 - std::min<std::size_t>(reply.size(), 7));
    const double allMs = msSince(start);
    reply.insert(reply.end(), rest.begin(), rest.end());
    EXPECT_EQ(hex(reply), kChannel1At253);
    // The 2 ms turnaround and one character of 10 ms give at least 12 ms for the first byte; with
    // all seven characters it is at least 72 ms. Only lower limits are checked, since a loaded
    // machine can add any delay.
    EXPECT_GE(firstMs, kTurnaroundMs + 10.0);
    EXPECT_GE(allMs, kTurnaroundMs + 70.0);
}

TEST(Tq80Sim, AnswersOnlyOnceTheRequestHasCrossedTheLine) {
    // At 1200 bit/s a character takes 8.3 ms: the 8 of the request, the
    // turnaround, then the first character of the reply.
    Sim sim({"--baud", "1200", "--temp", "1=25.3"});
    Port port(sim.link(), B1200);
    // One start bit, eight data bits and one stop bit make 10 bits, so 10000 / 1200 is 8.33 ms a
    // character.
    const double charMs = 10000.0 / 1200;
    const auto start = Clock::now();
    port.send(bytes(kReadChannel1));
    ByteArray reply = port.receive(1000, 1);
    const double firstMs = msSince(start);
    ASSERT_FALSE(reply.empty());
    const ByteArray rest = port.receive(1000, 6);
    const double allMs = msSince(start);
    reply.insert(reply.end(), rest.begin(), rest.end());
    EXPECT_EQ(hex(reply), kChannel1At253);
    // The request takes 66.7 ms, then come 2 ms of turnaround and 8.3 ms for one character: 77 ms
    // in all. A simulator that answered as soon as the bytes were written would be far below that.
    EXPECT_GE(firstMs, 8 * charMs + kTurnaroundMs + charMs);
    // With all seven reply characters the sum is 66.7 + 2 + 58.3, or 127 ms.
    EXPECT_GE(allMs, 8 * charMs + kTurnaroundMs + 7 * charMs);
    // The extra 150 ms leaves room for scheduling while still catching a simulator that counts the
    // request's time several times over.
    EXPECT_LT(firstMs, 8 * charMs + kTurnaroundMs + charMs + 150);
}

TEST(Tq80Sim, SilentAtAnotherBitRateAndAnswersAtItsOwn) {
    Sim sim({"--temp", "1=25.3"});
    Port port(sim.link(), B19200);
    port.send(bytes(kReadChannel1));
    // No length is given, so this listens for the whole 300 ms, many times what a reply at either
    // rate would take.
    EXPECT_EQ(hex(port.receive(300)), "");
    // The same open port changes its rate. The simulator must notice that on a running line,
    // without a reopening.
    port.setLine(B9600);
    EXPECT_EQ(hex(port.exchange(bytes(kReadChannel1), 7)), kChannel1At253);
}

TEST(Tq80Sim, SendsNoiseAtAnotherBitRateWhenAsked) {
    Sim sim({"--temp", "1=25.3", "--noise-at-wrong-rate"});
    Port port(sim.link(), B4800);
    port.send(bytes(kReadChannel1));
    // Waits up to 500 ms for the noise to begin; the read below then gathers whatever follows
    // within 100 ms, since the number of bytes is not known beforehand.
    const ByteArray first = port.receive(500, 1);
    ASSERT_FALSE(first.empty()) << "no noise";
    ByteArray noise = first;
    const ByteArray more = port.receive(100);
    noise.insert(noise.end(), more.begin(), more.end());
    EXPECT_GE(noise.size(), 3u);
    EXPECT_LE(noise.size(), 6u);
    // Noise with a valid CRC could be taken for a reply, so the check must fail over all of the
    // received bytes.
    EXPECT_FALSE(CheckCRC(noise, static_cast<std::int16_t>(noise.size()))) << hex(noise);
    port.setLine(B9600);
    EXPECT_EQ(hex(port.exchange(bytes(kReadChannel1), 7)), kChannel1At253);
}

TEST(Tq80Sim, NeverAnswersABadCrcAndFindsItsWayBackAfterGarbage) {
    Sim sim({"--temp", "1=25.3"});
    Port port(sim.link());

    // The correct request ends in 04 02; the last byte here differs by one bit, and everything
    // else in the frame is valid.
    port.send(bytes("01 03 00 28 00 01 04 03"));
    EXPECT_EQ(hex(port.receive(200)), "");

    // The fixed seed produces the same garbage in each run, so a failure can be repeated. Its 300
    // bytes are more than the 256 that a Modbus RTU frame may have.
    std::mt19937 rng(7);
    ByteArray garbage(300);
    for (auto& b : garbage) {
        b = static_cast<std::uint8_t>(rng());
    }
    port.send(garbage);
    // A silence on the line is what separates RTU frames. Without it the request would be part of
    // the garbage before it.
    pause(20);
    EXPECT_EQ(hex(port.exchange(bytes(kReadChannel1), 7)), kChannel1At253);

    // Garbage and a request in one write: answered once the line is quiet.
    ByteArray glued = bytes("FF 00 12 01 03");
    const ByteArray request = bytes(kReadChannel1);
    // The bytes in front end in 01 03, which is also how the real request begins. A search that
    // settled on the first matching start would take the wrong place, so the right one has to be
    // found with the CRC.
    glued.insert(glued.end(), request.begin(), request.end());
    EXPECT_EQ(hex(port.exchange(glued, 7)), kChannel1At253);

    // A frame cut short, then the whole one after a pause.
    port.send(bytes("01 03 00"));
    // The silence ends the fragment, so its three bytes are not joined to the request that
    // follows.
    pause(20);
    EXPECT_EQ(hex(port.exchange(bytes(kReadChannel1), 7)), kChannel1At253);
}

TEST(Tq80Sim, SurvivesTheMasterClosingAndReopening) {
    // 1.0 degrees reads 00 0A: a line in cooked mode would hold it back or
    // translate it.
    Sim sim({"--temp", "1=1.0"});
    // The value 0A is also the newline character, which is what makes this temperature sensitive
    // to terminal modes.
    const std::string reply = hex(framed("01 03 02 00 0A"));
    for (int round = 0; round < 4; ++round) {
        // Adds the round number to a failure message, which tells the two ways of opening apart.
        SCOPED_TRACE(round);
        // The simulator made the line raw; that lasts while ports come and go.
        std::optional<Port> port;
        // Even rounds open the link and leave the settings alone; odd rounds open the terminal's
        // own path and set the line. The port is destroyed at the end of each round, so every
        // round begins with a fresh open.
        if (round % 2 == 0) {
            port.emplace(sim.link(), Port::AsItIs{});
        } else {
            port.emplace(sim.slavePath());
        }
        EXPECT_EQ(hex(port->exchange(bytes(kReadChannel1), 7)), reply);
        // The fragment must not spoil the next round's request, which comes from a newly opened
        // port.
        port->send(bytes("01 03 00")); // left half-sent as the port closes
    }
    // A request whose reply nobody reads, then a new reader.
    {
        Port port(sim.link());
        port.send(bytes(kReadChannel1));
    }
    // Gives the simulator time to answer while no one has the line open, so that the unread reply
    // is dealt with before the new reader comes.
    pause(30);
    Port port(sim.link());
    EXPECT_EQ(hex(port.exchange(bytes(kReadChannel1), 7)), reply);
    // A wait of 0 ms with no exit status means that the process is still running after all the
    // closing and reopening.
    EXPECT_FALSE(sim.process().waitExit(0).has_value());
}

TEST(Tq80Sim, TakesItsStateFromTheCommandLine) {
    // Several options act on one channel: 20 with an offset of -1.5 must read 18.5. Options for
    // different channels are mixed to show that none of them overwrites another.
    Sim sim({"--station", "7", "--baud", "19200", "--stop", "2", "--temp", "2=20", "--offset",
             "2=-1.5", "--sensor-error", "3", "--module-temp", "31.5", "--temp", "4=-0.5"});
    Port port(sim.link(), B19200, true);
    // The four values are 00D2 for channel 1's default of 21.0, 00B9 for 18.5 on channel 2, F800
    // (-2048) for the sensor error on channel 3, and FFFB (-5) for -0.5 on channel 4. Negative
    // numbers are in two's complement.
    EXPECT_EQ(hex(port.exchange(framed("07 03 00 28 00 04"), 13)),
              hex(framed("07 03 08 00 D2 00 B9 F8 00 FF FB")));
    // The module temperature of 31.5 is 315 tenths, or 013B.
    EXPECT_EQ(hex(port.exchange(framed("07 03 00 20 00 01"), 7)), hex(framed("07 03 02 01 3B")));
    // Station 0 is the broadcast address, yet this device answers with its own number. The
    // registers from 0x001E hold the station, 7, and the code of the bit rate, where 6 stands for
    // 19200.
    EXPECT_EQ(hex(port.exchange(framed("00 03 00 1E 00 02"), 9)),
              hex(framed("07 03 04 00 07 00 06")));
    // Station 1 is the default that --station 7 replaced, so nothing may answer there any more.
    port.send(framed("01 03 00 28 00 01"));
    EXPECT_EQ(hex(port.receive(200)), "");
}

// Several devices on the one line: each answers its own station with its
// own state, and a broadcast makes them all answer at once.
TEST(Tq80Sim, ServesSeveralStationsOnOneLine) {
    // A temperature without a station applies to all devices: 20.5 is 205, or 00CD. The form 5:1
    // overrides it for station 5 alone, where 30.1 gives 012D.
    Sim sim({"--stations", "2,5-6", "--temp", "1=20.5", "--temp", "5:1=30.1", "--seed", "3"});
    Port port(sim.link());
    EXPECT_EQ(hex(port.exchange(framed("02 03 00 28 00 01"), 7)), hex(framed("02 03 02 00 CD")));
    EXPECT_EQ(hex(port.exchange(framed("05 03 00 28 00 01"), 7)), hex(framed("05 03 02 01 2D")));
    EXPECT_EQ(hex(port.exchange(framed("06 03 00 28 00 01"), 7)), hex(framed("06 03 02 00 CD")));
    // Station 1 and 3 have no device.
    for (const char* absent : {"01 03 00 28 00 01", "03 03 00 28 00 01"}) {
        // A fresh request for each absent station; send discards leftovers, and the message names
        // the request that was wrongly answered.
        port.send(framed(absent));
        EXPECT_EQ(hex(port.receive(100)), "") << absent;
    }
    // A write reaches only its station.
    EXPECT_EQ(hex(port.exchange(framed("05 06 01 F4 00 0A"), 8)), hex(framed("05 06 01 F4 00 0A")));
    // Station 5 returns the written 000A, while station 6 still has 0000 in the same register. The
    // devices must therefore keep separate register sets.
    EXPECT_EQ(hex(port.exchange(framed("05 03 01 F4 00 01"), 7)), hex(framed("05 03 02 00 0A")));
    EXPECT_EQ(hex(port.exchange(framed("06 03 01 F4 00 01"), 7)), hex(framed("06 03 02 00 00")));
    // Each device has an identifier of its own.
    const ByteArray id2 = port.exchange(framed("02 03 00 21 00 01"), 7);
    const ByteArray id5 = port.exchange(framed("05 03 00 21 00 01"), 7);
    // The sizes are asserted before the replies are sliced, since taking bytes 3 and 4 of a
    // shorter array would run past its end.
    ASSERT_EQ(id2.size(), 7u);
    ASSERT_EQ(id5.size(), 7u);
    // Only the two data bytes are compared. The complete frames would differ anyway, through the
    // station number and the CRC.
    EXPECT_NE(hex(ByteArray(id2.begin() + 3, id2.begin() + 5)),
              hex(ByteArray(id5.begin() + 3, id5.begin() + 5)));
    // The broadcast: three replies at once, the bytes of each ANDed, which
    // is no frame.
    const ByteArray collided = port.exchange(framed("00 03 00 1E 00 01"), 7);
    // These are the replies that each device would send alone, with its station number as the
    // value of the register.
    const ByteArray r2 = framed("02 03 02 00 02");
    const ByteArray r5 = framed("05 03 02 00 05");
    const ByteArray r6 = framed("06 03 02 00 06");
    ByteArray expected(7);
    for (std::size_t i = 0; i < 7; ++i) {
        // A zero bit from any sender wins, as on a line where several pull at once. For the
        // station byte 02 & 05 & 06 is 00, so the collided reply does not even carry a station
        // that exists.
        expected[i] = r2[i] & r5[i] & r6[i];
    }
    EXPECT_EQ(hex(collided), hex(expected));
    EXPECT_FALSE(CheckCRC(collided, static_cast<std::int16_t>(collided.size())));
}

TEST(Tq80Sim, RestartBringsTheWrittenSettings) {
    // Starts with the defaults, station 1 at 9600 bit/s, which are the settings that both writes
    // below replace.
    Sim sim({});
    Port port(sim.link());
    // Both writes go to station 1 and are answered by it, which shows that a new station number or
    // rate does not apply until the restart.
    EXPECT_EQ(hex(port.exchange(framed("01 06 00 1E 00 03"), 8)), hex(framed("01 06 00 1E 00 03")));
    EXPECT_EQ(hex(port.exchange(framed("01 06 00 1F 00 06"), 8)), hex(framed("01 06 00 1F 00 06")));
    const std::string restart = "01 06 00 25 " + test::hexWord(device::kRestartConfirmation);
    // The reply to the restart still comes at the old rate.
    EXPECT_EQ(hex(port.exchange(framed(restart), 8)), hex(framed(restart)));
    // The port is still at 9600 bit/s while the device has moved to 19200, so even its new station
    // number gets no answer.
    port.send(framed("03 03 00 1E 00 01"));
    EXPECT_EQ(hex(port.receive(200)), "");
    port.setLine(B19200);
    // Station and rate have both changed now: station 3 answers at 19200 bit/s and reports 3 as
    // its number.
    EXPECT_EQ(hex(port.exchange(framed("03 03 00 1E 00 01"), 7)), hex(framed("03 03 02 00 03")));
}

TEST(Tq80Sim, LogsEveryFrameWithATimeStamp) {
    TempDir dir;
    const std::string log = dir.file("frames.log");
    {
        Sim sim({"--temp", "1=25.3", "--log", log});
        Port port(sim.link());
        EXPECT_EQ(hex(port.exchange(bytes(kReadChannel1), 7)), kChannel1At253);
        // The simulator is stopped and waited for before the log is opened, so the file is read
        // only when no one is writing to it any more.
        kill(sim.process().pid(), SIGTERM);
        EXPECT_EQ(sim.process().waitExit(1000), 0);
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // A date, a time with milliseconds and a closing blank. Combined with the (^|\n) in front, it
    // has to stand at the beginning of a line.
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    EXPECT_TRUE(
        std::regex_search(text.str(), std::regex("(^|\n)" + stamp + "RX " + kReadChannel1 + "\n")))
        << text.str();
    EXPECT_TRUE(
        std::regex_search(text.str(), std::regex("(^|\n)" + stamp + "TX " + kChannel1At253 + "\n")))
        << text.str();
}

// Returns an empty string when the path is missing or is not a symbolic link, so callers can use
// it to ask whether a link exists.
std::string readLink(const std::string& link) {
    char target[256] = {};
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// A file that cannot be opened gives an empty string, which the callers notice through their
// searches in the text.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every reply faulted one way: what reaches the master, and when.
class SwitchedFault : public testing::TestWithParam<FaultKind> {};

TEST_P(SwitchedFault, ReachesTheLine) {
    // A fault rate of 1 with a single kind makes each reply suffer exactly the fault under test,
    // and the fixed seed keeps random choices, such as where a reply is cut, repeatable.
    const FaultKind kind = GetParam();
    Sim sim({"--temp", "1=25.3", "--fault-rate", "1", "--faults", std::string(faultName(kind)),
             "--seed", "3"});
    Port port(sim.link());
    const ByteArray good = bytes(kChannel1At253);
    const auto start = Clock::now();
    port.send(bytes(kReadChannel1));
    switch (kind) {
    case FaultKind::Exception:
        // An exception reply sets the top bit of the function, so 03 becomes 83, followed by the
        // code 04. With the CRC it has five bytes instead of seven.
        EXPECT_EQ(hex(port.receive(300, 5)), hex(framed("01 83 04")));
        break;
    case FaultKind::BadCrc: {
        const ByteArray r = port.receive(300, 7);
        ASSERT_EQ(r.size(), 7u);
        EXPECT_FALSE(CheckCRC(r, 7)) << hex(r);
        break;
    }
    case FaultKind::Noise: {
        // Asks for more bytes than a plain reply has, so that reading does not stop early. The
        // noise comes first and the intact reply is the last seven bytes; the size check guards
        // the step back from the end.
        const ByteArray r = port.receive(300, 16);
        ASSERT_GT(r.size(), 7u);
        EXPECT_TRUE(std::equal(good.begin(), good.end(), r.end() - 7)) << hex(r);
        break;
    }
    case FaultKind::Silence:
        EXPECT_EQ(hex(port.receive(300)), "");
        break;
    case FaultKind::Truncate: {
        // Reads for the full 300 ms, which shows that the remainder really does not come. What did
        // come must be an unchanged beginning of the good reply.
        const ByteArray r = port.receive(300);
        ASSERT_GE(r.size(), 1u);
        ASSERT_LT(r.size(), 7u);
        EXPECT_TRUE(std::equal(r.begin(), r.end(), good.begin())) << hex(r);
        break;
    }
    case FaultKind::Split: {
        // No length is given, so this waits out its 100 ms after the first part has come. That the
        // tail is not in it already proves a pause.
        const ByteArray head = port.receive(100);
        ASSERT_GE(head.size(), 1u);
        ASSERT_LT(head.size(), 7u);
        const auto pausedAt = Clock::now();
        const ByteArray tail = port.receive(1200, 7 - head.size());
        // The clock was started only after the 100 ms spent on the first part, and most of that
        // time belonged to the pause. The limit is lowered by the same amount.
        EXPECT_GE(msSince(pausedAt), FaultInjector::kMinSplitMs - 100);
        ByteArray whole = head;
        whole.insert(whole.end(), tail.begin(), tail.end());
        EXPECT_EQ(hex(whole), kChannel1At253);
        break;
    }
    case FaultKind::Late: {
        // The long time-out must exceed the delay of a late reply. One byte is enough, since the
        // test is about when the reply begins and that it begins with the station number.
        const ByteArray first = port.receive(2500, 1);
        EXPECT_GE(msSince(start), FaultInjector::kMinLateMs);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first[0], 0x01);
        break;
    }
    // Vanish is not among the values given to this suite, because it needs steps of its own; the
    // test below covers it.
    case FaultKind::Vanish:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Tq80SimFaults, SwitchedFault,
                         testing::Values(FaultKind::BadCrc, FaultKind::Truncate,
                                         FaultKind::Exception, FaultKind::Noise, FaultKind::Silence,
                                         FaultKind::Split, FaultKind::Late),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // hyphen is removed: bad-crc becomes badcrc.
                             std::string name(faultName(info.param));
                             std::erase(name, '-');
                             return name;
                         });

// The line goes away in the middle of a reply, and a new pseudo-terminal
// takes its place at the link a second later.
TEST(Tq80SimFaults, AVanishedLineComesBackAtTheLink) {
    TempDir dir;
    const std::string log = dir.file("frames.log");
    Sim sim({"--temp", "1=25.3", "--fault-rate", "1", "--faults", "vanish", "--log", log});
    {
        Port port(sim.link());
        port.send(bytes(kReadChannel1));
        // The line breaks off in the middle of the reply, so fewer than the seven bytes may come.
        // The port is closed directly afterwards.
        EXPECT_LT(port.receive(300).size(), 7u);
    }
    bool gone = false;
    bool back = false;
    const auto start = Clock::now();
    while (msSince(start) < 1600 && !back) {
        pause(10);
        const bool linked = !readLink(sim.link()).empty();
        // The link has to be seen missing before its presence counts as a return. Otherwise the
        // old link, if it were still there at the first look, would pass for the new one.
        gone = gone || !linked;
        back = gone && linked;
    }
    EXPECT_TRUE(gone);
    ASSERT_TRUE(back);
    // The clock starts after the receive above, which may have used up to 300 ms of the time the
    // line was away. The limit is reduced accordingly.
    EXPECT_GE(msSince(start), SimOptions::kVanishMs - 300);
    {
        // The new line hears requests like the old one.
        Port port(sim.link());
        port.send(bytes(kReadChannel1));
        // The reply itself is not checked. The wait lets the second request be heard and run into
        // the fault again, which the log and the final count must show.
        port.receive(150);
    }
    // The signal comes while the line is away for the second time, so the simulator must also be
    // able to stop in that state.
    kill(sim.process().pid(), SIGTERM);
    EXPECT_EQ(sim.process().waitExit(1500), 0);
    const std::string text = fileText(log);
    const auto first = text.find("FAULT vanish " + kChannel1At253);
    const auto vanished = text.find("VANISH " + sim.slavePath());
    const auto returned = text.find("BACK /dev/pts/");
    const auto second = text.find("FAULT vanish", returned);
    // find gives npos, the largest value, for text that is missing. A missing entry therefore
    // fails one of the comparisons: the first or second directly, the third through the search
    // that starts from it.
    EXPECT_LT(first, vanished) << text;
    EXPECT_LT(vanished, returned) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_NE(sim.process().stderrRest().find("replies, faults: vanish 2"), std::string::npos);
}

// Without the switches nothing is faulted; with them the simulator tells
// what it did, in the log and when it stops.
TEST(Tq80SimFaults, CountedInTheLogAndAtTheEnd) {
    TempDir dir;
    const std::string log = dir.file("frames.log");
    // With a rate of one half and a fixed seed the same requests are faulted in each run.
    Sim sim({"--temp", "1=25.3", "--fault-rate", "0.5", "--faults", "exception", "--seed", "11",
             "--log", log});
    Port port(sim.link());
    int exceptions = 0;
    for (int i = 0; i < 12; ++i) {
        port.send(bytes(kReadChannel1));
        // An exception has only five bytes, so this read then waits out its 100 ms. Requests
        // follow one another and the two kinds of reply do not mix.
        const ByteArray reply = port.receive(100, 7);
        ASSERT_TRUE(reply == bytes(kChannel1At253) || reply == framed("01 83 04")) << hex(reply);
        // The comparison counts as 1 for the five-byte exception and as 0 for the seven-byte
        // reply.
        exceptions += reply.size() == 5;
    }
    kill(sim.process().pid(), SIGTERM);
    EXPECT_EQ(sim.process().waitExit(1000), 0);
    // Both kinds must occur, otherwise the counts compared below would say little. Another seed
    // could break these two limits without any change in the simulator.
    EXPECT_GT(exceptions, 0);
    EXPECT_LT(exceptions, 12);
    // The count seen on the line has to agree with the report on standard error, and further down
    // with the number of log entries.
    EXPECT_NE(sim.process().stderrRest().find("12 replies, faults: exception " +
                                              std::to_string(exceptions)),
              std::string::npos);
    const std::string text = fileText(log);
    std::size_t logged = 0;
    // Steps through the matches by searching again from one position after the last.
    for (auto at = text.find("FAULT exception"); at != std::string::npos;
         at = text.find("FAULT exception", at + 1)) {
        ++logged;
    }
    EXPECT_EQ(logged, static_cast<std::size_t>(exceptions));
}

TEST(Tq80Sim, BadOptionsEndWithExitCode2) {
    // Each entry breaks one rule: an unknown option, a value outside its range or choices, or, in
    // the last one, an option without its value.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},          {"--station", "0"},      {"--baud", "43000"},
        {"--parity", "mark"}, {"--stop", "3"},         {"--temp", "9=20"},
        {"--offset", "1=13"}, {"--sensor-error", "0"}, {"--station"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args[0]);
        // Uses Process directly, since a program that refuses its options has no line to reach
        // through a link.
        Process p(TQ80SIM_PATH, args);
        EXPECT_EQ(p.waitExit(1000), 2);
        EXPECT_NE(p.stderrRest().find("tq80sim: "), std::string::npos);
        // Standard output stays empty on an error, so a script that reads the terminal's path from
        // it gets nothing that looks like one.
        EXPECT_EQ(p.stdoutRest(), "");
    }
    Process help(TQ80SIM_PATH, {"--help"});
    EXPECT_EQ(help.waitExit(1000), 0);
    EXPECT_NE(help.stdoutRest().find("2 ms"), std::string::npos);
    Process version(TQ80SIM_PATH, {"--version"});
    EXPECT_EQ(version.waitExit(1000), 0);
    EXPECT_EQ(version.stdoutRest(), "tq80sim " TQ80_VERSION "\n");
}

TEST(Tq80Sim, RefusesToReplaceSomethingThatIsNotALink) {
    TempDir dir;
    const std::string path = dir.file("taken");
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before the simulator starts.
    std::ofstream(path) << "keep";
    Process p(TQ80SIM_PATH, {"--link", path});
    // Exit code 1 stands for a failure at run time, unlike the 2 given for options that cannot be
    // understood.
    EXPECT_EQ(p.waitExit(1000), 1);
    std::ifstream in(path);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

// Only an old link to a pseudo-terminal is taken over: a link to anything
// else is someone's, and stays as it was.
TEST(Tq80Sim, ReplacesOnlyAnOldLinkToAPseudoTerminal) {
    TempDir dir;
    const std::string elsewhere = dir.file("settings.txt");
    std::ofstream(elsewhere) << "keep";
    // The targets are a regular file, a name that does not exist, another device, and a path that
    // begins with /dev/pts/ but leads to /dev/null. The last one shows that comparing the prefix
    // is not enough.
    for (const std::string& target :
         {elsewhere, dir.file("gone"), std::string("/dev/null"), std::string("/dev/pts/../null")}) {
        SCOPED_TRACE(target);
        const std::string path = dir.file("line");
        // Removes the link of the previous target, as symlink fails when the name is taken. In the
        // first round there is nothing to remove, and the result is not looked at.
        unlink(path.c_str());
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        Process p(TQ80SIM_PATH, {"--link", path});
        EXPECT_EQ(p.waitExit(1000), 1);
        EXPECT_EQ(p.stderrRest(), "tq80sim: " + path + " is a symbolic link to " + target +
                                      ", not to a pseudo-terminal; it is left as it is\n");
        EXPECT_EQ(readLink(path), target);
    }
    std::ifstream in(elsewhere);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");

    // What a killed simulator leaves behind.
    const std::string path = dir.file("stale");
    // This target does not exist either, but it has the form of a pseudo-terminal's name. That
    // alone separates it from the dangling link refused above.
    ASSERT_EQ(symlink("/dev/pts/999999", path.c_str()), 0);
    Process p(TQ80SIM_PATH, {"--link", path});
    // The simulator prints the new terminal's path once it runs, so reading this line also waits
    // until the link has been replaced.
    const std::string slave = p.readLine(1000);
    EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    EXPECT_EQ(readLink(path), slave);
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.waitExit(1000), 0);
}

class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsCleanlyAndRemovesTheLink) {
    Sim sim({});
    ASSERT_FALSE(sim.slavePath().empty());
    // lstat looks at the link itself. stat would follow it to the terminal, and would fail for a
    // link left behind whose terminal is gone.
    struct stat st {};
    ASSERT_EQ(lstat(sim.link().c_str(), &st), 0);
    kill(sim.process().pid(), GetParam());
    EXPECT_EQ(sim.process().waitExit(1000), 0);
    EXPECT_NE(lstat(sim.link().c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Tq80Sim, StopSignal, testing::Values(SIGTERM, SIGINT));

// Frames written to fd as fast as it takes them, in blocks far larger than a
// reader's chunk, until the far end goes or `within` has passed.
void flood(int fd, const ByteArray& frame, std::chrono::milliseconds within) {
    // Builds whole frames up to at least 8192 bytes, then writes the block again and again. When
    // the terminal's buffer is full the loop simply retries; any other error, such as the one
    // after the simulator has gone, ends it before the time is up.
    ByteArray block;
    while (block.size() < 8192) {
        block.insert(block.end(), frame.begin(), frame.end());
    }
    const auto start = Clock::now();
    while (Clock::now() - start < within) {
        if (write(fd, block.data(), block.size()) < 0 && errno != EAGAIN) {
            return;
        }
    }
}

// A master that never stops writing (requests for a station nobody has)
// does not keep the simulator from its stop signal.
TEST(Tq80Sim, AStopSignalEndsItWhileTheMasterKeepsWriting) {
    Sim sim({});
    // The writing thread has a descriptor of its own, apart from the port that sets the line.
    const int fd = open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Line settings belong to the terminal and not to a descriptor, so what this port sets also
    // holds for the frames written through fd.
    Port line(sim.slavePath()); // 9600 bit/s: the device hears every frame
    std::thread writer(flood, fd, framed("09 03 00 28 00 01"), std::chrono::milliseconds(4000));
    // Lets the writer fill the buffers, so the signal arrives while the simulator has input
    // waiting without end.
    pause(200);
    const auto start = Clock::now();
    kill(sim.process().pid(), SIGTERM);
    const auto status = sim.process().waitExit(1500);
    const double ms = msSince(start);
    // The thread must be joined before fd is closed, or it could write to a number that has been
    // reused. Between its start and this line only EXPECT may be used: an early return would
    // destroy a running std::thread, which ends the whole test program.
    writer.join();
    close(fd);
    EXPECT_EQ(status, 0);
    EXPECT_LT(ms, 1500.0);
}

// A Modbus master that nobody here wrote reads the eight temperatures.
// An outside master polling a list of stations, as mbpoll -a 1:3 does,
// finds each device of a --stations line with its own values.
TEST(Tq80Sim, MbpollPollsEachStationOfSeveralOnOneLine) {
#ifdef TQ80_MBPOLL_PATH
    const std::optional<std::string> mbpoll = TQ80_MBPOLL_PATH;
#else
    // Without mbpoll the test is skipped here, and the empty optional only lets the code below
    // compile.
    const std::optional<std::string> mbpoll;
    GTEST_SKIP()
        << "mbpoll was not installed when the tests were configured (apt-get install mbpoll)";
#endif
    Sim sim({"--stations", "1-3", "--temp", "2:1=31.2", "--temp", "3:1=-3.3"});
    // mbpoll counts references from 1, so -r 41 is the register 0x0028 on the wire. The -t 4
    // selects holding registers and -1 polls just once, so the program ends by itself.
    Process p(*mbpoll, {"-m", "rtu", "-a", "1:3", "-b", "9600", "-P", "none", "-s", "1",
                        "-t", "4",   "-r", "41",  "-c", "2",    "-1", "-o",   "1",  sim.link()});
    ASSERT_EQ(p.waitExit(3000), 0) << p.stderrRest();
    const std::string out = p.stdoutRest();
    // Takes the station from the heading and the value of reference 41 directly below it;
    // reference 42 is not captured. The last group is the signed value, which is there only when
    // mbpoll prints one in brackets.
    const std::regex slave(R"(-- Polling slave (\d+)\.\.\.\s+\[41\]:\s+(\d+)(?: \((-?\d+)\))?)");
    std::map<int, int> ch1;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), slave);
         it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        // A negative value is printed as an unsigned number with the signed one in brackets: -33
        // appears as 65503 (-33). The bracketed number is preferred when there is one.
        ch1[std::stoi(m[1])] = std::stoi(m[3].matched ? m[3].str() : m[2].str());
    }
    // Station 1 has no option of its own and keeps the default of 21.0 degrees, or 210; the other
    // two show 31.2 and -3.3 in tenths.
    EXPECT_EQ(ch1, (std::map<int, int>{{1, 210}, {2, 312}, {3, -33}})) << out;
}

TEST(Tq80Sim, MbpollReadsTheEightTemperatures) {
#ifdef TQ80_MBPOLL_PATH
    const std::optional<std::string> mbpoll = TQ80_MBPOLL_PATH;
#else
    const std::optional<std::string> mbpoll;
    GTEST_SKIP()
        << "mbpoll was not installed when the tests were configured (apt-get install mbpoll)";
#endif
    // The eight channels cover a plain value, negatives, a sensor error, an offset, zero, and the
    // large values of -40 and 850 degrees.
    Sim sim({"--temp", "1=25.3", "--temp", "2=-3.5", "--sensor-error", "3", "--temp", "4=100",
             "--offset", "4=1.2", "--temp", "5=0", "--temp", "6=-40", "--temp", "7=850", "--temp",
             "8=-0.1"});
    Process p(*mbpoll, {"-m", "rtu", "-a", "1",  "-b", "9600", "-P", "none", "-s", "1",
                        "-t", "4",   "-r", "41", "-c", "8",    "-1", "-o",   "1",  sim.link()});
    ASSERT_EQ(p.waitExit(3000), 0) << p.stderrRest();
    const std::string out = p.stdoutRest();
    std::map<int, int> values;
    const std::regex line(R"(\[(\d+)\]:\s+(\d+)(?: \((-?\d+)\))?)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        values[std::stoi(m[1])] = std::stoi(m[3].matched ? m[3].str() : m[2].str());
    }
    // The sensor error reads -2048, and channel 4 shows 100 with its offset of 1.2 as 1012.
    // Comparing whole maps also fails on a reference that is missing or surplus.
    const std::map<int, int> want = {{41, 253}, {42, -35},  {43, -2048}, {44, 1012},
                                     {45, 0},   {46, -400}, {47, 8500},  {48, -1}};
    EXPECT_EQ(values, want) << out;
}

// --- tq80sim --listen: the device behind a simulated gateway, on TCP ---

// A simulator listening on a free port of the loopback address.
class GatewaySim {
public:
    explicit GatewaySim(std::vector<std::string> args) {
        // Port 0 lets the system pick a free port, so tests running at the same time do not
        // compete for one. The simulator then prints the address it really has.
        args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
        process_.emplace(TQ80SIM_PATH, args);
        address_ = process_->readLine(2000);
        const auto colon = address_.rfind(':');
        // The port follows the last colon. If no address came in time it stays 0, and the
        // connection of a Client then fails with that number in its message.
        port_ = colon == std::string::npos ? 0 : std::stoi(address_.substr(colon + 1));
    }
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    Process& process() { return *process_; }

private:
    // Optional because the process can be started only after the arguments have been put together
    // in the constructor's body.
    std::optional<Process> process_;
    std::string address_;
    int port_ = 0;
};

// The client's end of a connection to it.
class Client {
public:
    // The socket stays blocking, so send waits until the system has taken all the bytes. CLOEXEC
    // keeps it out of simulators started later, which would otherwise hold the connection open
    // after this client has closed it.
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const ByteArray& b) {
        // MSG_NOSIGNAL turns writing to a closed connection into an error; the default SIGPIPE
        // would end the test program. The leading :: is needed because the member of the same name
        // hides the system call.
        ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
    ByteArray receive(int timeoutMs, std::size_t want = SIZE_MAX) {
        return readFor(fd_, timeoutMs, want);
    }
    // True once the server has closed the connection (whatever it sent first).
    bool closedWithin(int timeoutMs) {
        // Reads and drops what the server still sends, since the end of the stream becomes visible
        // only behind that data. A result of 0 from recv is the orderly close.
        const auto start = Clock::now();
        for (;;) {
            const int left = timeoutMs - static_cast<int>(msSince(start));
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1) {
                return false;
            }
            std::uint8_t b[64];
            if (recv(fd_, b, sizeof b, MSG_DONTWAIT) == 0) {
                return true;
            }
        }
    }

private:
    int fd_ = -1;
};

// A Modbus TCP frame has the transaction 1234, the protocol 0000, the length 0006 and then the
// station and the request, with no CRC. The length counts from the station on: six bytes here,
// five in the reply.
const std::string kMbapReadChannel1 = "12 34 00 00 00 06 01 03 00 28 00 01";
const std::string kMbapChannel1At253 = "12 34 00 00 00 05 01 03 02 00 FD";

TEST(Tq80SimGateway, AnswersModbusTcpWithTheTransactionOfTheRequestAtTheLinesPace) {
    GatewaySim sim({"--temp", "1=25.3"});
    ASSERT_EQ(sim.address().rfind("127.0.0.1:", 0), 0u) << sim.address();
    ASSERT_GT(sim.port(), 0);
    Client c(sim.port());
    const auto start = Clock::now();
    c.send(bytes(kMbapReadChannel1));
    const ByteArray reply = c.receive(1000, 11);
    const double elapsed = msSince(start);
    EXPECT_EQ(hex(reply), kMbapChannel1At253);
    // The request's 8 characters cross the gateway's line, then the
    // turnaround, then the reply's 7: 17.7 ms at 9600 bit/s.
    EXPECT_GE(elapsed, kTurnaroundMs + 15 * 10000.0 / 9600);
    // The upper limit shows that the gateway adds no long wait of its own to the 17.7 ms of the
    // line.
    EXPECT_LT(elapsed, 200.0);
    // Two requests in one segment get two answers, in order.
    ByteArray two = bytes("00 07 00 00 00 06 01 03 00 28 00 01");
    const ByteArray second = bytes("00 08 00 00 00 06 01 03 00 29 00 01");
    // The two requests differ in transaction and register, so an answer in the wrong order or with
    // the wrong number would show. Channel 2 has its default of 22.0, or 00DC.
    two.insert(two.end(), second.begin(), second.end());
    c.send(two);
    EXPECT_EQ(hex(c.receive(1000, 22)),
              "00 07 00 00 00 05 01 03 02 00 FD 00 08 00 00 00 05 01 03 02 00 DC");
}

TEST(Tq80SimGateway, PassesRtuFramesWithTheirCrcAndIgnoresABadOne) {
    GatewaySim sim({"--framing", "rtu", "--temp", "1=25.3", "--baud", "115200"});
    Client c(sim.port());
    ByteArray bad = bytes(kReadChannel1);
    // Flips one bit in the CRC and leaves the rest of the frame valid, so that only the check sum
    // can be the reason for the silence.
    bad.back() ^= 1;
    c.send(bad);
    EXPECT_TRUE(c.receive(100).empty());
    c.send(bytes(kReadChannel1));
    EXPECT_EQ(hex(c.receive(1000, 7)), kChannel1At253);
}

TEST(Tq80SimGateway, ServesOneClientAfterAnotherOnTheSameDevice) {
    GatewaySim sim({});
    {
        Client first(sim.port());
        // fromRtu turns the RTU frame into a Modbus TCP one with the given transaction number. It
        // returns an optional, which may be dereferenced here because framed supplies a valid CRC.
        first.send(*tq80::mbap::fromRtu(1, framed("01 06 01 F5 FF F1")));
        EXPECT_EQ(first.receive(1000, 12).size(), 12u);
    }
    Client second(sim.port());
    second.send(*tq80::mbap::fromRtu(2, framed("01 03 01 F5 00 01")));
    // The second client reads the value that the first one wrote, so the device's state belongs to
    // the simulator and not to a connection.
    EXPECT_EQ(hex(second.receive(1000, 11)), "00 02 00 00 00 05 01 03 02 FF F1");
}

TEST(Tq80SimGateway, DropsAConnectionWhoseHeaderLies) {
    GatewaySim sim({});
    Client c(sim.port());
    // The protocol field holds 5 where Modbus TCP requires 0. Once a header is wrong its length
    // cannot be relied on either, so there is no sure place to find the next frame.
    c.send(bytes("00 01 00 05 00 06 01 03 00 28 00 01"));
    EXPECT_TRUE(c.closedWithin(1000));
    // The next client is served.
    Client next(sim.port());
    next.send(bytes(kMbapReadChannel1));
    EXPECT_EQ(next.receive(1000, 11).size(), 11u);
}

TEST(Tq80SimGateway, TheDeviceIsLostOnceARestartTakesItOffTheGatewaysBitRate) {
    GatewaySim sim({"--framing", "rtu"});
    Client c(sim.port());
    c.send(framed("01 06 00 1F 00 06")); // 19200 bit/s, at the next restart
    EXPECT_EQ(c.receive(1000, 8).size(), 8u);
    // The new rate has only been stored, so the device still answers at the old one.
    c.send(bytes(kReadChannel1));
    EXPECT_EQ(c.receive(1000, 7).size(), 7u);
    // Confirms the restart, whose reply still comes at the old rate. After it the device is at
    // 19200 bit/s while the gateway's line stays at 9600.
    c.send(framed("01 06 00 25 A5 5A"));
    EXPECT_EQ(c.receive(1000, 8).size(), 8u);
    c.send(bytes(kReadChannel1));
    // The connection itself still stands; it is the device behind it that no longer hears the
    // gateway.
    EXPECT_TRUE(c.receive(150).empty());
}

TEST(Tq80SimGateway, FaultsReachTheConnection) {
    {
        // Modbus TCP: a cut reply is shorter than its header says.
        GatewaySim sim({"--fault-rate", "1", "--faults", "truncate", "--temp", "1=25.3"});
        Client c(sim.port());
        c.send(bytes(kMbapReadChannel1));
        const ByteArray got = c.receive(300);
        // At least the seven bytes of the header with the station must be there, so that the
        // length field can be compared below. It still announces five bytes although fewer follow.
        ASSERT_GE(got.size(), 7u);
        EXPECT_LT(got.size(), 11u);
        EXPECT_EQ(hex(ByteArray(got.begin(), got.begin() + 7)), "12 34 00 00 00 05 01");
    }
    {
        // A split reply comes in two segments, a pause apart.
        GatewaySim sim({"--fault-rate", "1", "--faults", "split", "--seed", "3"});
        Client c(sim.port());
        c.send(bytes(kMbapReadChannel1));
        const auto start = Clock::now();
        // Asks for all eleven bytes, so the read lasts through the pause between the two parts.
        const ByteArray got = c.receive(2000, 11);
        EXPECT_EQ(got.size(), 11u);
        EXPECT_GE(msSince(start), FaultInjector::kMinSplitMs);
    }
    {
        // The vanish fault drops the connection; the gateway still listens.
        GatewaySim sim({"--framing", "rtu", "--fault-rate", "1", "--faults", "vanish"});
        Client c(sim.port());
        c.send(bytes(kReadChannel1));
        EXPECT_TRUE(c.closedWithin(1000));
        // A second client meets the same fault, which shows that the request got through to the
        // device after the first connection was dropped.
        Client again(sim.port());
        again.send(bytes(kReadChannel1));
        EXPECT_TRUE(again.closedWithin(1000));
    }
}

// n requests for station 9, which has no device, back to back in one segment.
ByteArray absentRequests(Framing framing, int n) {
    // Station 9 gives no answer, so these requests only take up time on the line. In Modbus TCP
    // they all carry the transaction 7.
    const ByteArray rtu = framed("09 03 00 28 00 01");
    const ByteArray one = framing == Framing::Rtu ? rtu : *tq80::mbap::fromRtu(7, rtu);
    ByteArray all;
    for (int i = 0; i < n; ++i) {
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

class GatewayFraming : public testing::TestWithParam<Framing> {
protected:
    // The tests of this suite run once for each framing. These helpers give the simulator's option
    // and the matching forms of the same request and reply.
    std::vector<std::string> framingArgs() const {
        return {"--framing", GetParam() == Framing::Rtu ? "rtu" : "mbap"};
    }
    ByteArray readChannel1() const {
        return GetParam() == Framing::Rtu ? bytes(kReadChannel1) : bytes(kMbapReadChannel1);
    }
    ByteArray channel1At253() const {
        return GetParam() == Framing::Rtu ? bytes(kChannel1At253) : bytes(kMbapChannel1At253);
    }
};

// 1,000 requests cost the line 12 s at 9600 bit/s; a client that leaves
// with them queued leaves none of that wait to the next one.
TEST_P(GatewayFraming, AClientThatLeavesTakesItsQueueWithIt) {
    std::vector<std::string> args = framingArgs();
    args.insert(args.end(), {"--temp", "1=25.3"});
    GatewaySim sim(args);
    {
        Client flood(sim.port());
        flood.send(absentRequests(GetParam(), 1000));
        // Gives the gateway time to take in the requests before the client leaves; the pause after
        // the block lets it notice the closing.
        pause(50);
    }
    pause(50);
    Client next(sim.port());
    const auto start = Clock::now();
    next.send(readChannel1());
    EXPECT_EQ(hex(next.receive(1000, channel1At253().size())), hex(channel1At253()));
    // A queue that outlived its client would hold this answer back for about 12 s, far beyond the
    // limit.
    EXPECT_LT(msSince(start), 1000.0);
}

// Requests of several clients take turns on the one line, in the order they
// came, and each answer goes to the client that asked.
TEST_P(GatewayFraming, ServesSeveralClientsAtOnceOneExchangeAtATime) {
    std::vector<std::string> args = framingArgs();
    args.insert(args.end(), {"--temp", "1=25.3", "--temp", "2=22.0"});
    GatewaySim sim(args);
    Client idle(sim.port());
    // Each client asks for a different channel, so an answer sent to the wrong connection shows in
    // its value even in RTU framing, which has no transaction number.
    Client first(sim.port());
    Client second(sim.port());
    EXPECT_EQ(hex(first.receive(0)), "");
    const bool rtu = GetParam() == Framing::Rtu;
    const ByteArray read1 = framed("01 03 00 28 00 01");
    const ByteArray read2 = framed("01 03 00 29 00 01");
    const auto start = Clock::now();
    // The first request is on its way before the second, so the second answer must wait for the
    // complete first exchange.
    first.send(rtu ? read1 : *tq80::mbap::fromRtu(1, read1));
    second.send(rtu ? read2 : *tq80::mbap::fromRtu(2, read2));
    const ByteArray got1 = first.receive(1000, rtu ? 7 : 11);
    const ByteArray got2 = second.receive(1000, rtu ? 7 : 11);
    const double secondMs = msSince(start);
    EXPECT_EQ(hex(got1), rtu ? hex(framed("01 03 02 00 FD")) : "00 01 00 00 00 05 01 03 02 00 FD");
    EXPECT_EQ(hex(got2), rtu ? hex(framed("01 03 02 00 DC")) : "00 02 00 00 00 05 01 03 02 00 DC");
    // Two exchanges of 8 + 7 characters and their turnarounds, one after the
    // other: 35 ms at 9600 bit/s.
    EXPECT_GE(secondMs, 2 * (kTurnaroundMs + 15 * 10000.0 / 9600));
    EXPECT_EQ(hex(idle.receive(0)), "");
}

// A client that sends nothing is closed after the idle time-out; one that
// keeps asking is not.
TEST_P(GatewayFraming, ClosesAClientIdleLongerThanTheTimeout) {
    std::vector<std::string> args = framingArgs();
    args.insert(args.end(), {"--idle-timeout", "0.5", "--temp", "1=25.3"});
    GatewaySim sim(args);
    Client idle(sim.port());
    Client busy(sim.port());
    const auto start = Clock::now();
    // Five rounds with pauses of 200 ms last over a second, twice the time-out, but no single
    // silence of the busy client comes near 500 ms.
    for (int i = 0; i < 5; ++i) {
        busy.send(readChannel1());
        EXPECT_EQ(hex(busy.receive(1000, channel1At253().size())), hex(channel1At253())) << i;
        pause(200);
    }
    EXPECT_TRUE(idle.closedWithin(1000));
    // The limit lies a little under the 500 ms, because the idle client had connected shortly
    // before the clock was started.
    EXPECT_GE(msSince(start), 450.0);
    busy.send(readChannel1());
    EXPECT_EQ(hex(busy.receive(1000, channel1At253().size())), hex(channel1At253()));
}

// With --absent-exception a station with no device is answered 0B once the
// gateway's response time-out has passed, its line held meanwhile; without
// it, by silence.
TEST_P(GatewayFraming, AnswersAnAbsentStationWithException0BWhenAsked) {
    const bool rtu = GetParam() == Framing::Rtu;
    // In RTU framing the transaction number is dropped, so the same lines of the test serve both
    // framings.
    const auto framedFor = [rtu](std::uint16_t transaction, const std::string& hexRtu) {
        const ByteArray f = framed(hexRtu);
        return rtu ? f : *tq80::mbap::fromRtu(transaction, f);
    };
    {
        std::vector<std::string> args = framingArgs();
        args.insert(args.end(), {"--stations", "1,2", "--absent-exception", "--response-timeout",
                                 "200", "--temp", "1=25.3"});
        GatewaySim sim(args);
        Client c(sim.port());
        const ByteArray exception = framedFor(0x42, "09 83 0B");
        // Both requests go out together, the absent station's first. The second can be answered
        // only when the first has had its time-out, which shows that order is kept.
        ByteArray both = framedFor(0x42, "09 03 00 28 00 01");
        const ByteArray present = framedFor(0x43, "01 03 00 28 00 01");
        both.insert(both.end(), present.begin(), present.end());
        const auto start = Clock::now();
        c.send(both);
        EXPECT_EQ(hex(c.receive(1000, exception.size())), hex(exception));
        // The exception may not come before the 200 ms set by --response-timeout, as the gateway
        // has to wait before it can call a station absent.
        EXPECT_GE(msSince(start), 200.0);
        const ByteArray reply = framedFor(0x43, "01 03 02 00 FD");
        EXPECT_EQ(hex(c.receive(1000, reply.size())), hex(reply));
    }
    GatewaySim quiet(framingArgs());
    Client c(quiet.port());
    c.send(framedFor(0x42, "09 03 00 28 00 01"));
    // This simulator has neither option and listens for station 9 in vain.
    EXPECT_EQ(hex(c.receive(400)), "");
}

INSTANTIATE_TEST_SUITE_P(Tq80SimGateway, GatewayFraming,
                         testing::Values(Framing::Mbap, Framing::Rtu), [](const auto& info) {
                             return std::string(info.param == Framing::Rtu ? "rtu" : "mbap");
                         });

TEST(Tq80SimGateway, OptionsThatDoNotFitAreRefused) {
    // Each entry pairs the arguments with a piece of the expected message, so a refusal for some
    // other reason does not pass. Most of the options are valid alone and fail only in this
    // combination or form.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--framing", "rtu"}, "--framing belongs to --listen"},
        {{"--listen", "127.0.0.1:0", "--link", "/tmp/x"}, "with --listen there is none"},
        {{"--listen", "127.0.0.1:0", "--fault-rate", "1", "--faults", "bad-crc"},
         "bad-crc and noise have no meaning with --framing mbap"},
        {{"--listen", "127.0.0.1"}, "expected ADDR:PORT"},
        {{"--listen", "127.0.0.1:65536"}, "expected ADDR:PORT"},
        {{"--listen", "127.0.0.1:0", "--framing", "ascii"}, "expected mbap or rtu"},
    };
    for (const auto& [args, message] : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        Process p(TQ80SIM_PATH, args);
        EXPECT_EQ(p.waitExit(1000), 2);
        EXPECT_NE(p.stderrRest().find(message), std::string::npos);
    }
    // An address that cannot be had is a run-time failure.
    Process p(TQ80SIM_PATH, {"--listen", "192.0.2.1:1502"});
    // The address lies in a block reserved for documentation, so the machine should not own it and
    // listening there fails. The options are well formed, hence code 1 and not 2.
    EXPECT_EQ(p.waitExit(1000), 1);
    EXPECT_NE(p.stderrRest().find("tq80sim: cannot listen at 192.0.2.1:1502"), std::string::npos);
}

} // namespace
} // namespace tq80::sim
