// tq80ctl over an RS-485 gateway, in virtual time: every command gives what
// it gives on a serial port, in RTU framing and in Modbus TCP framing, and
// what a gateway's connection adds (transaction identifiers, a connection
// that fails or closes) is handled.

#include "GatewayRig.h"

#include <algorithm>
#include <fstream>

namespace tq80::ctl::test {
namespace {

// Puts the gateway options in front of the command, so the rest of the arguments match what a
// serial run gets after its --port 1. The address gw.example:1502 is also pinned in the expected
// connections and in apply's JSON below, so a change here has to be made there too.
std::vector<std::string> withGateway(const char* framing, std::vector<std::string> command) {
    std::vector<std::string> args{"--tcp", "gw.example:1502", "--framing", framing};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

// Runs a command once on a serial port and once through the gateway, and takes the serial run as
// the expected exit code, output and requests. A change that alters both paths alike therefore
// still passes here.
TEST(CtlGateway, EveryCommandGivesWhatItGivesOnASerialPort) {
    const std::vector<std::vector<std::string>> commands = {
        {"read", "temp", "all"},
        {"--json", "read", "temp", "3"},
        {"read", "offset", "all"},
        {"read", "id"},
        {"read", "baud"},
        {"write", "offset", "2", "-1.5"},
        {"write", "offsets", "1", "2", "3", "4", "5", "6", "7", "8"},
        {"write", "parity", "even"},
        {"restart"},
        {"scan", "--from", "1", "--to", "3", "--timeout", "50"},
        {"--station", "2", "read", "temp", "1", "--timeout", "50"},
        {"watch", "--count", "2", "--interval", "100"},
    };
    for (const char* framing : {"rtu", "mbap"}) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(framing) + " " + testing::PrintToString(command));
            // Fresh rigs for each command and framing: the writes and the restart change the
            // simulated device, and a later command would otherwise start from what an earlier one
            // left.
            Rig serial;
            std::vector<std::string> onPort{"--port", "1"};
            onPort.insert(onPort.end(), command.begin(), command.end());
            const Result expected = serial.run(onPort);

            GatewayRig g(std::string(framing) == "rtu" ? Framing::Rtu : Framing::Mbap);
            const Result got = g.run(withGateway(framing, command));
            EXPECT_EQ(got.code, expected.code) << got.err;
            EXPECT_EQ(got.out, expected.out);
            // Silence through a gateway suggests the other framing.
            const std::string hint =
                std::string(framing) == "rtu"
                    ? ": nothing came back through the gateway; if it speaks Modbus TCP, try "
                      "--framing mbap\n"
                    : ": nothing came back through the gateway; if it speaks RTU over TCP, try "
                      "--framing rtu\n";
            std::string err = expected.err;
            // The serial message loses its closing newline and the hint, which brings its own,
            // takes that place. The exemption looks at the command's first word, so a scan entry
            // has to begin with its verb to be recognised.
            if (expected.code == kExitNoReply && command.front() != "scan") {
                err = err.substr(0, err.size() - 1) + hint;
            }
            EXPECT_EQ(got.err, err);
            ASSERT_EQ(g.gateway.connects, std::vector<std::string>{"gw.example:1502"});
            // The same requests, framed for the connection.
            const auto& onLine = serial.lib.writes();
            ASSERT_EQ(g.gateway.sent.size(), onLine.size());
            for (std::size_t i = 0; i < onLine.size(); ++i) {
                const ByteArray& rtu = onLine[i].bytes;
                // The expected frame is made from the serial one. In Modbus TCP framing the
                // identifiers count from 1, and a six-byte header replaces the two CRC bytes: 01
                // 03 00 28 00 08 C4 04 as the first request becomes 00 01 00 00 00 06 01 03 00 28
                // 00 08.
                EXPECT_EQ(g.gateway.sent[i].bytes,
                          std::string(framing) == "rtu"
                              ? rtu
                              : *mbap::fromRtu(static_cast<std::uint16_t>(i + 1), rtu));
            }
        }
    }
}

// After apply's restart the device is looked for behind the same gateway,
// at its new station.
TEST(CtlGateway, ApplyFindsTheDeviceBehindTheGatewayAfterItsRestart) {
    const std::string file = privateTempPath("tq80ctl-gateway-apply.json");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before apply reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({"station": 12})";
    GatewayRig g(Framing::Mbap);
    const Result r = g.run(withGateway("mbap", {"--json", "apply", file, "--restart"}));
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // The first two lines carry the old address, since the write and the restart still go to
    // station 1; the new address 12 appears once the device is looked for after the restart.
    EXPECT_EQ(r.out, R"({"station":1,"written":"station","value":12,"read_back":true})"
                     "\n"
                     R"({"station":1,"written":"restart","value":42330})"
                     "\n"
                     R"({"station":12,"answers":true,"gateway":"gw.example:1502"})"
                     "\n");
}

TEST(CtlGateway, ModbusTcpFramesCarryTheStationAsUnitAndATransactionEach) {
    GatewayRig g;
    // The model answers at 7, so the run succeeds only if --station reaches the unit byte of the
    // frame.
    g.rig.model.setStation(7);
    const Result r =
        g.run({"--tcp", "10.0.0.5", "--station", "7", "watch", "--count", "3", "--interval", "0"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // No port was given, so 502 is filled in.
    EXPECT_EQ(g.gateway.connects, std::vector<std::string>{"10.0.0.5:502"});
    // The length 00 06 counts the unit byte 07 and the five PDU bytes 03 00 28 00 08. The
    // transaction in the first two bytes goes up by one with each request on the same connection.
    EXPECT_EQ(g.gateway.frames(), (std::vector<std::string>{
                                      "00 01 00 00 00 06 07 03 00 28 00 08",
                                      "00 02 00 00 00 06 07 03 00 28 00 08",
                                      "00 03 00 00 00 06 07 03 00 28 00 08",
                                  }));
}

TEST(CtlGateway, AReplyOfAnotherTransactionIsDroppedAndOursIsTaken) {
    GatewayRig g;
    // A late answer to an earlier request comes first, in the same segment.
    g.gateway.fault = [](std::vector<VirtualGateway::Arrival>& a) {
        // The stale frame agrees with the request in station, function and byte count, which
        // leaves the transaction identifier to tell it from ours. Its value 01 2C is 300, or 30.0
        // °C, while the real reply's 00 D2 is 210, so the 21.0 °C expected below shows which frame
        // was read.
        ByteArray stale = *mbap::fromRtu(0x4711, withCrc(hexBytes("01 03 02 01 2C")));
        stale.insert(stale.end(), a[0].bytes.begin(), a[0].bytes.end());
        a[0].bytes = stale;
    };
    const Result r = g.run({"--tcp", "gw:502", "--verbose", "read", "temp", "1"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "CH1: 21.0 °C\n");
    EXPECT_NE(r.err.find(" RX 47 11 00 00 00 05 01 03 02 01 2C (transaction 18193, not ours, "
                         "dropped)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" RX 00 01 00 00 00 05 01 03 02 00 D2\n"), std::string::npos) << r.err;
}

TEST(CtlGateway, WhatIsNotAModbusTcpReplyIsMalformed) {
    struct Case {
        const char* what;
        std::function<void(ByteArray&)> spoil;
        std::string message;
    };
    // Each case damages the reply 00 01 00 00 00 05 01 03 02 00 D2: byte 3 is the low byte of the
    // protocol, byte 5 that of the length, byte 6 the unit. The short case keeps the header, whose
    // length 5 still promises 6 + 5 = 11 bytes, so 10 bytes are a reply that stopped.
    const std::vector<Case> cases = {
        {"protocol", [](ByteArray& b) { b[3] = 1; },
         "malformed reply to station 1: not a Modbus TCP header (protocol 1, length 5) "
         "[00 01 00 01 00 05 01 03 02 00 D2]"},
        {"length", [](ByteArray& b) { b[5] = 1; },
         "malformed reply to station 1: not a Modbus TCP header (protocol 0, length 1) "
         "[00 01 00 00 00 01 01 03 02 00 D2]"},
        {"unit", [](ByteArray& b) { b[6] = 9; },
         "malformed reply to station 1: reply from station 9 to a request for station 1 "
         "[00 01 00 00 00 05 09 03 02 00 D2]"},
        {"short", [](ByteArray& b) { b.pop_back(); },
         "malformed reply to station 1: the reply stopped after 10 of 11 bytes "
         "[00 01 00 00 00 05 01 03 02 00]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GatewayRig g;
        g.gateway.fault = [&](std::vector<VirtualGateway::Arrival>& a) { c.spoil(a[0].bytes); };
        const Result r = g.run({"--tcp", "gw:502", "read", "temp", "1"});
        EXPECT_EQ(r.code, kExitDeviceError);
        EXPECT_EQ(r.err, "tq80ctl: " + c.message + "\n");
    }
}

TEST(CtlGateway, AGatewayThatCannotBeReachedOrClosesTheConnectionIsAPortFailure) {
    GatewayRig refused;
    refused.gateway.refusal = "connection refused";
    Result r = refused.run({"--tcp", "gw:1502", "--json", "read", "temp", "1"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_EQ(r.err, "tq80ctl: cannot connect to the gateway at gw:1502: connection refused\n");
    EXPECT_EQ(r.out, "{\"error\":\"port\",\"message\":\"cannot connect to the gateway at "
                     "gw:1502: connection refused\"}\n");

    // A read ends on a closed connection; watch connects again every second
    // until the gateway takes it, and goes on.
    GatewayRig closed;
    closed.gateway.closeAt = 0;
    r = closed.run({"--tcp", "gw:502", "read", "temp", "1"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_EQ(r.err, "tq80ctl: the connection to the gateway failed: the gateway closed the "
                     "connection\n");

    GatewayRig closing;
    // The rounds at 0 and 100 ms go out before the close at 150 ms. The refusal is set at 160 ms,
    // ahead of the first new attempt, and lifted at 2500 ms, between the attempts at 2.2 and 3.2
    // s.
    closing.gateway.closeAt = 150;
    closing.rig.time.at(160, [&] { closing.gateway.refusal = "connection refused"; });
    closing.rig.time.at(2500, [&] { closing.gateway.refusal.clear(); });
    r = closing.run({"--tcp", "[fe80::1]:502", "watch", "--count", "4", "--interval", "100"});
    EXPECT_EQ(r.code, kExitPort);
    // Lost at 200 ms; refused at 1.2 and 2.2 s, taken at 3.2 s.
    EXPECT_EQ(closing.gateway.connects, std::vector<std::string>(4, "fe80::1:502"));
    // The third round finds the connection closed before its request goes.
    ASSERT_EQ(closing.gateway.sent.size(), 3u);
    EXPECT_EQ(closing.gateway.sent[1].at, 100.0);
    EXPECT_EQ(closing.gateway.sent[2].at, 3200.0);
    // Four rounds were asked for and three lines come out: the round lost at 200 ms counts as one
    // of the four. The exit code stays kExitPort although the gateway came back.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_EQ(r.err, "tq80ctl: 2024-05-01T10:00:00.200Z: the connection to the gateway failed: "
                     "the gateway closed the connection\n"
                     "tq80ctl: connecting to the gateway again every second until it is back\n"
                     "tq80ctl: 2024-05-01T10:00:03.200Z: the gateway is back after 3.0 s\n");
}

TEST(CtlGateway, RequestsFollowEachOtherWithoutASilenceOfOurOwn) {
    GatewayRig g(Framing::Rtu);
    const Result r =
        g.run({"--tcp", "gw:502", "--framing", "rtu", "watch", "--count", "3", "--interval", "0"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    ASSERT_EQ(g.gateway.sent.size(), 3u);
    EXPECT_EQ(g.gateway.sent[0].at, 0.0);
    // The gateway keeps its line's frame gap; the master sends the moment the
    // reply is whole.
    const double exchange = 29 * 10.0 * 1000.0 / 9600 + sim::kTurnaroundMs;
    for (std::size_t i = 1; i < 3; ++i) {
        const double gap = g.gateway.sent[i].at - g.gateway.sent[i - 1].at;
        EXPECT_GE(gap, exchange);
        EXPECT_LE(gap, exchange + 1.0);
    }
}

TEST(CtlGateway, TheTimeOutRunsFromTheMomentTheRequestWasSent) {
    GatewayRig g;
    g.rig.model.setStation(5);
    const Result r = g.run({"--tcp", "gw:502", "--timeout", "200", "read", "temp", "1"});
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(r.err, "tq80ctl: no reply from station 1 within 200 ms: nothing came back through "
                     "the gateway; if it speaks RTU over TCP, try --framing rtu\n");
    // Virtual time starts at 0, so now() is the time spent. The upper limit leaves no room for the
    // 8.3 ms that eight request characters take at 9600 bit/s, which are waited out first on a
    // serial port.
    EXPECT_GE(g.rig.time.now(), 200u);
    EXPECT_LE(g.rig.time.now(), 201u);
}

TEST(CtlGateway, GatewayOptionsAreCheckedBeforeAnythingIsSent) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The messages are matched whole, so their wording is pinned too. The -b case shows that the
    // short name is answered with the long one. The address fe80::1:502 is refused because its
    // last group cannot be told from a port.
    const std::vector<Case> cases = {
        {{"--tcp", "gw:502", "--port", "1", "read", "id"},
         "give either --tcp or --port/--device, not both"},
        {{"--tcp", "gw:502", "--baud", "19200", "read", "id"},
         "--baud sets a serial port; over --tcp the gateway's own settings give the line"},
        {{"--tcp", "gw:502", "detect"},
         "detect tries serial ports and bit rates, which a gateway does not have: give "
         "--port/--device, or use scan to find the stations behind the gateway"},
        {{"--tcp", "gw:502", "-b", "19200", "read", "id"},
         "--baud sets a serial port; over --tcp the gateway's own settings give the line"},
        {{"--tcp", "gw:502", "ports"},
         "ports lists this computer's serial ports; --tcp names a gateway, which has none to "
         "list"},
        {{"--port", "1", "--framing", "rtu", "read", "id"}, "--framing belongs to --tcp"},
        {{"--port", "1", "--connect-timeout", "100", "read", "id"},
         "--connect-timeout belongs to --tcp"},
        {{"--tcp", "gw:502", "--framing", "ascii", "read", "id"},
         "--framing 'ascii' is not allowed: allowed rtu, mbap"},
        {{"--tcp", "gw:0", "read", "id"}, "--tcp port 0 is out of range: allowed 1 to 65535"},
        {{"--tcp", "gw:http", "read", "id"},
         "--tcp port 'http' is not a whole number: allowed 1 to 65535"},
        {{"--tcp", ":502", "read", "id"},
         "--tcp ':502' names no host: allowed HOST:PORT, e.g. 192.168.1.20:502 or "
         "[fe80::1]:502"},
        {{"--tcp", "fe80::1:502", "read", "id"},
         "--tcp 'fe80::1:502': put an IPv6 address in brackets: allowed HOST:PORT, e.g. "
         "192.168.1.20:502 or [fe80::1]:502"},
        {{"--tcp", "[fe80::1", "read", "id"},
         "--tcp '[fe80::1' is not an address: allowed HOST:PORT, e.g. 192.168.1.20:502 or "
         "[fe80::1]:502"},
        {{"--tcp", "gw", "--connect-timeout", "0", "read", "id"},
         "--connect-timeout 0 is out of range: allowed 1 to 600000 (milliseconds)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        GatewayRig g;
        const Result r = g.run(c.args);
        EXPECT_EQ(r.code, kExitUsage);
        EXPECT_EQ(r.err, "tq80ctl: " + c.error + "\nTry 'tq80ctl --help'.\n");
        EXPECT_TRUE(g.gateway.connects.empty());
    }
}

TEST(CtlGateway, ABuildWithoutSocketsSaysSo) {
    Rig rig;
    // A plain Rig runs without the gateway that GatewayRig adds. Unlike the option errors above,
    // this message is not followed by the line pointing to --help.
    const Result r = rig.run({"--tcp", "gw:502", "read", "id"});
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_EQ(r.err, "tq80ctl: --tcp: this build of tq80ctl cannot reach gateways\n");
}

} // namespace
} // namespace tq80::ctl::test
