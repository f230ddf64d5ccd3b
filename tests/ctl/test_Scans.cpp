// detect, scan and watch against the device model in virtual time.

#include "CtlRig.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tq80::ctl::test {
namespace {

using Delivery = testkit::AttachedDevice::Delivery;

// The probe reads five registers from address 0 with function 03 and is sent to station 0. The
// station that detect reports is thus not the one in the request: the tests see station 1 named in
// answer to this frame.
const std::string kProbe = "00 03 00 00 00 05 84 18";

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// As bytes: Windows' text mode would hide the line ends under test.
std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a test that must tell a missing
    // file from an empty one has to open it itself.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The (port, rate code) of every sio_ioctl, in order.
std::vector<std::pair<int, int>> linesSet(const testkit::RecordingSerialLibrary& lib) {
    std::vector<std::pair<int, int>> out;
    for (const std::string& c : lib.calls()) {
        int port = 0;
        int code = 0;
        int mode = 0;
        // A result of 3 means that the name matched and all three numbers were read, which drops
        // the other library calls from the list. The mode is parsed just to complete the match.
        if (std::sscanf(c.c_str(), "sio_ioctl(%d, %d, %d)", &port, &code, &mode) == 3) {
            out.emplace_back(port, code);
        }
    }
    return out;
}

TEST(CtlDetect, ScansPortsAndRatesAsTheWindowDoesAndReportsTheFirstAnswer) {
    // Ports 1 and 2 can be opened and the device is on port 2. Port 1 therefore goes through all
    // eight rates in vain, and port 2 stops at its sixth, 9600: 14 settings in all.
    Rig rig({1, 2}, 2);
    const Result r = rig.run({"detect"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "port 2 at 9600 bit/s: station 1 answered\n");
    // Rate codes of 300 600 1200 2400 4800 9600 19200 38400; ports 3 to 16
    // are never reached.
    const std::vector<std::pair<int, int>> expected = {{1, 5},  {1, 6},  {1, 7},  {1, 9}, {1, 10},
                                                       {1, 12}, {1, 13}, {1, 14}, {2, 5}, {2, 6},
                                                       {2, 7},  {2, 9},  {2, 10}, {2, 12}};
    EXPECT_EQ(linesSet(rig.lib), expected);
    const auto& w = rig.lib.writes();
    // One write for each rate set: a rate gets a single probe and no retry.
    ASSERT_EQ(w.size(), expected.size());
    for (const auto& write : w) {
        EXPECT_EQ(GetHEXString(write.bytes), kProbe);
    }
    // Each probe waits 80 bits / rate * 4.5, at least 100 ms, before the next
    // one is prepared (which then keeps the frame silence at its own rate).
    const std::vector<double> waits = {1200, 600, 300, 150, 100, 100, 100, 100};
    // The ninth entry is the first probe on port 2, so the last gap checked spans the change of
    // port. The entry is needed because the silence depends on the rate of the probe that follows,
    // not of the one before.
    const std::vector<int> rates = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 300};
    for (std::size_t i = 0; i + 1 < 9; ++i) {
        const double gap = static_cast<double>(w[i + 1].at - w[i].at);
        // The silence is 3.5 characters of 10 bits, in milliseconds. Between the first two probes
        // it is 35000 / 600, about 58 ms, so their gap must lie between 1200 and about 1260 ms,
        // including 2 ms of slack.
        const double silence = 3.5 * 10 * 1000.0 / rates[i + 1];
        EXPECT_GE(gap, waits[i]) << i;
        EXPECT_LE(gap, waits[i] + silence + 2) << i;
    }
    // Both ports must be closed at the end, the one that was given up as well as the one where the
    // device answered.
    EXPECT_FALSE(rig.lib.isOpen(1));
    EXPECT_FALSE(rig.lib.isOpen(2));
}

TEST(CtlDetect, NoiseAtAWrongRateIsNoAnswer) {
    Rig rig({1}, 1);
    rig.device.noiseAtWrongRate = true;
    // 19200 is the seventh of the eight rates. The six before it yield noise instead of silence,
    // and detect must pass over each of them, which makes the seven writes checked below.
    rig.model.setLineSettings({19200, 0, 1});
    const Result r = rig.run({"--json", "detect", "--ports", "1"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "{\"port\":1,\"device\":\"/dev/ttyUSB0\",\"baud\":19200,\"station\":1}\n");
    EXPECT_EQ(rig.lib.writes().size(), 7u);
}

TEST(CtlDetect, AnInterruptedScanSaysSo) {
    Rig rig({1}, 1);
    // The device listens at the last rate to be tried, so the interruption after two probes surely
    // comes before any answer.
    rig.model.setLineSettings({38400, 0, 1});
    rig.stopAfterWrites = 2;
    const Result r = rig.run({"detect", "--ports", "1"});
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(r.err, "tq80ctl: detect was interrupted before a device answered\n");
    EXPECT_EQ(rig.lib.writes().size(), 2u);
}

TEST(CtlDetect, NothingAnswersOrNothingOpens) {
    // The device sits on port 5, which is not among the ports that open. Two ports at two rates
    // give the four probes counted below.
    Rig quiet({1, 2}, 5);
    Result r = quiet.run({"detect", "--rates", "9600,19200"});
    EXPECT_EQ(r.code, kExitNoReply);
    // The message names the whole range searched, although just two ports opened. Ports that fail
    // to open are not reported one by one as long as some port could be probed.
    EXPECT_EQ(r.err,
              "tq80ctl: no device answered the probe at 9600 to 19200 bit/s on ports 1 to 16\n");
    EXPECT_EQ(quiet.lib.writes().size(), 4u);

    // With no port to open, the result is a port error rather than a missing reply, and the reason
    // for the port that was asked for is printed before the summary.
    Rig none({}, 1);
    none.ports.failures[3] = "Cannot open /dev/ttyS3: it is in use by another program.";
    r = none.run({"--port", "3", "detect"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_EQ(r.err, "tq80ctl: port 3: Cannot open /dev/ttyS3: it is in use by another program.\n"
                     "tq80ctl: none of the ports could be opened\n");
}

TEST(CtlScan, ReportsEveryStationThatAnswers) {
    Rig rig;
    rig.model.setStation(5);
    Result r = rig.run({"--port", "1", "--timeout", "50", "scan", "--from", "1", "--to", "7"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "station 5 answers\n1 station answered\n");
    ASSERT_EQ(rig.sent().size(), 7u);
    EXPECT_EQ(rig.sent()[1], "02 03 00 1E 00 01 E4 3F");
    EXPECT_EQ(rig.sent()[4], "05 03 00 1E 00 01 E5 88");

    Rig json;
    json.model.setStation(247);
    r = json.run({"--port", "1", "--json", "--timeout", "20", "scan"});
    EXPECT_EQ(r.code, kExitDone);
    EXPECT_EQ(r.out, "{\"station\":247,\"address\":247}\n");
    EXPECT_EQ(json.sent().size(), 247u);

    Rig nobody;
    nobody.model.setStation(9);
    r = nobody.run({"--port", "1", "--timeout", "20", "scan", "--from", "1", "--to", "3"});
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(r.out, "0 stations answered\n");
    EXPECT_EQ(r.err, "tq80ctl: no station from 1 to 3 answered within 20 ms\n");
}

// The log is named after the running test, so tests do not share a file. The name comes from
// current_test_info(), which is null outside a test, so a WatchRig must be created inside one.
// Rigs created in turn within one test share the path, and each starts by removing the file.
struct WatchRig : Rig {
    WatchRig() {
        // Channel 5 has no value in any test using this rig. That shows how a gap is written: an
        // empty CSV field, a null in JSON, and "sensor error" in the printed line.
        model.setSensorError(5, true);
        csv = testing::TempDir() + "tq80ctl-watch-" +
              testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
        // A watch adds to an existing log: start from none.
        std::remove(csv.c_str());
    }
    std::string csv;
};

TEST(CtlWatch, ReadsAtTheIntervalAndWritesCsvRows) {
    WatchRig rig;
    const Result r = rig.run({"--port", "1", "watch", "--count", "3", "--csv", rig.csv});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    ASSERT_EQ(rig.lib.writes().size(), 3u);
    // Without --interval a reading starts every 1000 ms. The times are exact, so the time taken by
    // a reply does not add up from one reading to the next.
    EXPECT_EQ(rig.lib.writes()[1].at, 1000u);
    EXPECT_EQ(rig.lib.writes()[2].at, 2000u);
    const std::string values = "21.0,22.0,23.0,24.0,,26.0,27.0,28.0,sensor error CH5\n";
    EXPECT_EQ(readFile(rig.csv), "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
                                 "2024-05-01T10:00:00.000Z," +
                                     values + "2024-05-01T10:00:01.000Z," + values +
                                     "2024-05-01T10:00:02.000Z," + values);
    const std::string line = "  CH1 21.0  CH2 22.0  CH3 23.0  CH4 24.0  CH5 sensor error  CH6 "
                             "26.0  CH7 27.0  CH8 28.0\n";
    EXPECT_EQ(r.out, "2024-05-01T10:00:00.000Z" + line + "2024-05-01T10:00:01.000Z" + line +
                         "2024-05-01T10:00:02.000Z" + line);
}

TEST(CtlWatch, AFailedReadingLeavesARowAndTheWatchGoesOn) {
    WatchRig rig;
    int replies = 0;
    // Emptying the second reply makes the second reading time out. The first and third pass
    // through unchanged.
    rig.device.fault = [&](Delivery& d) {
        if (++replies == 2) {
            d.bytes.clear();
        }
    };
    const Result r = rig.run({"--port", "1", "--json", "watch", "--count", "3", "--csv", rig.csv});
    // One failed reading is enough for the no-reply exit code, even though the watch went on and
    // the third reading succeeded. The failed one counts towards --count and is not repeated,
    // hence three writes.
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(rig.lib.writes().size(), 3u);
    const std::string csv = readFile(rig.csv);
    // Nine commas: eight empty channels between the time and the status. The row keeps its place
    // in time, and the 500 ms timeout does not delay the next reading, due at 10:00:02.
    EXPECT_TRUE(contains(csv, "\n2024-05-01T10:00:01.000Z,,,,,,,,,timeout\n")) << csv;
    EXPECT_TRUE(contains(csv, "\n2024-05-01T10:00:02.000Z,21.0,")) << csv;
    EXPECT_EQ(r.err, "tq80ctl: 2024-05-01T10:00:01.000Z: no reply from station 1 within 500 ms\n");
    const std::string temps = R"("station":1,"temperatures":[21.0,22.0,23.0,24.0,null,26.0,)"
                              R"(27.0,28.0],"sensor_errors":[5]})";
    EXPECT_EQ(r.out, R"({"time":"2024-05-01T10:00:00.000Z",)" + temps + "\n" +
                         R"({"time":"2024-05-01T10:00:01.000Z","error":"timeout",)"
                         R"("message":"no reply from station 1 within 500 ms"})"
                         "\n" +
                         R"({"time":"2024-05-01T10:00:02.000Z",)" + temps + "\n");
}

TEST(CtlWatch, RunsUntilInterruptedWithoutACount) {
    WatchRig rig;
    // Being interrupted is the normal end of a watch without --count, so the exit code is
    // kExitDone here, whereas an interrupted detect gives kExitNoReply.
    rig.stopAfterWrites = 5;
    const Result r = rig.run({"--port", "1", "watch", "--interval", "0"});
    EXPECT_EQ(r.code, kExitDone);
    EXPECT_EQ(rig.lib.writes().size(), 5u);
    EXPECT_FALSE(rig.lib.isOpen(1));
}

// What the chart was shown; it outlives the view, which run() destroys.
struct ViewLog {
    // One entry for each reading shown, holding all its channels.
    std::vector<std::vector<ChannelValue>> readings;
    std::size_t closeAfter = 0; // the user closes the window after this many readings
    bool open = true;
    bool waited = false;
};

// The view keeps no state of its own but writes through a reference to the log. The log must
// therefore be declared before anything that can own the view.
class FakeView final : public WatchView {
public:
    explicit FakeView(ViewLog& log)
        : log_(log) {}
    void add(WallTime, const std::vector<ChannelValue>& channels) override {
        log_.readings.push_back(channels);
        // The reading that closes the window is stored first, so closeAfter = 2 leaves two
        // readings in the log. Zero means that the window never closes by itself.
        if (log_.closeAfter != 0 && log_.readings.size() == log_.closeAfter) {
            log_.open = false;
        }
    }
    bool isOpen() const override { return log_.open; }
    // Returns at once instead of blocking, and just notes that the watch asked to wait.
    void waitUntilClosed(const std::function<bool()>&) override { log_.waited = true; }

private:
    ViewLog& log_;
};

TEST(CtlWatch, ThePlotGetsEveryReadingAndEndsTheWatchWhenClosed) {
    // Two ways for a watch to end: with 0 the window stays open and --count 3 ends it; with 2
    // there is no count, and closing the window must end it before a third request.
    for (std::size_t closeAfter : {0u, 2u}) {
        SCOPED_TRACE(closeAfter);
        WatchRig rig;
        ViewLog log;
        log.closeAfter = closeAfter;
        rig.env.openPlot = [&](std::string&) { return std::make_unique<FakeView>(log); };
        std::vector<std::string> args{"--port", "1", "watch", "--interval", "10", "--plot"};
        if (closeAfter == 0) {
            args.insert(args.end(), {"--count", "3"});
        }
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, kExitDone) << r.err;
        const std::size_t readings = closeAfter == 0 ? 3 : closeAfter;
        EXPECT_EQ(rig.lib.writes().size(), readings);
        ASSERT_EQ(log.readings.size(), readings);
        ASSERT_EQ(log.readings[0].size(), 8u);
        // Values are held in tenths, so 210 is 21.0. Index 4 is CH5, whose sensor error arrives as
        // a missing value rather than as a number.
        EXPECT_EQ(log.readings[0][0].tenths, std::optional<std::int16_t>(210));
        EXPECT_FALSE(log.readings[0][4].tenths.has_value());
        // After the last reading of --count the window stays until closed.
        EXPECT_EQ(log.waited, closeAfter == 0);
    }

    WatchRig headless;
    // A null view together with a reason means that no plot can be shown. The watch then ends as a
    // usage error before it makes a single library call.
    headless.env.openPlot = [](std::string& whyNot) {
        whyNot = "there is no display";
        return std::unique_ptr<WatchView>();
    };
    const Result h = headless.run({"--port", "1", "watch", "--plot"});
    EXPECT_EQ(h.code, kExitUsage);
    EXPECT_EQ(h.err, "tq80ctl: --plot: there is no display\n");
    EXPECT_TRUE(headless.lib.calls().empty());
}

TEST(CtlWatch, AnUnwritableCsvFileIsAUsageError) {
    WatchRig rig;
    const Result r =
        rig.run({"--port", "1", "watch", "--csv", "/nonexistent-dir/readings.csv", "--count", "1"});
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_EQ(r.err, "tq80ctl: cannot write /nonexistent-dir/readings.csv: No such file or "
                     "directory\n");
    EXPECT_TRUE(rig.lib.writes().empty());
    EXPECT_FALSE(rig.lib.isOpen(1));
}

void writeFile(const std::string& path, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before the caller goes on. Binary mode keeps LF and CRLF exactly as given.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

const std::string kHeader = "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n";
// The old row is dated before the rig's clock and has other values, so it cannot be confused with
// a row written by the test.
const std::string kOldRow = "2024-04-30T09:00:00.000Z,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,ok\n";
const std::string kNewRow =
    "2024-05-01T10:00:00.000Z,21.0,22.0,23.0,24.0,,26.0,27.0,28.0,sensor error CH5\n";

// An existing log is never lost: a watch adds to it, and only --overwrite
// replaces it.
TEST(CtlWatch, AnExistingLogIsAppendedToAndOnlyOverwrittenWhenAsked) {
    // An empty "before" means that no file is created at all. "err" holds the part of the message
    // after the file name, and is empty when nothing may be printed.
    struct Case {
        const char* name;
        std::string before;
        bool overwrite;
        int code;
        std::string after;
        std::string err;
    };
    // The cut line gets a line end first, so that the new row does not run into it. A CRLF header
    // still counts as our own, and the row added to it ends in LF. A foreign first line is
    // refused, unless --overwrite is given.
    const std::vector<Case> cases = {
        {"new file", "", false, kExitDone, kHeader + kNewRow, ""},
        {"our log", kHeader + kOldRow, false, kExitDone, kHeader + kOldRow + kNewRow, ""},
        {"our log, last line cut", kHeader + "2024-04-30T09", false, kExitDone,
         kHeader + "2024-04-30T09\n" + kNewRow, ""},
        {"CRLF header", "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\r\n", false, kExitDone,
         "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\r\n" + kNewRow, ""},
        {"someone else's file", "old\n", false, kExitUsage, "old\n",
         " is not a watch log of tq80ctl (its first line is not "
         "\"time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\"); it is left as it is. Name another "
         "file, or give --overwrite to replace it\n"},
        {"someone else's file, --overwrite", "old\n", true, kExitDone, kHeader + kNewRow, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchRig rig;
        if (!c.before.empty()) {
            writeFile(rig.csv, c.before);
        }
        std::vector<std::string> args{"--port", "1", "watch", "--count", "1", "--csv", rig.csv};
        if (c.overwrite) {
            args.push_back("--overwrite");
        }
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(readFile(rig.csv), c.after);
        EXPECT_EQ(r.err, c.err.empty() ? "" : "tq80ctl: " + rig.csv + c.err);
        if (c.code == kExitUsage) {
            // Refused before the port is touched.
            EXPECT_TRUE(rig.lib.calls().empty());
        }
    }
}

TEST(CtlWatch, ALogIsLeftAsItWasWhenThePortDoesNotOpen) {
    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "existing log" : "no log yet");
        WatchRig rig;
        if (exists) {
            writeFile(rig.csv, kHeader + kOldRow);
        }
        // The failure stays in force for both runs below.
        rig.lib.failCall("sio_open", -1);
        // The same file goes through a run without and a run with --overwrite. Neither may append
        // to it, empty it or create it, so replacing an old log has to wait until the port is
        // open.
        for (bool overwrite : {false, true}) {
            std::vector<std::string> args{"--port", "1", "watch", "--count", "3", "--csv", rig.csv};
            if (overwrite) {
                args.push_back("--overwrite");
            }
            EXPECT_EQ(rig.run(args).code, kExitPort);
        }
        // readFile() returns an empty string for a missing file too, so existence is checked by
        // opening the file here.
        std::ifstream in(rig.csv);
        EXPECT_EQ(static_cast<bool>(in), exists);
        if (exists) {
            EXPECT_EQ(readFile(rig.csv), kHeader + kOldRow);
        }
    }
}

// An output stream that takes nothing, as a full disk or a closed descriptor.
class RefusingBuffer final : public std::streambuf {
protected:
    // No put area is ever set, so each single character comes here, while blocks go to xsputn.
    // Both must fail, since a stream may use either. They set errno because the message expected
    // by the test ends in the system's text for ENOSPC.
    int_type overflow(int_type) override {
        errno = ENOSPC;
        return traits_type::eof();
    }
    std::streamsize xsputn(const char*, std::streamsize) override {
        errno = ENOSPC;
        // Taking 0 characters of a block is fewer than asked for, which makes the stream record
        // the failure.
        return 0;
    }
};

TEST(CtlWatch, OutputThatCannotBeWrittenEndsTheWatchWithExitCode5) {
    // The CSV file: nothing is asked of the device once the header cannot be written.
    WatchRig full;
    // /dev/full can be opened, but each write to it fails with ENOSPC. The error therefore shows
    // up when the header is written out, not when the file is opened.
    Result r = full.run({"--port", "1", "watch", "--count", "3", "--csv", "/dev/full"});
    EXPECT_EQ(r.code, kExitOutput);
    EXPECT_EQ(r.err, "tq80ctl: cannot write /dev/full: No space left on device\n");
    EXPECT_TRUE(full.lib.writes().empty());

    // Standard output: the first reading that cannot be written is the last.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--port", "1", "watch", "--count", "3"},
                                               {"--port", "1", "--json", "read", "temp"},
                                               {"--port", "1", "scan", "--from", "1", "--to", "3"},
                                               {"--help"},
                                               {"--version"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        WatchRig rig;
        RefusingBuffer refusing;
        std::ostream out(&refusing);
        std::ostringstream err;
        // Called directly rather than through rig.run(), so that the refusing stream can take the
        // place of standard output.
        const int code = ctl::run(args, out, err, rig.env);
        EXPECT_EQ(code, kExitOutput);
        EXPECT_EQ(err.str(), "tq80ctl: cannot write standard output: No space left on device\n");
        // At most one, because --help and --version need no request. The scan stops early as well:
        // station 1 answers, its line cannot be written, and stations 2 and 3 are not asked.
        EXPECT_LE(rig.lib.writes().size(), 1u);
    }
}

} // namespace
} // namespace tq80::ctl::test

namespace tq80::ctl::test {
namespace {

TEST(CtlDetect, ARateTheAdapterRefusesDoesNotHideTheOthers) {
    Rig rig({1}, 1);
    // 1200 is the third rate, so detect has to get past the refused 300 and the unanswered 600 to
    // find the device.
    rig.model.setLineSettings({1200, 0, 1});
    rig.ports.failures[1] = "the driver refused the setting";
    // The adapter refuses the first rate, 300 bit/s, and takes the others.
    rig.lib.failCall("sio_ioctl", -1, 1);
    int rates = 0;
    // The interruption check serves as a hook between rates: its second call, after 300 has been
    // refused, lifts the failure. It returns false each time, so detect is never stopped. The test
    // depends on how often detect makes this check; an extra call before the first rate is set
    // would lift the failure too soon.
    rig.env.interrupted = [&] {
        if (++rates == 2) {
            rig.lib.clearFailures();
        }
        return false;
    };
    const Result r = rig.run({"detect", "--ports", "1"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "port 1 (/dev/ttyUSB0) at 1200 bit/s: station 1 answered\n");
    // The refused setting is in the call log as well, so code 5 for 300 bit/s comes first, and the
    // list ends with code 7, the rate that was answered.
    EXPECT_EQ(linesSet(rig.lib), (std::vector<std::pair<int, int>>{{1, 5}, {1, 6}, {1, 7}}));
}

} // namespace
} // namespace tq80::ctl::test
