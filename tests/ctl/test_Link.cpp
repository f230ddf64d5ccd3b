// The link's exchange over gateways that misbehave and lines that stop
// short, in virtual time: what ends an exchange, when, and what the user is
// told.

#include "CtlRig.h"
#include "testkit/HostileGateway.h"

#include <algorithm>
#include <fstream>

namespace tq80::ctl::test {
namespace {

using Answer = testkit::HostileGateway::Answer;
using Delivery = testkit::AttachedDevice::Delivery;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Joins a Rig to a gateway that follows a script. The rig's environment keeps a pointer to the
// gateway member, so the object must stay where it was built: a copy would still point at the
// original's gateway.
struct HostileRig {
    explicit HostileRig(Framing framing)
        : gateway(rig.time, rig.model, framing)
        , framing(framing) {
        rig.env.socket = &gateway;
    }
    // The framing put on the command line is the one the gateway was built with. A second call
    // goes on with the same clock, model and script, as the restart test does.
    Result run(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"--tcp", "gw:502", "--framing", framing == Framing::Rtu ? "rtu" : "mbap"});
        return rig.run(args);
    }
    double now() const { return static_cast<double>(rig.time.now()); }

    // rig has to be declared before gateway, whose constructor takes rig.time and rig.model:
    // members are built in the order of declaration.
    Rig rig;
    testkit::HostileGateway gateway;
    Framing framing;
};

constexpr Framing kFramings[] = {Framing::Rtu, Framing::Mbap};

const char* nameOf(Framing f) {
    return f == Framing::Rtu ? "rtu" : "mbap";
}

// Exceptions 0A and 0B are the gateway's word, not the device's, so they count as a missing reply:
// kExitNoReply for a single command, an absent station for a scan, and a reason to try again under
// --retries.
TEST(CtlLink, AGatewaysWordThatTheStationIsAbsentIsNoReply) {
    for (const Framing framing : kFramings) {
        for (const std::uint8_t code : {0x0A, 0x0B}) {
            SCOPED_TRACE(std::string(nameOf(framing)) + " " + std::to_string(code));
            const std::string reason =
                code == 0x0A
                    ? "the gateway answered with exception 0A (gateway path unavailable)"
                    : "the gateway answered with exception 0B (gateway target device failed to "
                      "respond)";
            // Station 1 is there; the gateway finds nobody at the others.
            const auto absentAbove1 = [code](int, const ByteArray& request) {
                Answer a;
                // The script sees the station as the first byte in both framings, so it is handed
                // the request without the Modbus TCP header, which would begin with the
                // transaction.
                if (request[0] != 1) {
                    a.gatewayException = code;
                }
                return a;
            };
            HostileRig scan(framing);
            scan.gateway.script = absentAbove1;
            Result r = scan.run({"scan", "--from", "1", "--to", "20"});
            EXPECT_EQ(r.code, kExitDone) << r.err;
            EXPECT_EQ(r.out, "station 1 answers\n1 station answered: 1\n");

            struct Case {
                std::vector<std::string> command;
                std::string message;
            };
            // The expected text is this prefix joined to the gateway's reason. The prefix names
            // the default time-out of 500 ms, as no --timeout is given, and with one retry also
            // the 2 attempts.
            for (const Case& c :
                 {Case{{"-a", "2", "read", "temp", "1"}, "no reply from station 2 within 500 ms: "},
                  Case{{"-a", "2", "dump"}, "no reply from station 2 within 500 ms: "},
                  Case{{"-a", "2", "watch", "--count", "1"},
                       "no reply from station 2 within 500 ms: "},
                  Case{{"-a", "2", "--retries", "1", "read", "id"},
                       "no reply from station 2 within 500 ms (2 attempts): "}}) {
                SCOPED_TRACE(testing::PrintToString(c.command));
                HostileRig g(framing);
                g.gateway.script = absentAbove1;
                r = g.run(c.command);
                EXPECT_EQ(r.code, kExitNoReply) << r.err;
                EXPECT_TRUE(contains(r.err, c.message + reason + "\n")) << r.err;
            }

            // apply, and a retry that finds the station there the second time.
            const std::string file = privateTempPath("tq80ctl-link-apply.json");
            std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({"sensor": "PT1000"})";
            HostileRig apply(framing);
            apply.gateway.script = absentAbove1;
            r = apply.run({"-a", "3", "apply", file});
            EXPECT_EQ(r.code, kExitNoReply) << r.err;
            EXPECT_TRUE(contains(r.err, reason)) << r.err;

            HostileRig retried(framing);
            retried.gateway.script = [code](int n, const ByteArray&) {
                Answer a;
                // n counts the requests from 1, so the first attempt gets the exception and the
                // retry gets the device's reply.
                if (n == 1) {
                    a.gatewayException = code;
                }
                return a;
            };
            r = retried.run({"--retries", "1", "read", "temp", "1"});
            EXPECT_EQ(r.code, kExitDone) << r.err;
            EXPECT_EQ(retried.gateway.sent.size(), 2u);
        }
    }
}

// Request 1 is answered after the time-out, request 3 late but in time: the
// late answer to the first must not pass for the answer to a later one.
TEST(CtlLink, ALateReplyOverRtuFramingIsNotTakenForTheNextOne) {
    for (const Framing framing : kFramings) {
        SCOPED_TRACE(nameOf(framing));
        HostileRig g(framing);
        // Station 5 and 19200 bit/s differ from the defaults 1 and 9600, so a reply taken for the
        // wrong request would show in the dump's values.
        g.rig.model.setStation(5);
        g.rig.model.setLineSettings({19200, 0, 1});
        g.gateway.script = [](int n, const ByteArray&) {
            Answer a;
            // With the default time-out of 500 ms request 1 is given up and sent again as request
            // 2, and its first answer, at 600 ms, can fall into a later exchange. RTU framing has
            // no transaction identifier to tell such an answer apart. Request 3 waits 175 ms for
            // its own reply, which gives the old one time to come first.
            if (n == 1) {
                a.afterMs = 600;
            } else if (n == 3) {
                a.afterMs = 175;
            }
            return a;
        };
        const Result r = g.run({"-a", "5", "--retries", "1", "dump"});
        EXPECT_EQ(r.code, kExitDone) << r.err;
        EXPECT_TRUE(contains(r.out, "\"baud\": 19200")) << r.out;
        EXPECT_TRUE(contains(r.out, "\"station\": 5")) << r.out;
    }
}

// However the gateway sends, an exchange ends within the time-out and the
// reply's own time on the line (here at 9600 bit/s, the link's rate).
TEST(CtlLink, AnExchangeOverAGatewayIsBoundedAsAWhole) {
    struct Case {
        Framing framing;
        double msPerByte;
        int foreign;
        std::size_t rtuLength; // what the allowance is reckoned for
    };
    // The reply for one channel is 7 bytes in RTU form. At 60 ms a byte over Modbus TCP the six
    // header bytes are in after about 360 ms, so the limit is 500 + 7.3 + 1 ms, while the whole 11
    // bytes would need about 660. At 400 ms a byte the length is still unknown at 500 ms, and 256
    // characters allow 266.7 ms more.
    const double charMs = 10.0 * 1000.0 / 9600;
    // Until the reply's header tells its length, the longest frame's time.
    for (const Case& c : {Case{Framing::Mbap, 400, 0, 256}, Case{Framing::Rtu, 400, 0, 256},
                          Case{Framing::Mbap, 60, 0, 7}, Case{Framing::Rtu, 100, 0, 7},
                          Case{Framing::Mbap, 100, 17, 256}, Case{Framing::Mbap, 30, 17, 256}}) {
        SCOPED_TRACE(std::string(nameOf(c.framing)) + " " + std::to_string(c.msPerByte) + " " +
                     std::to_string(c.foreign));
        HostileRig g(c.framing);
        g.gateway.script = [&](int, const ByteArray&) {
            Answer a;
            a.afterMs = 0;
            a.msPerByte = c.msPerByte;
            // Frames of other transactions must not start the time-out anew: the limit with 17 of
            // them is the same as for a reply whose length never becomes known.
            a.foreignFrames = c.foreign;
            return a;
        };
        const Result r = g.run({"--timeout", "500", "read", "temp", "1"});
        // The exit code is left open apart from success, since a reply that began and one that
        // never did may be reported differently.
        EXPECT_NE(r.code, kExitDone) << r.out;
        EXPECT_LE(g.now(), 500 + charMs * static_cast<double>(c.rtuLength) + 1.0) << r.err;
        EXPECT_GE(g.now(), 500.0);
        ASSERT_EQ(g.gateway.sent.size(), 1u);
    }
}

TEST(CtlLink, CtrlCEndsAnExchangeAtOnce) {
    for (const Framing framing : kFramings) {
        SCOPED_TRACE(nameOf(framing));
        // A gateway that drips, and one that is silent, with a long time-out.
        for (const double drip : {0.0, 400.0}) {
            HostileRig g(framing);
            g.gateway.script = [&](int, const ByteArray&) {
                Answer a;
                a.silent = drip == 0;
                a.afterMs = 0;
                a.msPerByte = drip;
                return a;
            };
            // A condition on the virtual clock that holds from 300 ms on. With a time-out of 60 s,
            // an end by 301 ms cannot come from the time-out.
            g.rig.waiter.interruption = [&] { return g.rig.time.now() >= 300; };
            Result r = g.run({"--timeout", "60000", "read", "temp", "1"});
            EXPECT_EQ(r.code, kExitNoReply);
            EXPECT_EQ(r.err, "tq80ctl: interrupted while waiting for the reply of station 1\n");
            EXPECT_LE(g.now(), 301.0);
        }
        // watch stops as at an interruption between readings.
        HostileRig w(framing);
        w.gateway.script = [](int n, const ByteArray&) {
            Answer a;
            // The first request is answered and later ones are not, so the interruption leaves one
            // reading. The exchange it cuts off is not counted as a failure, and the exit code is
            // kExitDone, where the single read above gives kExitNoReply.
            a.silent = n > 1;
            return a;
        };
        w.rig.waiter.interruption = [&] { return w.rig.time.now() >= 1300; };
        const Result r = w.run({"--timeout", "60000", "watch", "--count", "3"});
        EXPECT_EQ(r.code, kExitDone) << r.err;
        EXPECT_EQ(r.err, "tq80ctl: stopped after 1.3 s: 1 reading, no failures\n");
        EXPECT_LE(w.now(), 1301.0);
    }
}

TEST(CtlLink, WhatCameInsteadOfTheReplyIsSaid) {
    // Frames of other transactions alone.
    HostileRig foreign(Framing::Mbap);
    foreign.gateway.script = [](int, const ByteArray&) {
        Answer a;
        a.foreignFrames = 3;
        a.spoil = [](ByteArray& b) { b.clear(); };
        return a;
    };
    Result r = foreign.run({"read", "temp", "1"});
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(r.err, "tq80ctl: no reply from station 1 within 500 ms: only 3 frames of other "
                     "transactions came, none answering this request\n");

    // An MBAP length that frames one byte more than the PDU holds.
    HostileRig length(Framing::Mbap);
    length.gateway.script = [](int, const ByteArray&) {
        Answer a;
        // The length field goes from 19 to 20 and a zero byte is added to match, so the frame is
        // whole by its header and the PDU alone disagrees: unit, function, byte count and 16 data
        // bytes make 19. Without the added byte the reply would stop short instead.
        a.spoil = [](ByteArray& b) {
            b[5] = static_cast<std::uint8_t>(b[5] + 1);
            b.push_back(0);
        };
        return a;
    };
    r = length.run({"read", "temp", "all"});
    EXPECT_EQ(r.code, kExitDeviceError);
    EXPECT_TRUE(contains(r.err, "malformed reply to station 1: the Modbus TCP length field gives "
                                "20 bytes of unit and PDU, but the PDU's own length makes 19 ["))
        << r.err;

    // Silence through the gateway: perhaps the other framing.
    for (const Framing framing : kFramings) {
        HostileRig silent(framing);
        silent.gateway.script = [](int, const ByteArray&) {
            Answer a;
            a.silent = true;
            return a;
        };
        r = silent.run({"--timeout", "100", "read", "temp", "1"});
        EXPECT_EQ(r.code, kExitNoReply);
        EXPECT_EQ(r.err,
                  std::string("tq80ctl: no reply from station 1 within 100 ms: nothing came back "
                              "through the gateway; if it speaks ") +
                      (framing == Framing::Mbap ? "RTU over TCP, try --framing rtu\n"
                                                : "Modbus TCP, try --framing mbap\n"));
    }
}

// The silence that gives up a reply cut short runs from its last byte, also
// when the port wakes the master only once the whole rest is there.
TEST(CtlLink, AReplyCutShortIsGivenUpOneTimeOutAfterItsLastByte) {
    struct Case {
        int baud;
        int timeout;
        std::vector<std::string> command;
    };
    for (const Case& c : {Case{1200, 200, {"--retries", "1", "read", "temp", "all"}},
                          Case{9600, 500, {"--retries", "1", "read", "temp", "all"}},
                          Case{9600, 200, {"watch", "--count", "2", "--interval", "0"}}}) {
        for (const std::size_t cut : {4u, 10u}) {
            SCOPED_TRACE(std::to_string(c.baud) + " " + std::to_string(cut) + " " +
                         testing::PrintToString(c.command));
            Rig rig;
            rig.model.setLineSettings({c.baud, 0, 1});
            rig.waiter.readable = [&] { return rig.lib.readableBytes(1); };
            std::vector<double> lastByte;
            const double charMs = 10.0 * 1000.0 / c.baud;
            // Notes when the last byte that is kept has crossed the line: at 1200 bit/s ten
            // characters of 8.33 ms end 83.3 ms after the start. The full reply has 21 bytes, so
            // resize shortens it at both lengths.
            rig.device.fault = [&](Delivery& d) {
                d.bytes.resize(cut);
                lastByte.push_back(d.startMs + charMs * static_cast<double>(cut));
            };
            std::vector<std::string> args{"--port",    "1",
                                          "--baud",    std::to_string(c.baud),
                                          "--timeout", std::to_string(c.timeout)};
            args.insert(args.end(), c.command.begin(), c.command.end());
            const Result r = rig.run(args);
            EXPECT_EQ(r.code, kExitDeviceError) << r.err;
            ASSERT_EQ(rig.lib.writes().size(), 2u);
            ASSERT_GE(lastByte.size(), 1u);
            // The second request marks the moment the first reply was given up, be it a retry or
            // watch's next round. The 3.5 characters of silence due before a request do not shift
            // it: even at 1200 bit/s they take 29 ms, well within the 200 ms time-out.
            const double next = static_cast<double>(rig.lib.writes()[1].at);
            EXPECT_GE(next, lastByte[0] + c.timeout - 1.0);
            // The clock's whole milliseconds, and the read's own step, on top.
            EXPECT_LE(next, lastByte[0] + c.timeout + 2.0);
        }
    }
}

// A restart's echo that began and stopped short: the device took it.
TEST(CtlLink, ARestartWhoseEchoStopsShortMayBeUnderWay) {
    const std::string underWay =
        "; the device took the restart and may be restarting: ask it again in a few seconds";
    for (const Framing framing : kFramings) {
        SCOPED_TRACE(nameOf(framing));
        for (const std::size_t keep : {1u, 4u}) {
            SCOPED_TRACE(keep);
            HostileRig r(framing);
            // keep counts from the station byte on, so the six header bytes of Modbus TCP are
            // added to it and the same part of the echo survives in both framings.
            const std::size_t header = framing == Framing::Mbap ? 6 : 0;
            r.gateway.script = [&](int, const ByteArray&) {
                Answer a;
                a.spoil = [&](ByteArray& b) { b.resize(header + keep); };
                return a;
            };
            // The read is the counterpart: its reply is cut in the same way but must not bring the
            // note about a restart.
            for (const std::vector<std::string>& command :
                 {std::vector<std::string>{"restart"},
                  std::vector<std::string>{"read", "temp", "1"}}) {
                const Result res = r.run(command);
                const bool restart = command[0] == "restart";
                EXPECT_EQ(res.code, kExitDeviceError) << res.err;
                // Two bytes of the echo at least: one alone may be noise.
                EXPECT_EQ(contains(res.err, underWay), restart && keep >= 2) << res.err;
            }
        }
    }
    // On a serial line, and at the end of apply --restart.
    Rig rig;
    rig.device.fault = [](Delivery& d) {
        // Picks out the restart's echo by its eight bytes, function 06 and register 0025, and
        // leaves other replies whole. The three bytes kept are those the message shows in
        // brackets.
        if (d.bytes.size() == 8 && d.bytes[1] == 0x06 && d.bytes[2] == 0x00 && d.bytes[3] == 0x25) {
            d.bytes.resize(3);
        }
    };
    Result res = rig.run({"--port", "1", "restart"});
    EXPECT_EQ(res.code, kExitDeviceError);
    EXPECT_TRUE(contains(res.err, underWay + " [01 06 00]")) << res.err;
}

} // namespace
} // namespace tq80::ctl::test
