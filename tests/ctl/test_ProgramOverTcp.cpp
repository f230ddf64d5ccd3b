// The real tq80ctl against tq80sim serving as a gateway on loopback TCP, in
// both framings. Each test is bounded to a second or two of real time.

#include "testkit/SimProcess.h"

#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq80::ctl::test {
namespace {

using namespace std::chrono_literals;
using namespace testkit;

// Runs the real program to its end under one 3000 ms limit, so every time-out given on a command
// line in these tests has to stay well below it. Use Process instead where a test must act while
// the program runs.
Finished ctl(const std::vector<std::string>& args) {
    return runProgram(TQ80CTL_PATH, args, 3000ms);
}

class OverTcp : public testing::TestWithParam<const char*> {
protected:
    // Puts the listening address and the framing under test in front of the test's own options.
    // Port 0 lets the kernel pick a free port, so runs do not compete for a fixed one; the address
    // to connect to comes from path().
    std::vector<std::string> sim(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--listen", "127.0.0.1:0", "--framing", GetParam()});
        return args;
    }
    // Points tq80ctl at the running simulator with the same framing it was started with. Both
    // helpers must take the framing from GetParam(), since two sides that differ get no reply at
    // all.
    std::vector<std::string> on(const Simulator& s, std::vector<std::string> args) const {
        args.insert(args.begin(), {"--tcp", s.path(), "--framing", GetParam()});
        return args;
    }
};

TEST_P(OverTcp, ReadsWritesAndScans) {
    // Channels that are not set read 20 plus their number, as in CH1 21.0 and CH8 28.0, so only
    // CH3 and CH5 stand out in the output expected below.
    Simulator s(sim({"--temp", "3=25.3", "--sensor-error", "5", "--station", "4"}));
    ASSERT_FALSE(s.path().empty());
    Finished f = ctl(on(s, {"--station", "4", "read", "temp", "all"}));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "CH1: 21.0 °C\nCH2: 22.0 °C\nCH3: 25.3 °C\nCH4: 24.0 °C\n"
                     "CH5: sensor error\nCH6: 26.0 °C\nCH7: 27.0 °C\nCH8: 28.0 °C\n");
    f = ctl(on(s, {"--station", "4", "write", "offset", "2", "-1.5"}));
    EXPECT_EQ(f.code, 0) << f.err;
    // A second process reads the offset back, so the value must have reached the simulator and
    // stayed there after the writing connection closed.
    f = ctl(on(s, {"--station", "4", "--json", "read", "offset", "2"}));
    EXPECT_EQ(f.out, "{\"station\":4,\"channel\":2,\"offset\":-1.5}\n") << f.err;
    // Stations 3 and 5 do not exist and stay silent, which the short time-out keeps cheap. One
    // answer is enough for exit code 0.
    f = ctl(on(s, {"scan", "--from", "3", "--to", "5", "--timeout", "60"}));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "station 4 answers\n1 station answered: 4\n");
    f = ctl(on(s, {"--station", "4", "watch", "--count", "3", "--interval", "0"}));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 3) << f.out;
}

// A gateway that answers for an absent station with exception 0B: that
// station is not there, for scan and read alike.
TEST_P(OverTcp, AGatewaysExceptionForAnAbsentStationIsNoAnswer) {
    // The gateway gives up on a station after 50 ms, well within the 500 ms tq80ctl waits, so the
    // exception arrives before the program's own time-out.
    Simulator s(sim({"--stations", "2,4", "--absent-exception", "--response-timeout", "50"}));
    ASSERT_FALSE(s.path().empty());
    Finished f = ctl(on(s, {"scan", "--from", "1", "--to", "5"}));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "station 2 answers\nstation 4 answers\n2 stations answered: 2,4\n");
    f = ctl(on(s, {"-a", "3", "read", "temp", "1"}));
    // The exit code is that of a silent station although a frame did come back; only the message
    // tells the two apart.
    EXPECT_EQ(f.code, 3) << f.err;
    EXPECT_EQ(f.err, "tq80ctl: no reply from station 3 within 500 ms: the gateway answered with "
                     "exception 0B (gateway target device failed to respond)\n");
}

// Several devices behind one gateway: a station list is asked in turn, and a
// profile dumped from one is applied to another and found after its restart.
TEST_P(OverTcp, StationListsDumpAndApplyCrossTheGateway) {
    // Here a value names its station before the channel: 2:1=30.5 is CH1 of station 2, and
    // stations 1 and 3 keep their 21.0.
    Simulator s(sim({"--stations", "1-3", "--temp", "2:1=30.5", "--offset", "2:4=1.5"}));
    ASSERT_FALSE(s.path().empty());
    Finished f = ctl(on(s, {"-a", "1-3", "read", "temp", "1"}));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "station 1: CH1: 21.0 °C\nstation 2: CH1: 30.5 °C\nstation 3: CH1: 21.0 °C\n");
    f = ctl(on(s, {"-a", "1-3", "--json", "watch", "--count", "2", "--interval", "0"}));
    EXPECT_EQ(f.code, 0) << f.err;
    // Two rounds over three stations must name each station exactly twice. The comma in the
    // pattern ends the number, so station 1 could not match a station 10.
    for (const char* station : {"\"station\":1,", "\"station\":2,", "\"station\":3,"}) {
        std::size_t n = 0;
        for (std::size_t at = f.out.find(station); at != std::string::npos;
             at = f.out.find(station, at + 1)) {
            ++n;
        }
        EXPECT_EQ(n, 2u) << station << "\n" << f.out;
    }

    f = ctl(on(s, {"-a", "2", "dump"}));
    EXPECT_EQ(f.code, 0) << f.err;
    // The same text serves twice: it must occur in the dump of station 2, and it becomes the whole
    // content of the profile applied to station 3.
    const std::string offsets = "\"offsets\": [0.0, 0.0, 0.0, 1.5, 0.0, 0.0, 0.0, 0.0]";
    ASSERT_NE(f.out.find(offsets), std::string::npos) << f.out;
    // The framing is part of the name, so the two instances of this test do not write the same
    // file. The stream below is a temporary that closes at the end of its statement, so the
    // profile is on disk before apply opens it.
    const std::string file = privateTempPath(std::string("tq80ctl-tcp-profile-") + GetParam());
    { std::ofstream(file) << "{" << offsets << "}\n"; }
    // The profile holds offsets and no station, so the device keeps address 3 and is looked for
    // under it after the restart.
    f = ctl(on(s, {"-a", "3", "apply", file, "--restart"}));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "offsets of CH1 to CH8 set to 0.0 0.0 0.0 1.5 0.0 0.0 0.0 0.0 °C (read back)\n"
                     "restart accepted; the device restarts with its stored settings\n"
                     "the device answers as station 3 behind the gateway at " +
                         s.path() + "\n");
    f = ctl(on(s, {"-a", "3", "read", "offset", "4"}));
    EXPECT_EQ(f.out, "CH4 offset: 1.5 °C\n") << f.err;

    // A broadcast makes the three replies collide on the gateway's line: a
    // transparent gateway passes the wreck on, a Modbus TCP one drops it.
    f = ctl(on(s, {"-a", "0", "--timeout", "100", "read", "temp", "1"}));
    // With rtu the damaged bytes reach tq80ctl and fail the CRC, a bad reply with code 1; with
    // mbap nothing arrives, a time-out with code 3. Searching backwards from position 0 can match
    // only at the start, so the text after "bad CRC" is left open.
    if (std::string(GetParam()) == "rtu") {
        EXPECT_EQ(f.code, 1);
        EXPECT_EQ(f.err.rfind("tq80ctl: malformed reply to the broadcast: bad CRC", 0), 0u)
            << f.err;
    } else {
        EXPECT_EQ(f.code, 3);
        EXPECT_EQ(f.err, "tq80ctl: no reply from the broadcast within 100 ms\n");
    }
}

// A fault rate of 1 strikes the very first reply. The closed connection must end in code 4, not in
// the code 3 of a station that stays silent.
TEST_P(OverTcp, AConnectionDroppedMidReplyIsAPortFailure) {
    Simulator s(sim({"--fault-rate", "1", "--faults", "vanish"}));
    ASSERT_FALSE(s.path().empty());
    const Finished f = ctl(on(s, {"read", "temp", "1"}));
    EXPECT_EQ(f.code, 4);
    EXPECT_EQ(f.err, "tq80ctl: the connection to the gateway failed: the gateway closed the "
                     "connection\n");
}

INSTANTIATE_TEST_SUITE_P(Tq80ctl, OverTcp, testing::Values("rtu", "mbap"));

TEST(Tq80ctlOverTcp, TheWrongFramingGetsNoReply) {
    Simulator s({"--listen", "127.0.0.1:0", "--framing", "rtu"});
    ASSERT_FALSE(s.path().empty());
    // No --framing is given, so tq80ctl uses its default, which does not match the simulator's
    // rtu; the message has to suggest the option that would.
    const Finished f = ctl({"--tcp", s.path(), "--timeout", "100", "read", "temp", "1"});
    EXPECT_EQ(f.code, 3);
    EXPECT_EQ(f.err, "tq80ctl: no reply from station 1 within 100 ms: nothing came back through "
                     "the gateway; if it speaks RTU over TCP, try --framing rtu\n");
}

// A listening socket that nobody accepts on, its queue full: a connection
// attempt gets no answer.
class Unanswering {
public:
    // Gtest's fatal assertions cannot be used in a constructor, hence EXPECT here. The zeroed port
    // makes bind choose a free one, which getsockname then reads back.
    Unanswering() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
        EXPECT_EQ(listen(fd_, 0), 0);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Even with a backlog of 0 Linux queues a connection, so several are started to fill the
        // queue. They are non-blocking because a connect that finds it full would otherwise hang
        // the constructor.
        for (int& c : fillers_) {
            c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), len);
        }
        // Gives the fillers time to take their places before the test's own connection attempt.
        usleep(50'000);
    }
    ~Unanswering() {
        for (int c : fillers_) {
            close(c);
        }
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

TEST(Tq80ctlOverTcp, AGatewayThatCannotBeReachedSaysWhyWithinTheConnectTimeOut) {
    Unanswering quiet;
    const std::string address = "127.0.0.1:" + std::to_string(quiet.port());
    Finished f = ctl({"--tcp", address, "--connect-timeout", "300", "read", "temp", "1"});
    EXPECT_EQ(f.code, 4);
    EXPECT_EQ(f.err, "tq80ctl: cannot connect to the gateway at " + address +
                         ": no answer within 300 ms (give a longer --connect-timeout if the "
                         "gateway is slow)\n");
    // The lower bound leaves 10 ms for timer rounding; the upper one shows that the option ended
    // the wait and not the kernel's much longer connect time-out.
    EXPECT_GE(f.ms, 290);
    EXPECT_LT(f.ms, 1000);

    // Nothing listens on a port that was just free.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding without listening only obtains a port number. It stays in the address structure
    // after the close, and a connection to it is then refused at once.
    bind(probe, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);
    const std::string closed = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    f = ctl({"--tcp", closed, "read", "temp", "1"});
    EXPECT_EQ(f.code, 4);
    EXPECT_EQ(f.err, "tq80ctl: cannot connect to the gateway at " + closed +
                         ": connection refused: nothing listens on port " +
                         std::to_string(ntohs(a.sin_port)) +
                         " of 127.0.0.1 (is it the gateway's Modbus TCP port?)\n");
}

// A gateway that takes the connection and never answers: Ctrl-C ends the
// wait for the reply at once, however long the time-out.
TEST(Tq80ctlOverTcp, CtrlCEndsTheWaitForAReplyAtOnce) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    // The kernel completes the connection from its backlog; nobody reads.
    ASSERT_EQ(listen(fd, 4), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // Started as a Process because the signal needs its pid while it runs. The 60 s time-out lies
    // far beyond the 2 s allowed for the exit, so an exit in time comes from the signal.
    Process p(TQ80CTL_PATH, {"--tcp", address, "--timeout", "60000", "read", "temp", "1"});
    ASSERT_TRUE(p.started());
    // Lets the program connect and send its request first; the message expected below is the one
    // for a wait already begun.
    usleep(300'000);
    const auto sent = std::chrono::steady_clock::now();
    kill(p.pid(), SIGINT);
    const auto code = p.waitExit(2000);
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    // Closed before the assertion, which would leave the test and skip the close if the program
    // had not ended.
    close(fd);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 3);
    EXPECT_LT(ms, 200.0);
    EXPECT_EQ(p.stderrRest(), "tq80ctl: interrupted while waiting for the reply of station 1\n");
}

} // namespace
} // namespace tq80::ctl::test
