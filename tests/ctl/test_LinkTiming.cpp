// When a transaction ends and when the next may begin, in virtual time: the
// reply is taken the moment it is whole, requests keep 3.5 characters of
// silence between them, and the time-out runs from the end of the request.

#include "CtlRig.h"

namespace tq80::ctl::test {
namespace {

using Delivery = testkit::AttachedDevice::Delivery;

double charMs(int baud) {
    return 10.0 * 1000.0 / baud;
}

TEST(CtlTiming, ATransactionEndsWhenTheExpectedReplyIsWhole) {
    struct Case {
        int baud;
        std::vector<std::string> command;
        bool exception;
        std::size_t replyBytes;
    };
    for (const Case& c : {Case{9600, {"read", "temp", "all"}, false, 21},
                          Case{9600, {"read", "temp", "all"}, true, 5},
                          Case{9600, {"write", "offset", "1", "1"}, false, 8},
                          Case{115200, {"read", "temp", "all"}, false, 21}}) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + testing::PrintToString(c.command));
        Rig rig;
        rig.model.setLineSettings({c.baud, 0, 1});
        if (c.exception) {
            rig.device.fault = [](Delivery& d) { d.bytes = hexBytes("01 83 02 C0 F1"); };
        }
        std::vector<std::string> args{"--port", "1", "--baud", std::to_string(c.baud)};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, c.exception ? kExitDeviceError : kExitDone) << r.err;
        ASSERT_EQ(rig.lib.writes().size(), 1u);
        const double sentAt = static_cast<double>(rig.lib.writes()[0].at);
        const double requestChars = static_cast<double>(rig.lib.writes()[0].bytes.size());
        // The model answers after the request's last character and its turnaround.
        const double replyWhole =
            sentAt + (requestChars + static_cast<double>(c.replyBytes)) * charMs(c.baud) +
            sim::kTurnaroundMs;
        EXPECT_GE(static_cast<double>(rig.time.now()), replyWhole);
        EXPECT_LT(static_cast<double>(rig.time.now()), replyWhole + 1.0);
    }
}

TEST(CtlTiming, RequestsAreKeptApartByThreeAndAHalfCharacters) {
    for (int baud : {9600, 115200}) {
        SCOPED_TRACE(baud);
        Rig rig;
        rig.model.setLineSettings({baud, 0, 1});
        const Result r = rig.run({"--port", "1", "--baud", std::to_string(baud), "watch",
                                  "--interval", "0", "--count", "4"});
        EXPECT_EQ(r.code, kExitDone) << r.err;
        const auto& w = rig.lib.writes();
        ASSERT_EQ(w.size(), 4u);
        const double silence = baud > 19200 ? 1.75 : 3.5 * charMs(baud);
        const double exchange = (8 + 21) * charMs(baud) + sim::kTurnaroundMs;
        for (std::size_t i = 1; i < w.size(); ++i) {
            const double gap = static_cast<double>(w[i].at - w[i - 1].at);
            EXPECT_GE(gap, exchange + silence);
            // Back to back: no more than the step of virtual time on top.
            EXPECT_LE(gap, exchange + silence + 2.0);
        }
    }
}

TEST(CtlTiming, TheTimeOutRunsFromTheEndOfTheRequestAndFromEachByte) {
    // A device that stays silent: given up 500 ms after the request left.
    Rig silent;
    silent.model.setStation(2);
    Result r = silent.run({"--port", "1", "read", "temp", "1"});
    EXPECT_EQ(r.code, kExitNoReply);
    const double requestEnd = static_cast<double>(silent.lib.writes()[0].at) + 8 * charMs(9600);
    EXPECT_GE(static_cast<double>(silent.time.now()), requestEnd + 500);
    EXPECT_LT(static_cast<double>(silent.time.now()), requestEnd + 502);

    // A slow device that starts 450 ms late is still heard, and a pause of
    // 400 ms inside the reply does not cut it.
    Rig slow;
    slow.device.fault = [](Delivery& d) {
        d.startMs += 450;
        d.gapAt = 3;
        d.gapAfter = 400.0;
    };
    r = slow.run({"--port", "1", "read", "temp", "all"});
    EXPECT_EQ(r.code, kExitDone) << r.err;

    // A pause longer than the time-out is.
    Rig broken;
    broken.device.fault = [](Delivery& d) {
        d.gapAt = 3;
        d.gapAfter = 600.0;
    };
    r = broken.run({"--port", "1", "read", "temp", "all"});
    EXPECT_EQ(r.code, kExitDeviceError);
    EXPECT_NE(r.err.find("the reply stopped after 3 of 21 bytes"), std::string::npos) << r.err;
}

TEST(CtlTiming, TheFirstRequestOnAPortJustOpenedGoesAtOnce) {
    for (int baud : {9600, 115200}) {
        SCOPED_TRACE(baud);
        Rig rig;
        rig.model.setLineSettings({baud, 0, 1});
        const Result r = rig.run({"--port", "1", "--baud", std::to_string(baud), "read", "temp"});
        EXPECT_EQ(r.code, kExitDone) << r.err;
        ASSERT_EQ(rig.lib.writes().size(), 1u);
        EXPECT_EQ(rig.lib.writes()[0].at, 0u);
    }
}

TEST(CtlTiming, StaleBytesAreDroppedBeforeTheRequestAndTheTraceShowsEveryFrame) {
    Rig rig;
    // Bytes that land between two readings: the second request waits for a
    // silence after them.
    rig.lib.deliver(1, 40, {0xAA, 0xBB});
    const Result r =
        rig.run({"--port", "1", "--verbose", "watch", "--count", "2", "--interval", "50"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    ASSERT_EQ(rig.lib.writes().size(), 2u);
    const auto firstAt = rig.lib.writes()[0].at;
    const auto secondAt = rig.lib.writes()[1].at;
    EXPECT_EQ(firstAt, 0u);
    // The stale bytes end a silence of their own before the request goes.
    EXPECT_GE(static_cast<double>(secondAt), 50 + 3.5 * charMs(9600));
    EXPECT_LE(static_cast<double>(secondAt), 50 + 3.5 * charMs(9600) + 1.0);
    const std::string request = GetHEXString(rig.lib.writes()[0].bytes);
    EXPECT_EQ(request, "01 03 00 28 00 08 C4 04");
    const std::string reply =
        GetHEXString(withCrc(hexBytes("01 03 10 00 D2 00 DC 00 E6 00 F0 00 FA 01 04 01 0E 01 18")));
    // Each reply is whole after the request, the turnaround and 21 characters.
    const auto replyEnd = [](std::uint64_t sent) {
        return static_cast<std::uint64_t>(
            std::ceil(static_cast<double>(sent) + 29 * charMs(9600) + sim::kTurnaroundMs));
    };
    auto stamp = [](std::uint64_t ms) {
        return "2024-05-01T10:00:00." +
               std::string(ms < 10    ? "00"
                           : ms < 100 ? "0"
                                      : "") +
               std::to_string(ms) + "Z";
    };
    EXPECT_EQ(r.err, stamp(firstAt) + " TX " + request + "\n" + stamp(replyEnd(firstAt)) + " RX " +
                         reply + "\n" + stamp(50) + " RX AA BB (stale, dropped)\n" +
                         stamp(secondAt) + " TX " + request + "\n" + stamp(replyEnd(secondAt)) +
                         " RX " + reply + "\n");
}

} // namespace
} // namespace tq80::ctl::test
