// Modbus peers that nobody here wrote: mbpoll reads tq80sim's gateway in
// Modbus TCP, and tq80ctl works a server written with pymodbus over TCP in
// both framings and over RTU on a pseudo-terminal.

#include "testkit/SimProcess.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace tq80::ctl::test {
namespace {

using namespace std::chrono_literals;
using namespace testkit;

// Runs one tq80ctl command to its end and hands back its exit code and output. Each call is a
// process of its own, so whatever lasts from one command to the next is held by the server.
Finished ctl(const std::vector<std::string>& args) {
    return runProgram(TQ80CTL_PATH, args, 3000ms);
}

TEST(Peers, MbpollReadsTheTemperaturesFromTheGatewayInModbusTcp) {
#ifdef TQ80_MBPOLL_PATH
    const std::string mbpoll = TQ80_MBPOLL_PATH;
#else
    // Only there so that the code below still compiles; the skip returns from the test before the
    // empty path is used.
    const std::string mbpoll;
    GTEST_SKIP() << "mbpoll was not installed when the tests were configured "
                    "(apt-get install mbpoll)";
#endif
    // Port 0 lets the system choose a free port, so the test cannot collide with another listener.
    // Channels 4 to 7 are not set here and answer with the simulator's own values.
    Simulator sim({"--listen", "127.0.0.1:0", "--framing", "mbap", "--temp", "1=25.3", "--temp",
                   "2=-3.5", "--sensor-error", "3", "--temp", "8=-0.1"});
    ASSERT_FALSE(sim.path().empty());
    // The path ends in the port that was really chosen; mbpoll wants it apart from the host.
    const std::string port = sim.path().substr(sim.path().rfind(':') + 1);
    // mbpoll counts references from 1: register 0x0028 is reference 41.
    const Finished f = runProgram(
        mbpoll,
        {"-m", "tcp", "-p", port, "-a", "1", "-t", "4", "-r", "41", "-c", "8", "-1", "127.0.0.1"},
        3000ms);
    ASSERT_EQ(f.code, 0) << f.err << f.out;
    std::map<int, int> values;
    // A register above 32767 is printed unsigned with its signed value in parentheses, so -35
    // appears as 65501 (-35). The third group catches the signed value and is unmatched for the
    // others. The expression is a named local because the iterator keeps a pointer to it.
    const std::regex line(R"(\[(\d+)\]:\s+(\d+)(?: \((-?\d+)\))?)");
    for (auto it = std::sregex_iterator(f.out.begin(), f.out.end(), line);
         it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        values[std::stoi(m[1])] = std::stoi(m[3].matched ? m[3].str() : m[2].str());
    }
    // Temperatures are in tenths of a degree, 25.3 as 253, and -2048 is what the channel with the
    // sensor error reads. Comparing whole maps also catches a missing or an extra reference.
    const std::map<int, int> want = {{41, 253}, {42, -35}, {43, -2048}, {44, 240},
                                     {45, 250}, {46, 260}, {47, 270},   {48, -1}};
    EXPECT_EQ(values, want) << f.out;

    // 0-based addressing with -0: reference 40 is the same register.
    const Finished zero = runProgram(mbpoll,
                                     {"-m", "tcp", "-p", port, "-0", "-a", "1", "-t", "4", "-r",
                                      "40", "-c", "1", "-1", "127.0.0.1"},
                                     3000ms);
    ASSERT_EQ(zero.code, 0) << zero.err;
    EXPECT_NE(zero.out.find("[40]: \t253"), std::string::npos) << zero.out;
}

// The pymodbus server, serving the TQ80's registers where `where` says.
class Pymodbus : public testing::TestWithParam<std::vector<std::string>> {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the body can rely on
    // a server that has started.
    void SetUp() override {
#ifndef TQ80_PYMODBUS_PYTHON
        GTEST_SKIP() << "no Python with pymodbus's server when the tests were configured "
                        "(apt-get install python3-pymodbus python3-serial python3-serial-asyncio)";
#else
        // The values the test expects to read back; channels not named here keep the server's own,
        // and 4660 is the module's id.
        std::vector<std::string> args{
            TQ80_PYMODBUS_SERVER, "--temp", "3=25.3", "--temp", "5=-12.5", "--id", "4660"};
        const auto& where = GetParam();
        args.insert(args.end(), where.begin(), where.end());
        // Python and pymodbus take a while to start.
        server_.emplace(TQ80_PYMODBUS_PYTHON, args, 10000ms);
        ASSERT_FALSE(server_->path().empty()) << "the pymodbus server did not start";
#endif
    }

    // tq80ctl's options that reach the server.
    std::vector<std::string> on(std::vector<std::string> args) const {
        const auto& where = GetParam();
        std::vector<std::string> reach;
        // The pseudo-terminal's parameter has a single element, so where[3] may only be read on
        // the TCP side. The server calls the Modbus TCP framing "socket" where tq80ctl calls it
        // "mbap".
        if (where[0] == "--pty") {
            reach = {"--device", server_->path()};
        } else {
            reach = {"--tcp", server_->path(), "--framing", where[3] == "rtu" ? "rtu" : "mbap"};
        }
        // The connection options go in front of the command and its arguments.
        args.insert(args.begin(), reach.begin(), reach.end());
        return args;
    }

    // Empty until SetUp starts the server, since its arguments depend on the parameter. It goes
    // with the fixture, so each framing gets a fresh server with none of the values an earlier
    // test wrote.
    std::optional<Simulator> server_;
};

TEST_P(Pymodbus, Tq80ctlReadsAndWritesItsRegisters) {
    Finished f = ctl(on({"read", "temp", "all"}));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "CH1: 21.0 °C\nCH2: 22.0 °C\nCH3: 25.3 °C\nCH4: 24.0 °C\n"
                     "CH5: -12.5 °C\nCH6: 26.0 °C\nCH7: 27.0 °C\nCH8: 28.0 °C\n");
    f = ctl(on({"--json", "read", "id"}));
    EXPECT_EQ(f.out, "{\"station\":1,\"id\":4660}\n") << f.err;
    f = ctl(on({"read", "module-temp"}));
    EXPECT_EQ(f.out, "module temperature: 30.0 °C\n") << f.err;

    // From here on the order matters, as the commands share one server: this sets channel 2 to -1,
    // and the later single write changes it to -1.5, which the last read must show.
    f = ctl(on({"write", "offsets", "0.5", "-1", "0", "0", "0", "0", "0", "12.7"}));
    EXPECT_EQ(f.code, 0) << f.err;
    f = ctl(on({"--json", "read", "offset", "8"}));
    EXPECT_EQ(f.out, "{\"station\":1,\"channel\":8,\"offset\":12.7}\n") << f.err;
    f = ctl(on({"write", "offset", "2", "-1.5"}));
    EXPECT_EQ(f.code, 0) << f.err;
    f = ctl(on({"read", "offset", "2"}));
    EXPECT_EQ(f.out, "CH2 offset: -1.5 °C\n") << f.err;

    // Only station 1 is there; the others stay silent.
    f = ctl(on({"scan", "--from", "1", "--to", "3", "--timeout", "150"}));
    EXPECT_EQ(f.code, 0) << f.err;
    // Two silent stations at 150 ms each stay well within the 3000 ms that ctl gives a command,
    // and they do not turn the exit code into a failure.
    EXPECT_EQ(f.out, "station 1 answers\n1 station answered: 1\n");
    // With no pause between them the three rounds fit in ctl's time limit. Only the number of
    // lines is checked, one for each round.
    f = ctl(on({"watch", "--count", "3", "--interval", "0", "--json"}));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 3) << f.out;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Pymodbus,
    testing::Values(std::vector<std::string>{"--tcp", "127.0.0.1:0", "--framing", "socket"},
                    std::vector<std::string>{"--tcp", "127.0.0.1:0", "--framing", "rtu"},
                    std::vector<std::string>{"--pty"}),
    [](const testing::TestParamInfo<std::vector<std::string>>& info) {
        // GoogleTest needs a distinct name of letters and digits for each parameter. The
        // pseudo-terminal is tested first, because its list has no fourth element to look at.
        return info.param[0] == "--pty" ? std::string("RtuOnAPseudoTerminal")
               : info.param[3] == "rtu" ? std::string("RtuFramesOverTcp")
                                        : std::string("ModbusTcp");
    });

} // namespace
} // namespace tq80::ctl::test
