// Every way an exchange of a command can fail, and what tq80ctl says and
// returns for it: the exit code, standard error and the JSON error object.

#include "CtlRig.h"

#include "cli/ShownValue.h"
#include "ctl/cli/CommandLine.h"

#include <climits>
#include <random>
#include <variant>

namespace tq80::ctl::test {
namespace {

using Delivery = testkit::AttachedDevice::Delivery;

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

struct FaultRow {
    const char* name;
    std::function<void(Delivery&)> fault;
    int code;
    std::string message; // part of standard error
    std::string json;    // part of the JSON error object
};

const std::vector<FaultRow> kFaults = {
    {"exception reply", [](Delivery& d) { d.bytes = hexBytes("01 83 02 C0 F1"); }, kExitDeviceError,
     "station 1 answered with exception 02 (illegal data address)",
     R"({"error":"exception","station":1,"code":2,"name":"illegal data address",)"},
    {"bad CRC", [](Delivery& d) { d.bytes.back() ^= 0x01; }, kExitDeviceError,
     "malformed reply to station 1: bad CRC [01 03 02 00 D2",
     R"({"error":"malformed","station":1,"problem":"bad CRC",)"},
    {"wrong station", [](Delivery& d) { d.bytes = hexBytes("07 03 02 00 FD F1 C5"); },
     kExitDeviceError,
     "malformed reply to station 1: reply from station 7 to a request for station 1",
     R"("problem":"reply from station 7 to a request for station 1")"},
    {"wrong function code", [](Delivery& d) { d.bytes = hexBytes("01 04 02 00 FD 78 B1"); },
     kExitDeviceError, "malformed reply to station 1: function code 04 in reply to 03",
     R"({"error":"malformed")"},
    {"wrong byte count", [](Delivery& d) { d.bytes = hexBytes("01 03 04 00 FD 00 FD AA 42"); },
     kExitDeviceError, "malformed reply to station 1: byte count 4 where 2 were asked for",
     R"({"error":"malformed")"},
    {"cut short", [](Delivery& d) { d.bytes.resize(4); }, kExitDeviceError,
     "malformed reply to station 1: the reply stopped after 4 of 7 bytes",
     R"({"error":"malformed")"},
    {"silence", [](Delivery& d) { d.bytes.clear(); }, kExitNoReply,
     "no reply from station 1 within 500 ms",
     R"({"error":"timeout","station":1,"message":"no reply from station 1 within 500 ms"})"},
};

TEST(CtlContext, AReplyThatIsNotTheAnswerIsReportedWithItsExitCode) {
    for (const FaultRow& row : kFaults) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (json ? " json" : " text"));
            Rig rig;
            rig.device.fault = row.fault;
            std::vector<std::string> args{"--port", "1", "read", "temp", "1"};
            if (json) {
                args.push_back("--json");
            }
            const Result r = rig.run(args);
            EXPECT_EQ(r.code, row.code);
            EXPECT_TRUE(contains(r.err, "tq80ctl: " + row.message)) << r.err;
            if (json) {
                EXPECT_TRUE(contains(r.out, row.json)) << r.out;
            } else {
                EXPECT_EQ(r.out, "");
            }
            EXPECT_EQ(rig.sent().size(), 1u);
        }
    }
}

TEST(CtlContext, TheDeviceRefusingAValueIsAnException) {
    Rig rig;
    const Result r = rig.run({"--port", "1", "restart", "--restart-code", "0x1234"});
    EXPECT_EQ(rig.sent(), std::vector<std::string>{"01 06 00 25 12 34 95 76"});
    EXPECT_EQ(r.code, kExitDeviceError);
    EXPECT_EQ(r.err, "tq80ctl: station 1 answered with exception 03 (illegal data value)\n");
    EXPECT_EQ(rig.model.restartCount(), 0);
}

TEST(CtlContext, ANoisyLineIsRetriedAndATimeOutCountsTheAttempts) {
    // The first reply is corrupted, the second arrives whole.
    Rig rig;
    int replies = 0;
    rig.device.fault = [&](Delivery& d) {
        if (replies++ == 0) {
            d.bytes[3] ^= 0xFF;
        }
    };
    Result r = rig.run({"--port", "1", "--retries", "2", "read", "temp", "1"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "CH1: 21.0 °C\n");
    EXPECT_EQ(rig.sent().size(), 2u);

    // An exception is an answer: it is not asked again.
    Rig refused;
    refused.device.fault = [](Delivery& d) { d.bytes = hexBytes("01 83 02 C0 F1"); };
    r = refused.run({"--port", "1", "--retries", "2", "read", "temp", "1"});
    EXPECT_EQ(r.code, kExitDeviceError);
    EXPECT_EQ(refused.sent().size(), 1u);

    Rig silent;
    silent.model.setStation(9);
    r = silent.run({"--port", "1", "--retries", "2", "--timeout", "200", "read", "temp", "1"});
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(r.err, "tq80ctl: no reply from station 1 within 200 ms (3 attempts)\n");
    EXPECT_EQ(silent.sent().size(), 3u);
}

TEST(CtlContext, APortThatCannotBeOpenedSaysWhy) {
    const std::string why = "Cannot open /dev/ttyS3: permission denied. Access is granted by the "
                            "group 'dialout': sudo usermod -aG dialout $USER, then log out and in "
                            "again.";
    Rig rig({1, 3});
    rig.lib.failCall("sio_open", -1, 3);
    rig.ports.failures[3] = why;
    Result r = rig.run({"--port", "3", "read", "temp"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_EQ(r.err, "tq80ctl: port 3: " + why + "\n");
    EXPECT_TRUE(rig.sent().empty());

    r = rig.run({"--port", "3", "--json", "read", "temp"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_TRUE(contains(r.out, R"({"error":"port","message":"port 3: Cannot open)")) << r.out;

    // A path that names no port, and a port the system does not have.
    r = rig.run({"--device", "/dev/ttyACM7", "read", "temp"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_EQ(r.err, "tq80ctl: cannot open port 99\n");

    // The port opens but refuses the line settings.
    Rig refusing;
    refusing.lib.failCall("sio_ioctl", -1);
    refusing.ports.failures[1] = "the driver refused the setting";
    r = refusing.run({"--device", "/dev/ttyUSB0", "--baud", "921600", "read", "temp"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_EQ(r.err, "tq80ctl: port 1 (/dev/ttyUSB0) refused 921600 bit/s, parity none, 1 stop "
                     "bit: the driver refused the setting\n");
    EXPECT_FALSE(refusing.lib.isOpen(1));
}

// A read that fails (the port is gone) ends the exchange at once: no reply
// can come, so the time-out is not waited out, and it is not a bad reply.
// (watch then opens the port again: CtlWatch.APortThatFails...)
TEST(CtlContext, AFailedReadIsAPortFailureAtOnce) {
    Rig rig;
    rig.ports.failures[1] = "/dev/ttyUSB0 has gone away while open.";
    // The port goes away three bytes into the reply.
    rig.device.fault = [&](Delivery& d) {
        d.bytes.resize(3);
        rig.time.at(static_cast<std::uint64_t>(d.startMs) + 10,
                    [&] { rig.lib.failCall("sio_read", -6); });
    };
    const Result r =
        rig.run({"--port", "1", "--timeout", "2000", "--retries", "2", "read", "temp"});
    EXPECT_EQ(r.code, kExitPort) << r.err;
    EXPECT_EQ(r.err, "tq80ctl: the port failed: reading from the port failed: "
                     "/dev/ttyUSB0 has gone away while open.\n");
    // Not asked again, and well before the 2 s time-out.
    EXPECT_EQ(rig.lib.writes().size(), 1u);
    EXPECT_LT(rig.time.now(), 200u);
}

TEST(CtlContext, AFailedWriteIsAPortFailure) {
    Rig rig;
    rig.lib.failCall("sio_write", -1);
    const Result r = rig.run({"--port", "1", "read", "temp"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_EQ(r.err, "tq80ctl: the port failed: writing to the port failed\n");
}

} // namespace
} // namespace tq80::ctl::test

namespace tq80::ctl::test {
namespace {

// Whatever the line brings instead of the reply, tq80ctl ends with 1 or 3 and
// never reads past what came. Half the frames carry a good CRC, so that they
// get past the first check.
TEST(CtlContext, RandomRepliesAreRefusedWithoutHarm) {
    std::mt19937 rng(2024);
    for (int i = 0; i < 300; ++i) {
        ByteArray junk(std::uniform_int_distribution<std::size_t>(0, 40)(rng));
        for (auto& b : junk) {
            b = static_cast<std::uint8_t>(rng());
        }
        if (!junk.empty() && (i & 1)) {
            junk[0] = 0x01;
            if (junk.size() > 1) {
                junk[1] = static_cast<std::uint8_t>(i % 3 == 0 ? 0x03 : i % 3 == 1 ? 0x83 : 0x06);
            }
            junk = withCrc(junk);
        }
        SCOPED_TRACE(GetHEXString(junk));
        Rig rig;
        rig.device.fault = [&](Delivery& d) { d.bytes = junk; };
        const Result r = rig.run({"--port", "1", "--json", "read", "temp", "all"});
        EXPECT_TRUE(r.code == kExitDeviceError || r.code == kExitNoReply) << r.code << r.err;
        EXPECT_NE(r.out.find("{\"error\":"), std::string::npos);
        EXPECT_LT(rig.time.now(), 600u);
    }
}

} // namespace
} // namespace tq80::ctl::test
