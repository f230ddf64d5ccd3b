// scan against the device model in virtual time.

#include "Checks.h"
#include "CtlRig.h"

namespace tq80::ctl::test {
namespace {

TEST(CtlScan, ReportsEveryStationThatAnswers) {
    Rig rig;
    rig.model.setStation(5);
    Result r = rig.run({"--port", "1", "--timeout", "50", "scan", "--from", "1", "--to", "7"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "station 5 answers\n1 station answered: 5\n");
    // The scan does not stop at the first answer: stations 6 and 7 are asked although 5 has
    // already replied. The ASSERT guards the indexing below.
    ASSERT_EQ(rig.sent().size(), 7u);
    // Request i goes to station i + 1 because the scan starts at 1. Each one reads a single
    // register (00 01) at address 00 1E with function 03, and the last two bytes are the CRC.
    EXPECT_EQ(rig.sent()[1], "02 03 00 1E 00 01 E4 3F");
    EXPECT_EQ(rig.sent()[4], "05 03 00 1E 00 01 E5 88");

    Rig json;
    json.model.setStation(247);
    // Without --from and --to the scan covers 1 to 247, so the device placed at the very end
    // proves the upper bound: 247 requests, one answer.
    r = json.run({"--port", "1", "--json", "--timeout", "20", "scan"});
    EXPECT_EQ(r.code, kExitDone);
    EXPECT_EQ(r.out, "{\"station\":247,\"address\":247}\n{\"answered\":1,\"stations\":\"247\"}\n");
    EXPECT_EQ(json.sent().size(), 247u);

    // A station that answers with an exception is there all the same.
    Rig refusing;
    refusing.model.setStation(2);
    // The reply of station 2 is replaced by a Modbus exception: function 03 with its high bit set
    // gives 83, followed by exception code 02. Stations 1 and 3 stay silent, so they do not show
    // up in the summary.
    refusing.device.fault = [](testkit::AttachedDevice::Delivery& d) {
        d.bytes = withCrc(hexBytes("02 83 02"));
    };
    r = refusing.run({"--port", "1", "--json", "--timeout", "20", "scan", "--to", "3"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, R"({"station":2,"exception":2,"name":"illegal data address"})"
                     "\n"
                     R"({"answered":1,"stations":"2"})"
                     "\n");

    Rig nobody;
    nobody.model.setStation(9);
    // When nobody answers, the summary still goes to standard output, while the reason, with the
    // range and the timeout, goes to the error stream.
    r = nobody.run({"--port", "1", "--timeout", "20", "scan", "--from", "1", "--to", "3"});
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(r.out, "0 stations answered\n");
    EXPECT_EQ(r.err, "tq80ctl: no station from 1 to 3 answered within 20 ms\n");
}

// scan's last line is what --station takes, so that its findings feed watch.
TEST(CtlScan, TheStationsFoundAreAListForWatch) {
    Rig rig;
    std::vector<std::unique_ptr<sim::DeviceModel>> more;
    for (const int st : {3, 4, 9, 10, 11, 20}) {
        more.push_back(std::make_unique<sim::DeviceModel>(st));
        more.back()->setStation(static_cast<std::uint8_t>(st));
        // Channel 1 differs from station to station, in tenths: station 9 gets 109, shown as 10.9.
        // A row printed under the wrong station would therefore be noticed.
        more.back()->setTemperature(1, static_cast<std::int16_t>(100 + st));
        rig.device.attach(*more.back());
    }
    Result r = rig.run({"--port", "1", "--json", "--timeout", "20", "scan", "--to", "30"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    const std::string last = r.out.substr(r.out.rfind('{'));
    // A run of three becomes a range, 9,10,11 to 9-11, while the pair 3,4 stays a plain list.
    // Station 1 is the rig's own model, which makes seven with the six attached.
    EXPECT_EQ(last, "{\"answered\":7,\"stations\":\"1,3,4,9-11,20\"}\n");
    r = rig.run({"--port", "1", "scan", "--to", "30", "--timeout", "20"});
    EXPECT_TRUE(contains(r.out, "\n7 stations answered: 1,3,4,9-11,20\n")) << r.out;

    rig.lib.clearCalls();
    // Counting from here keeps the requests of the two scans out of the check below.
    const std::size_t before = rig.lib.writes().size();
    r = rig.run({"--port", "1", "--station", "1,3,4,9-11,20", "watch", "--count", "1"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // A count of 1 means one round over the whole list, so seven stations make seven requests.
    ASSERT_EQ(rig.lib.writes().size(), before + 7);
    int row = 0;
    for (const int st : {1, 3, 4, 9, 10, 11, 20}) {
        const auto& w = rig.lib.writes()[before + static_cast<std::size_t>(row++)];
        EXPECT_EQ(w.bytes[0], st);
        const std::string ch1 = st == 1 ? "21.0" : oneDecimal(100 + st);
        EXPECT_TRUE(contains(r.out, "  station " + std::to_string(st) + "  CH1 " + ch1 + "  CH2"))
            << r.out;
    }
}

} // namespace
} // namespace tq80::ctl::test
