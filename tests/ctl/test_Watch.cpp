// watch against the device model in virtual time.

#include "Checks.h"
#include "CtlRig.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tq80::ctl::test {
namespace {

// As bytes: Windows' text mode would hide the line ends under test.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads raw characters, so spaces and line ends come through unchanged. A file that cannot be
    // opened gives an empty string, which makes a comparison fail instead of throwing.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A rig must be built inside a running test: current_test_info() is null outside one. Building it
// also clears the log path, so tests that loop build a new rig for each round to begin without a
// file.
struct WatchRig : Rig {
    WatchRig() {
        // One broken sensor lets an ordinary reading cover the gaps as well: an empty CSV field, a
        // null in JSON and the status "sensor error CH5". Expected rows throughout the tests below
        // depend on it.
        model.setSensorError(5, true);
        csv =
            privateTempPath(std::string("tq80ctl-watch-") +
                            testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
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
    // Times are virtual milliseconds. No --interval is given here, so these two lines also pin the
    // default of one second between readings.
    EXPECT_EQ(rig.lib.writes()[1].at, 1000u);
    EXPECT_EQ(rig.lib.writes()[2].at, 2000u);
    // A row has eleven fields: time, station, eight channels and status. The two commas between
    // 24.0 and 26.0 are the empty CH5 field.
    const std::string values = "1,21.0,22.0,23.0,24.0,,26.0,27.0,28.0,sensor error CH5\n";
    EXPECT_EQ(readFile(rig.csv), "time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
                                 "2024-05-01T10:00:00.000Z," +
                                     values + "2024-05-01T10:00:01.000Z," + values +
                                     "2024-05-01T10:00:02.000Z," + values);
    const std::string line = "  station 1  CH1 21.0  CH2 22.0  CH3 23.0  CH4 24.0  CH5 sensor "
                             "error  CH6 26.0  CH7 27.0  CH8 28.0\n";
    EXPECT_EQ(r.out, "2024-05-01T10:00:00.000Z" + line + "2024-05-01T10:00:01.000Z" + line +
                         "2024-05-01T10:00:02.000Z" + line);
}

TEST(CtlWatch, AFailedReadingLeavesARowAndTheWatchGoesOn) {
    WatchRig rig;
    int replies = 0;
    // The hook sees each reply before it is delivered. Emptying the bytes of the second one turns
    // it into silence, so the reading at 1 s fails while those at 0 s and 2 s succeed.
    rig.device.fault = [&](Delivery& d) {
        if (++replies == 2) {
            d.bytes.clear();
        }
    };
    const Result r = rig.run({"--port", "1", "--json", "watch", "--count", "3", "--csv", rig.csv});
    // The exit code remembers the failure although the last reading succeeded.
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(rig.lib.writes().size(), 3u);
    const std::string csv = readFile(rig.csv);
    // A failed reading keeps its station and the column count: eight empty channel fields, then
    // the reason as status.
    EXPECT_TRUE(contains(csv, "\n2024-05-01T10:00:01.000Z,1,,,,,,,,,timeout\n")) << csv;
    EXPECT_TRUE(contains(csv, "\n2024-05-01T10:00:02.000Z,1,21.0,")) << csv;
    EXPECT_EQ(r.err, "tq80ctl: 2024-05-01T10:00:01.000Z: no reply from station 1 within 500 ms\n");
    // The part of a good reading that does not change with time, shared by the first and third
    // lines of output. The failed reading between them is still one JSON object on standard
    // output, besides the message on standard error.
    const std::string temps = R"("station":1,"temperatures":[21.0,22.0,23.0,24.0,null,26.0,)"
                              R"(27.0,28.0],"sensor_errors":[5]})";
    EXPECT_EQ(r.out, R"({"time":"2024-05-01T10:00:00.000Z",)" + temps + "\n" +
                         R"({"time":"2024-05-01T10:00:01.000Z","error":"timeout","station":1,)"
                         R"("message":"no reply from station 1 within 500 ms"})"
                         "\n" +
                         R"({"time":"2024-05-01T10:00:02.000Z",)" + temps + "\n");
}

TEST(CtlWatch, RunsUntilInterruptedWithoutACount) {
    WatchRig rig;
    // Stands in for the user's interrupt. With neither --count nor a pause between readings, this
    // is what ends the run, and the port must be closed afterwards all the same.
    rig.stopAfterWrites = 5;
    const Result r = rig.run({"--port", "1", "watch", "--interval", "0"});
    EXPECT_EQ(r.code, kExitDone);
    EXPECT_EQ(rig.lib.writes().size(), 5u);
    EXPECT_FALSE(rig.lib.isOpen(1));
}

std::size_t countOf(const std::string& s, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Three transmitters on one line, read in turn; station 2 is silent for
// two rounds. Its rows say so, it is asked again every round, and the
// others are never held up beyond its time-out.
TEST(CtlWatch, SeveralStationsInTurnAndOneThatStopsAnsweringIsMarkedAndAskedAgain) {
    WatchRig rig;
    sim::DeviceModel two(2);
    sim::DeviceModel three(3);
    two.setStation(2);
    three.setStation(3);
    // Temperatures are set in tenths, so 312 is printed as 31.2. Each station gets its own CH1
    // value, 21.0, 31.2 or 31.3, which lets the row counts below tell the stations apart.
    two.setTemperature(1, 312);
    three.setTemperature(1, 313);
    rig.device.attach(two);
    rig.device.attach(three);
    int fromTwo = 0;
    rig.device.fault = [&](Delivery& d) {
        // The first byte of a reply is its station. Because && stops early, fromTwo advances for
        // station 2 alone, and the second comparison sees the value already incremented. Its
        // second and third replies are dropped, which are rounds 1 and 2 counted from 0.
        if (d.bytes[0] == 2 && (++fromTwo == 2 || fromTwo == 3)) {
            d.bytes.clear();
        }
    };
    const Result r = rig.run({"--port", "1", "-a", "1:3", "--timeout", "200", "watch", "--count",
                              "4", "--csv", rig.csv});
    EXPECT_EQ(r.code, kExitNoReply);
    const auto& w = rig.lib.writes();
    // --count counts rounds, not single readings: 4 rounds of 3 stations make 12 requests, the
    // unanswered ones included.
    ASSERT_EQ(w.size(), 12u);
    for (std::size_t i = 0; i < w.size(); ++i) {
        // Stations take turns in a fixed order: request 4, for example, is 4 % 3 + 1 = station 2.
        // A silent station is neither skipped nor asked twice in a round.
        EXPECT_EQ(w[i].bytes[0], i % 3 + 1) << i;
    }
    // Every round starts on time, silent station or not (the first once the
    // port has opened).
    EXPECT_LE(w[0].at, 4u);
    for (std::size_t round = 1; round < 4; ++round) {
        // The 200 ms lost on station 2 come out of the pause before the next round; they do not
        // push the schedule back.
        EXPECT_EQ(w[3 * round].at, 1000 * round) << round;
    }
    const std::string csv = readFile(rig.csv);
    EXPECT_EQ(countOf(csv, ",1,21.0,"), 4u) << csv;
    EXPECT_EQ(countOf(csv, ",3,31.3,"), 4u) << csv;
    EXPECT_EQ(countOf(csv, ",2,31.2,"), 2u) << csv;
    EXPECT_TRUE(contains(csv, "\n2024-05-01T10:00:01.0"));
    EXPECT_EQ(countOf(csv, ",2,,,,,,,,,timeout\n"), 2u) << csv;
    // The row after a time-out belongs to station 3 and is stamped in the tenth of a second from
    // 1.2 s: the round began at 1.0 s and waited 200 ms for station 2.
    EXPECT_TRUE(contains(csv, "Z,2,,,,,,,,,timeout\n2024-05-01T10:00:01.2")) << csv;
    EXPECT_EQ(countOf(r.out, "  station 2  CH1 31.2"), 2u) << r.out;
    EXPECT_EQ(countOf(r.err, "no reply from station 2 within 200 ms\n"), 2u) << r.err;
}

// The port goes away in the middle of a reading: the log says when, the
// port is opened again every second until it opens, the log says when it
// came back, and the readings go on.
TEST(CtlWatch, APortThatFailsIsOpenedAgainEverySecondAndTheLogGoesOn) {
    // The log file and standard error must be the same in both output forms; just standard output
    // differs, and is checked at the end for JSON.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        WatchRig rig;
        // The text given for a failure on port 1. It comes back as the tail of the reason in the
        // log and in the messages.
        rig.ports.failures[1] = "/dev/ttyUSB0 has gone away while open.";
        int replies = 0;
        rig.device.fault = [&](Delivery& d) {
            if (++replies == 2) {
                // Three bytes are too few for a reply, so the reading is still waiting when the
                // port fails 10 ms later. The time-out of 2000 ms is long enough that the failure,
                // not the time-out, ends the reading.
                d.bytes.resize(3);
                const auto lost = static_cast<std::uint64_t>(d.startMs) + 10;
                // Opening has to fail as well as reading, otherwise the first attempt a second
                // later would already succeed.
                rig.time.at(lost, [&] {
                    rig.lib.failCall("sio_read", -6);
                    rig.lib.failCall("sio_open", -1);
                });
                // Back 2.5 s later: the third attempt opens it.
                rig.time.at(lost + 2500, [&] { rig.lib.clearFailures(); });
            }
        };
        std::vector<std::string> args{"--port", "1",       "--timeout", "2000",
                                      "watch",  "--count", "4",         "--interval",
                                      "100",    "--csv",   rig.csv};
        if (json) {
            args.insert(args.begin(), "--json");
        }
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, kExitPort);
        const auto& w = rig.lib.writes();
        // The reading cut short uses up one of the four rounds of --count: it is not repeated once
        // the port is back.
        ASSERT_EQ(w.size(), 4u);
        EXPECT_EQ(w[1].at, 100u);
        // Lost at 120 ms; attempts at 1.12, 2.12 and 3.12 s.
        EXPECT_GE(w[2].at, 3120u);
        EXPECT_LT(w[2].at, 3130u);
        // The round after the one cut short starts when the port is back.
        EXPECT_EQ(w[3].at, 3220u);
        std::size_t opens = 0;
        for (const std::string& c : rig.lib.calls()) {
            // Searching backwards from position 0 can match at the very start only, so this counts
            // the calls that begin with "sio_open(".
            opens += c.rfind("sio_open(", 0) == 0 ? 1 : 0;
        }
        // The opening at the start, the two attempts that fail and the one that succeeds.
        EXPECT_EQ(opens, 4u);

        const std::string lost = "2024-05-01T10:00:00.120Z";
        const std::string back = "2024-05-01T10:00:03.120Z";
        const std::string why =
            "reading from the port failed: /dev/ttyUSB0 has gone away while open.";
        const std::string csv = readFile(rig.csv);
        // Rows about the port belong to no station, so the station field is empty too: ten commas
        // between time and status. The next reading's stamp is compared to the tenth of a second,
        // its first 21 characters, because its request may go out some milliseconds after the port
        // is back.
        EXPECT_TRUE(contains(csv, "\n" + lost + ",,,,,,,,,,port lost: " + why + "\n" + back +
                                      ",,,,,,,,,,port back after 3.0 s\n" + back.substr(0, 21)))
            << csv;
        EXPECT_EQ(countOf(csv, ",1,21.0,"), 3u) << csv;
        EXPECT_EQ(r.err, "tq80ctl: " + lost + ": the port failed: " + why +
                             "\ntq80ctl: opening the port again every second until it is back\n"
                             "tq80ctl: " +
                             back + ": the port is back after 3.0 s\n");
        if (json) {
            EXPECT_TRUE(contains(r.out, R"({"time":")" + lost +
                                            R"(","error":"port","station":1,"message":"the port )"
                                            R"(failed: )" +
                                            why + "\"}\n" + R"({"time":")" + back +
                                            R"(","event":"port back","after_ms":3000})"
                                            "\n"))
                << r.out;
        }
    }
}

// Ctrl-C or SIGTERM: the run ends after the exchange under way, with what
// it did on standard error.
TEST(CtlWatch, AnInterruptEndsTheRunWithASummary) {
    WatchRig rig;
    // Stations 1 and 4 alternate, with rounds at 0, 0.5, 1.0 and 1.5 s. The seventh request is
    // therefore station 1's fourth, which gives 4 readings and 3 failures after 1.5 s.
    rig.stopAfterWrites = 7;
    // Station 4 has no device.
    Result r = rig.run(
        {"--port", "1", "--station", "1,4", "--timeout", "100", "watch", "--interval", "500"});
    // Stopping by hand does not hide earlier failures: the exit code is still the one for no
    // reply.
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(rig.lib.writes().size(), 7u);
    EXPECT_TRUE(contains(r.err, "\ntq80ctl: stopped after 1.5 s: 4 readings, 3 failures (3 no "
                                "reply)\n"))
        << r.err;

    WatchRig quiet;
    quiet.stopAfterWrites = 1;
    r = quiet.run({"--port", "1", "watch"});
    EXPECT_EQ(r.code, kExitDone);
    // The summary's wording at its smallest: "reading" in the singular, and "no failures" with no
    // list of causes.
    EXPECT_EQ(r.err, "tq80ctl: stopped after 0.0 s: 1 reading, no failures\n");

    // With the port lost and back: the time without it.
    WatchRig lost;
    lost.stopAfterWrites = 3;
    int replies = 0;
    lost.device.fault = [&](Delivery& d) {
        if (++replies == 2) {
            d.bytes.resize(3);
            const auto at = static_cast<std::uint64_t>(d.startMs) + 10;
            // Opening is not made to fail here, and reading works again 1 ms later. The first
            // attempt, one second after the loss, succeeds, hence "1.0 s without the port".
            lost.time.at(at, [&] { lost.lib.failCall("sio_read", -6); });
            lost.time.at(at + 1, [&] { lost.lib.clearFailures(); });
        }
    };
    r = lost.run({"--port", "1", "watch", "--interval", "10"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_TRUE(contains(r.err, "tq80ctl: stopped after 1.1 s: 2 readings, 1 failure (1 port "
                                "lost), 1.0 s without the port\n"))
        << r.err;
}

TEST(CtlWatch, CsvToStandardOutput) {
    WatchRig rig;
    Result r = rig.run({"--port", "1", "--station", "1", "watch", "--count", "2", "--csv", "-"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
                     "2024-05-01T10:00:00.000Z,1,21.0,22.0,23.0,24.0,,26.0,27.0,28.0,sensor "
                     "error CH5\n"
                     "2024-05-01T10:00:01.000Z,1,21.0,22.0,23.0,24.0,,26.0,27.0,28.0,sensor "
                     "error CH5\n");
    // No file of that name.
    EXPECT_FALSE(std::ifstream("-").good());
    // Combinations that are refused: two kinds of output sharing one stream, and --overwrite where
    // there is no file to replace.
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--json", "watch", "--csv", "-"},
              "--csv - and --json both write to standard output"},
             {{"watch", "--csv", "-", "--overwrite"}, "--overwrite replaces a file"}}) {
        std::vector<std::string> full{"--port", "1"};
        full.insert(full.end(), args.begin(), args.end());
        r = rig.run(full);
        EXPECT_EQ(r.code, kExitUsage);
        EXPECT_TRUE(contains(r.err, message)) << r.err;
    }
}

// TZ set, or unset with nullptr, and the C library told of it.
void setZone(const char* tz) {
#if defined(_WIN32)
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz) {
        setenv("TZ", tz, 1);
    } else {
        unsetenv("TZ");
    }
    // The C library may keep the zone it worked out earlier; without this call a changed TZ need
    // not reach local time conversions.
    tzset();
#endif
}

// Local time carries its offset from UTC, so that a log read in another
// zone (or across a change of summer time) is still exact.
TEST(CtlWatch, LocalTimeCarriesItsOffset) {
    const char* before = std::getenv("TZ");
    // Copied because changing TZ can invalidate the pointer getenv returned. From here on, before
    // serves just to tell whether the variable was set.
    const std::string saved = before ? before : "";
    struct Zone {
        const char* tz;
        std::string stamp;
    };
    // The sign in a TZ string is the reverse of the one in the stamp: it says what to add to local
    // time to get UTC. "IST-5:30" is thus +05:30, and 10:00 UTC becomes 15:30. The first zone is
    // on summer time on 1 May, so it shows +02:00 and not +01:00.
    for (const Zone& z :
         std::vector<Zone>{{"CET-1CEST,M3.5.0,M10.5.0/3", "2024-05-01T12:00:00.000+02:00"},
                           {"IST-5:30", "2024-05-01T15:30:00.000+05:30"},
                           {"EST5", "2024-05-01T05:00:00.000-05:00"},
                           {"UTC0", "2024-05-01T10:00:00.000+00:00"}}) {
        SCOPED_TRACE(z.tz);
        setZone(z.tz);
        WatchRig rig;
        const Result r = rig.run({"--port", "1", "--local-time", "--verbose", "watch", "--count",
                                  "1", "--csv", rig.csv});
        EXPECT_EQ(r.code, kExitDone) << r.err;
        EXPECT_EQ(r.out.substr(0, z.stamp.size() + 2), z.stamp + "  ");
        EXPECT_TRUE(contains(readFile(rig.csv), "\n" + z.stamp + ",1,21.0,"));
        // The trace on standard error too.
        const std::size_t ms = z.stamp.find('.');
        // The trace is compared without its milliseconds, which need not be those of the reading.
        // The point is at index 19, so this takes the first 19 characters, down to the seconds.
        EXPECT_EQ(r.err.substr(0, ms), z.stamp.substr(0, ms)) << r.err;
        // Skips the point and three digits, then compares 29 - 19 = 10 characters: six of offset,
        // such as "+02:00", and the four of " TX ".
        EXPECT_EQ(r.err.substr(ms + 4, z.stamp.size() - ms), z.stamp.substr(ms + 4) + " TX ")
            << r.err;
    }
    // A variable that was not set is removed again instead of being left empty, so later tests see
    // the zone they would have had.
    setZone(before ? saved.c_str() : nullptr);
}

// What the chart was shown; it outlives the view, which run() destroys.
struct ViewLog {
    std::vector<int> opened; // the stations the chart was opened for
    // Runs parallel to readings: entry i is the station that readings[i] came from.
    std::vector<int> stations;
    std::vector<std::vector<ChannelValue>> readings;
    // Zero means that the window stays open whatever arrives.
    std::size_t closeAfter = 0; // the user closes the window after this many readings
    bool open = true;
    bool waited = false;
};

// Holds a reference to the log and no state of its own, so the log must outlive the view. The test
// reads the log after the run, when the view no longer exists.
class FakeView final : public WatchView {
public:
    explicit FakeView(ViewLog& log)
        : log_(log) {}
    void add(WallTime, int station, const std::vector<ChannelValue>& channels) override {
        log_.stations.push_back(station);
        log_.readings.push_back(channels);
        if (log_.closeAfter != 0 && log_.readings.size() == log_.closeAfter) {
            // The watch is not told directly; it has to notice through isOpen() after this
            // reading.
            log_.open = false;
        }
    }
    bool isOpen() const override { return log_.open; }
    // Returns at once and just records the call, since no user is there to close a window.
    void waitUntilClosed(const std::function<bool()>&) override { log_.waited = true; }

private:
    ViewLog& log_;
};

TEST(CtlWatch, ThePlotGetsEveryReadingAndEndsTheWatchWhenClosed) {
    // Two ways to end: with 0 the run stops through --count 3 and then waits for the window; with
    // 2 there is no --count, so the closing window is what ends it, and waiting would be
    // pointless.
    for (std::size_t closeAfter : {0u, 2u}) {
        SCOPED_TRACE(closeAfter);
        WatchRig rig;
        ViewLog log;
        log.closeAfter = closeAfter;
        rig.env.openPlot =
            [&](const std::vector<int>& stations) -> OrReason<std::unique_ptr<WatchView>> {
            log.opened = stations;
            return std::unique_ptr<WatchView>(std::make_unique<FakeView>(log));
        };
        std::vector<std::string> args{"--port", "1", "watch", "--interval", "10", "--plot"};
        if (closeAfter == 0) {
            args.insert(args.end(), {"--count", "3"});
        }
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, kExitDone) << r.err;
        const std::size_t readings = closeAfter == 0 ? 3 : closeAfter;
        EXPECT_EQ(rig.lib.writes().size(), readings);
        ASSERT_EQ(log.readings.size(), readings);
        EXPECT_EQ(log.opened, std::vector<int>{1});
        EXPECT_EQ(log.stations, std::vector<int>(readings, 1));
        ASSERT_EQ(log.readings[0].size(), 8u);
        // Index 0 is CH1, with 210 tenths for 21.0. Index 4 is CH5, whose broken sensor reaches
        // the view as a missing value and not as a number.
        EXPECT_EQ(log.readings[0][0].tenths, std::optional<std::int16_t>(210));
        EXPECT_FALSE(log.readings[0][4].tenths.has_value());
        // After the last reading of --count the window stays until closed.
        EXPECT_EQ(log.waited, closeAfter == 0);
    }

    WatchRig headless;
    headless.env.openPlot = [](const std::vector<int>&) {
        return OrReason<std::unique_ptr<WatchView>>::failure("there is no display");
    };
    const Result h = headless.run({"--port", "1", "watch", "--plot"});
    EXPECT_EQ(h.code, kExitUsage);
    EXPECT_EQ(h.err, "tq80ctl: --plot: there is no display\n");
    // The plot is opened before the port, so a missing display is reported without touching the
    // device.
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

// The temporary stream is closed at the end of the statement, so the content is on disk before the
// run opens the file. Binary mode keeps "\r\n" as written.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

const std::string kHeader = "time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n";
const std::string kOldRow = "2024-04-30T09:00:00.000Z,1,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,ok\n";
// The row a new rig's first reading gives, with the virtual clock at its start and CH5 in error.
const std::string kNewRow =
    "2024-05-01T10:00:00.000Z,1,21.0,22.0,23.0,24.0,,26.0,27.0,28.0,sensor error CH5\n";

// An existing log is never lost: a watch adds to it, and only --overwrite
// replaces it.
TEST(CtlWatch, AnExistingLogIsAppendedToAndOnlyOverwrittenWhenAsked) {
    // An empty before means that no file exists at the start. err is what follows the path in the
    // message; when empty, standard error must be empty too.
    struct Case {
        const char* name;
        std::string before;
        bool overwrite;
        int code;
        std::string after;
        std::string err;
    };
    // The cases turn on the first line of the file. A cut last line is ended first, so the new row
    // does not run into it. A header ending in CRLF is accepted and kept, while new rows still end
    // in LF.
    const std::vector<Case> cases = {
        {"new file", "", false, kExitDone, kHeader + kNewRow, ""},
        {"our log", kHeader + kOldRow, false, kExitDone, kHeader + kOldRow + kNewRow, ""},
        {"our log, last line cut", kHeader + "2024-04-30T09", false, kExitDone,
         kHeader + "2024-04-30T09\n" + kNewRow, ""},
        {"CRLF header", "time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\r\n", false, kExitDone,
         "time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\r\n" + kNewRow, ""},
        {"someone else's file", "old\n", false, kExitUsage, "old\n",
         " is not a watch log of tq80ctl (its first line is not "
         "\"time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\"); it is left as it is. Name "
         "another file, or give --overwrite to replace it\n"},
        {"a log without the station column", "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n", false,
         kExitUsage, "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n",
         " is a watch log of an earlier tq80ctl, without the station column; rows with one "
         "would not fit under its header. It is left as it is. Name another file, or give "
         "--overwrite to replace it\n"},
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
        rig.lib.failCall("sio_open", -1);
        // Both runs share one rig, and the refusal to open still holds for the second. With
        // --overwrite the old log must survive as well, so it may not be emptied before the port
        // is open.
        for (bool overwrite : {false, true}) {
            std::vector<std::string> args{"--port", "1", "watch", "--count", "3", "--csv", rig.csv};
            if (overwrite) {
                args.push_back("--overwrite");
            }
            EXPECT_EQ(rig.run(args).code, kExitPort);
        }
        // Opening for input does not create a file, so the state of the stream shows whether the
        // failed runs left one behind.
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
    // The buffer has no room of its own, so a single character lands here. Returning eof makes the
    // stream go bad, and errno supplies the reason that the message must quote.
    int_type overflow(int_type) override {
        errno = ENOSPC;
        return traits_type::eof();
    }
    std::streamsize xsputn(const char*, std::streamsize) override {
        errno = ENOSPC;
        // No character taken: the stream sees a short write and goes bad.
        return 0;
    }
};

TEST(CtlWatch, OutputThatCannotBeWrittenEndsTheWatchWithExitCode5) {
    // The CSV file: nothing is asked of the device once the header cannot be written.
    WatchRig full;
    // On Linux /dev/full opens normally and then fails each write with ENOSPC. That is why the
    // exit code is kExitOutput, whereas a path that cannot be opened is a usage error.
    Result r = full.run({"--port", "1", "watch", "--count", "3", "--csv", "/dev/full"});
    EXPECT_EQ(r.code, kExitOutput);
    EXPECT_EQ(r.err, "tq80ctl: cannot write /dev/full: No space left on device\n");
    EXPECT_TRUE(full.lib.writes().empty());

    // Standard output: the first reading that cannot be written is the last.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--port", "1", "watch", "--count", "3"},
                                               {"--port", "1", "--json", "read", "temp"},
                                               {"--port", "1", "watch", "--csv", "-"},
                                               {"--port", "1", "scan", "--from", "1", "--to", "3"},
                                               {"--help"},
                                               {"--version"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        WatchRig rig;
        RefusingBuffer refusing;
        std::ostream out(&refusing);
        std::ostringstream err;
        // Called directly, not through the rig's own run(), so that the refusing stream can be
        // passed as standard output.
        const int code = ctl::run(args, out, err, rig.env);
        EXPECT_EQ(code, kExitOutput);
        EXPECT_EQ(err.str(), "tq80ctl: cannot write standard output: No space left on device\n");
        // At most one request: the help and version texts need none, and the scan of three
        // stations must stop after the first instead of asking on with nowhere to write.
        EXPECT_LE(rig.lib.writes().size(), 1u);
    }
}

} // namespace
} // namespace tq80::ctl::test
