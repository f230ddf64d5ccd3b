// tq80d as a user runs it: the real program against tq80sim's gateway and
// pseudo-terminal, read through its own HTTP address.

#include "testkit/Process.h"
#include "testkit/SimProcess.h"
#include "testkit/TempDir.h"
#include "tests/daemon/DaemonProgram.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tq80::testkit::ErrorOutput;
using tq80::testkit::Process;
using tq80::testkit::SimProcess;
using tq80::testkit::TempDir;
using Clock = std::chrono::steady_clock;
using tq80::daemon::testing::eventually;
using tq80::daemon::testing::freeLoopbackPort;
using tq80::daemon::testing::httpGet;
using tq80::daemon::testing::sample;
using tq80::daemon::testing::Tq80d;
using tq80::daemon::testing::writeFile;

// One entry of the buses list as YAML text, already indented, so that entries can be strung
// together after "buses:\n". What is passed as extra has to be whole lines with the same
// four-space indent and a closing newline, such as "    module_every: 2\n". The tests below count
// on the 200 ms interval and the 100 ms time-out when they set their own limits.
std::string gatewayBus(const std::string& name, const std::string& address,
                       const std::string& stations, const std::string& extra = "") {
    return "  - name: " + name + "\n    tcp: " + address + "\n    stations: " + stations +
           "\n    interval: 200ms\n    timeout: 100ms\n" + extra;
}

TEST(Tq80dProgram, RefusesABadConfigNamingItsLineAndKeyWithExit2) {
    TempDir dir;
    const std::string path = dir.file("plant.yaml");
    // The bad key stands on the fifth line: buses, name, tcp, stations, colour. That is where the
    // ":5:" expected below comes from, so a line added above it moves the number.
    writeFile(path,
              "buses:\n  - name: a\n    tcp: 127.0.0.1:502\n    stations: 1\n    colour: red\n");
    // The same file must be refused alike when it is only checked and when the daemon is really
    // started with it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check-config", path}, std::vector<std::string>{path}}) {
        const auto run = tq80::testkit::runProgram(TQ80D_PATH, args, 5000ms);
        EXPECT_EQ(run.code, 2) << args[0];
        EXPECT_NE(run.err.find(path + ":5:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("colour"), std::string::npos) << run.err;
    }
}

TEST(Tq80dProgram, AnHttpAddressInUseEndsItWithExit1AndWhy) {
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still 0, so the system picks a free one; getsockname below writes the
    // chosen port back into a.
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    // getsockname reads the buffer's size from len before it writes the real length there, so len
    // has to be set first.
    socklen_t len = sizeof a;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
    TempDir dir;
    const std::string path = dir.file("plant.yaml");
    // sin_port is in network byte order and needs ntohs before it is printed. The held socket
    // stays open until the program has ended, otherwise the address would be free again.
    writeFile(path, "buses:\n" + gatewayBus("a", "127.0.0.1:502", "1") +
                        "prometheus:\n  listen: 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                        "\n");
    const auto run = tq80::testkit::runProgram(TQ80D_PATH, {path}, 5000ms);
    ::close(held);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("Address already in use"), std::string::npos) << run.err;
}

// Gives each test a running simulated gateway, a free HTTP port and a config file that joins the
// two. Members are built in the order they are declared, so dir_ must stay above config_, which
// takes its path from it. A test starts its own Tq80d as a local, which therefore ends before the
// gateway and the directory go.
class Tq80dOnAGateway : public ::testing::Test {
protected:
    void SetUp() override {
        // The gateway listens on port 0, so its address is asked for only once it is ready. A
        // failure here keeps the test body from running.
        ASSERT_TRUE(gateway_.ready());
        writeFile(config_, "buses:\n" + gatewayBus("hall-a", gateway_.path(), "1-3") +
                               "prometheus:\n  listen: 127.0.0.1:" + std::to_string(http_) + "\n");
    }
    std::optional<std::string> metrics() { return httpGet(http_, "/metrics"); }
    // Empty when the page could not be had. Callers turn that into 0, so a daemon that does not
    // serve yet looks like one that has asked nothing, and the wait goes on.
    std::optional<double> requests(const std::string& bus, int station) {
        const auto m = metrics();
        return m ? sample(*m, "tq80_requests_total{bus=\"" + bus + "\",station=\"" +
                                  std::to_string(station) + "\"}")
                 : std::nullopt;
    }

    TempDir dir_;
    // Station 3 has no device: its requests time out.
    SimProcess gateway_{TQ80SIM_PATH,
                        {"--listen", "127.0.0.1:0", "--stations", "1-2", "--temp", "1:1=25.3",
                         "--temp", "2:8=-7.5", "--sensor-error", "2:5"},
                        SimProcess::Link::AsGiven};
    // Chosen before the daemon starts, because the config file has to name it.
    int http_ = freeLoopbackPort();
    std::string config_ = dir_.file("plant.yaml");
};

TEST_F(Tq80dOnAGateway, ExportsWhatTheDevicesSayAndNoSampleForASensorError) {
    Tq80d d(config_);
    // Kept outside the lambda: the checks below all read the very page that ended the wait, not
    // later ones that could differ.
    std::string m;
    ASSERT_TRUE(eventually(
        [&] {
            // Once every station was asked: the dead one has failed.
            m = metrics().value_or("");
            return sample(
                       m,
                       R"(tq80_request_failures_total{bus="hall-a",station="3",reason="timeout"})")
                       .value_or(0) >= 1;
        },
        5000ms))
        << d.log() << m;
    // An exact comparison of doubles: it holds when the exported text reads back as the same
    // double as the literal.
    EXPECT_EQ(sample(m, R"(tq80_temperature_celsius{bus="hall-a",station="1",channel="1"})"), 25.3);
    EXPECT_EQ(sample(m, R"(tq80_temperature_celsius{bus="hall-a",station="2",channel="8"})"), -7.5);
    // Tests presence, not value: an exported 0 would fail here too, because an optional that holds
    // 0 is still true.
    EXPECT_FALSE(sample(m, R"(tq80_temperature_celsius{bus="hall-a",station="2",channel="5"})"));
    EXPECT_EQ(sample(m, R"(tq80_sensor_error{bus="hall-a",station="2",channel="5"})"), 1);
    EXPECT_EQ(sample(m, R"(tq80_sensor_error{bus="hall-a",station="2",channel="4"})"), 0);
    EXPECT_EQ(sample(m, R"(tq80_station_up{bus="hall-a",station="3"})"), 0);
    EXPECT_EQ(m.find(R"(tq80_temperature_celsius{bus="hall-a",station="3",channel="1"})"),
              std::string::npos);
    EXPECT_EQ(sample(m, R"(tq80_bus_up{bus="hall-a"})"), 1);
    const auto page = httpGet(http_, "/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<html"), std::string::npos);
}

TEST_F(Tq80dOnAGateway, AReloadKeepsAnUnchangedBusPollingAndRefusesABadConfig) {
    Tq80d d(config_);
    // Waiting for two requests makes the count taken before the reload greater than zero, so the
    // later comparison means something.
    ASSERT_TRUE(eventually([&] { return requests("hall-a", 1).value_or(0) >= 2; }, 5000ms))
        << d.log();
    SimProcess second(TQ80SIM_PATH, {"--listen", "127.0.0.1:0", "--station", "9"},
                      SimProcess::Link::AsGiven);
    ASSERT_TRUE(second.ready());
    writeFile(config_, "buses:\n" + gatewayBus("hall-a", gateway_.path(), "1-3") +
                           gatewayBus("hall-b", second.path(), "9") +
                           "prometheus:\n  listen: 127.0.0.1:" + std::to_string(http_) + "\n");
    // Read before the signal goes out; a count taken afterwards could already come from a
    // restarted bus.
    const double before = requests("hall-a", 1).value_or(0);
    ::kill(d.process().pid(), SIGHUP);
    ASSERT_TRUE(d.logs("reloaded")) << d.log();
    // A first request on hall-b shows that the new config is in force, not merely logged.
    ASSERT_TRUE(eventually([&] { return requests("hall-b", 9).value_or(0) >= 1; }, 5000ms))
        << d.log();
    // hall-a was never stopped: its counters went on from where they were.
    EXPECT_GE(requests("hall-a", 1).value_or(0), before);
    // The counter alone could miss a restart that had caught up again, so the log is checked as
    // well.
    EXPECT_EQ(d.log().find("hall-a: stopped"), std::string::npos) << d.log();

    // This hall-a has neither a tcp nor a serial line.
    writeFile(config_, "buses:\n  - name: hall-a\n    stations: 1\n");
    ::kill(d.process().pid(), SIGHUP);
    ASSERT_TRUE(d.logs("reload refused")) << d.log();
    // Taken after the refusal was logged, so growth beyond it can only come from polling that went
    // on afterwards.
    const double held = requests("hall-b", 9).value_or(0);
    EXPECT_TRUE(eventually([&] { return requests("hall-b", 9).value_or(0) > held; }, 3000ms))
        << "the old config goes on being polled\n"
        << d.log();

    // A bus whose settings changed starts afresh; one no longer named stops.
    writeFile(config_, "buses:\n" +
                           gatewayBus("hall-b", second.path(), "9", "    module_every: 2\n") +
                           "prometheus:\n  listen: 127.0.0.1:" + std::to_string(http_) + "\n");
    ::kill(d.process().pid(), SIGHUP);
    // Waits for hall-b's line, while the check for hall-a below reads the log just once; hall-a's
    // line must be there by then.
    ASSERT_TRUE(d.logs("hall-b: stopped, its settings changed", 5000ms)) << d.log();
    EXPECT_NE(d.log().find("hall-a: stopped, no longer in the config"), std::string::npos)
        << d.log();
    EXPECT_TRUE(eventually(
        [&] {
            // A page that could not be fetched must not pass for one without hall-a, hence the
            // test of m first.
            const auto m = metrics();
            return m && m->find(R"(bus="hall-a")") == std::string::npos &&
                   requests("hall-b", 9).value_or(0) >= 1;
        },
        3000ms))
        << d.log();
}

TEST_F(Tq80dOnAGateway, EndsWithinOneTimeOutOfSigterm) {
    Tq80d d(config_);
    // Station 3 never answers, so by its second request the daemon is spending part of each round
    // in time-outs, the slowest moment to be told to end.
    ASSERT_TRUE(eventually([&] { return requests("hall-a", 3).value_or(0) >= 2; }, 5000ms))
        << d.log();
    // The clock is read before the signal, so the measured time covers the whole way to the exit.
    const auto asked = Clock::now();
    ::kill(d.process().pid(), SIGTERM);
    // Longer than the 600 ms allowed below: an end after 900 ms, say, is reported with its time
    // and log instead of as a missing exit code.
    const auto code = d.process().waitExit(2000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << d.log();
    // The time-out is 100 ms; the rest is the process's own end.
    EXPECT_LT(took.count(), 600) << d.log();
}

// Tries the serial port from both sides: first the daemon holds it and tq80ctl is turned away,
// then the reverse.
TEST(Tq80dProgram, AndTq80ctlRefuseAPortTheOtherHolds) {
    SimProcess sim(TQ80SIM_PATH, {});
    ASSERT_TRUE(sim.ready());
    TempDir dir;
    const std::string config = dir.file("plant.yaml");
    writeFile(config, "buses:\n  - name: bench\n    serial: " + sim.link() +
                          "\n    stations: 1\n    interval: 100ms\n");
    {
        // The enclosing block ends this daemon, so that the port is free for the watch below.
        Tq80d d(config);
        ASSERT_TRUE(d.logs("polling")) << d.log();
        // Three intervals of 100 ms, so the port is tried while polling is well under way and not
        // only at the first opening.
        std::this_thread::sleep_for(300ms);
        const auto ctl = tq80::testkit::runProgram(
            TQ80CTL_PATH, {"--device", sim.link(), "read", "temp", "1"}, 5000ms);
        EXPECT_EQ(ctl.code, 4) << ctl.out << ctl.err;
        EXPECT_NE(ctl.err.find("in use by another program"), std::string::npos) << ctl.err;
    }
    Process watch(TQ80CTL_PATH, {"--device", sim.link(), "watch", "--interval", "100"});
    // A first line of output shows that watch has the port; without this wait the daemon could
    // open it first.
    ASSERT_FALSE(watch.readLine(3000).empty());
    Tq80d d(config);
    EXPECT_TRUE(d.logs("in use by another program")) << d.log();
}

} // namespace
