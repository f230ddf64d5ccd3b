// Where tq80ctl's output goes when it cannot all go: a reader that left, a
// disk that filled in the middle of a row; what apply says when it is
// stopped; what watch and a dry run tell of the link they use.

#include "CtlRig.h"
#include "GatewayRig.h"

#include "device/Registers.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <regex>

namespace tq80::ctl::test {
namespace {

using Delivery = testkit::AttachedDevice::Delivery;

// Binary mode keeps line ends as they are in the file, so the comparisons below are byte for byte.
// A file that does not open reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unnamed stream is destroyed at the end of its statement, so the content is flushed and the
// file closed before the path is handed to a command. Truncating lets a loop reuse one name.
std::string tempFile(const std::string& name, const std::string& content) {
    const std::string path = privateTempPath("tq80ctl-output-" + name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

const std::string kHeader = "time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n";
// A row without its time stamp, which the log test puts in front. CH5 is an empty field and is
// named in the status column because WatchRig gives that channel a sensor error.
const std::string kValues = "1,21.0,22.0,23.0,24.0,,26.0,27.0,28.0,sensor error CH5\n";

// Takes `budget` bytes, then fails every write with `error`, as a pipe whose
// reader left or a disk that filled up. The bytes it takes go to `sink`.
class Budget final : public std::streambuf {
public:
    Budget(std::streambuf* sink, std::size_t budget, int error)
        : sink_(sink)
        , budget_(budget)
        , error_(error) {}

protected:
    // The class sets up no buffer of its own, so single characters arrive here. Passing them to
    // xsputn makes them count against the same budget as whole blocks.
    int_type overflow(int_type c) override {
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // A write larger than what is left is taken in part: with 10 bytes left, a write of 27
        // takes 10 and returns 10, and the stream above sees the short count as a failure.
        const auto take = std::min<std::streamsize>(n, static_cast<std::streamsize>(budget_));
        if (take > 0 && sink_ != nullptr) {
            sink_->sputn(s, take);
            // Pushes the bytes through a file sink's own buffer at once. Otherwise the start of a
            // cut row could still be in memory when the command looks at the file to cut it off.
            sink_->pubsync();
        }
        budget_ -= static_cast<std::size_t>(take);
        // Set last, after the calls on the sink, so that they cannot overwrite it. The tests
        // expect the text of this error in the command's message.
        if (take < n) {
            errno = error_;
        }
        return take;
    }

private:
    // Not owned, and may be null, in which case bytes are counted and dropped.
    std::streambuf* sink_;
    std::size_t budget_;
    int error_;
};

struct WatchRig : Rig {
    WatchRig() { model.setSensorError(5, true); }
};

TEST(CtlOutput, AReaderThatLeftEndsTheWatchWithExitCode5AndTheSummary) {
    // The header and two rows were taken; the third row finds nobody.
    for (const bool csv : {false, true}) {
        SCOPED_TRACE(csv ? "--csv -" : "text");
        std::vector<std::string> args{"--port", "1", "watch"};
        if (csv) {
            args.insert(args.end(), {"--csv", "-"});
        }
        std::vector<std::string> twoRows = args;
        twoRows.insert(twoRows.end(), {"--count", "2"});
        // A complete run of two rows on a rig of its own measures how many bytes the header and
        // two rows take in this format. With that as the budget, the third row fails at its first
        // byte, and no length is written into the test.
        const std::size_t rows = WatchRig().run(twoRows).out.size();
        WatchRig rig;
        std::ostringstream taken;
        Budget pipe(taken.rdbuf(), rows, EPIPE);
        std::ostream out(&pipe);
        std::ostringstream err;
        const int code = ctl::run(args, out, err, rig.env);
        EXPECT_EQ(code, kExitOutput);
        // The third reading had been made before its row could not be written, so it counts:
        // readings at 0, 1 and 2 s give 3 readings in 2.0 s.
        EXPECT_EQ(err.str(), "tq80ctl: cannot write standard output: Broken pipe\n"
                             "tq80ctl: stopped after 2.0 s: 3 readings, no failures\n");
        EXPECT_EQ(taken.str().size(), rows);
        // Nothing more is asked of the device once nobody reads.
        EXPECT_EQ(rig.lib.writes().size(), 3u);
    }
    // Another command: said once, exit 5.
    Rig rig;
    Budget pipe(nullptr, 0, EPIPE);
    std::ostream out(&pipe);
    std::ostringstream err;
    EXPECT_EQ(ctl::run({"--port", "1", "read", "temp", "all"}, out, err, rig.env), kExitOutput);
    EXPECT_EQ(err.str(), "tq80ctl: cannot write standard output: Broken pipe\n");
}

// The log is written through a stream that takes only so many bytes, into
// the real file: the disk fills in the middle of a row.
struct ShortLogRig : WatchRig {
    explicit ShortLogRig(std::size_t budget) {
        // Replaces the rig's way of opening a log. The stream returned does not own its buffer, so
        // both buffers are kept in the rig and have to outlive it. The lambda holds `this`, so the
        // rig must stay where it was built.
        env.openLog = [this, budget](const std::string& path, bool overwrite) {
            file = std::make_unique<std::filebuf>();
            file->open(path, std::ios::out | std::ios::binary |
                                 (overwrite ? std::ios::trunc : std::ios::app));
            limited = std::make_unique<Budget>(file.get(), budget, ENOSPC);
            return std::make_unique<std::ostream>(limited.get());
        };
    }
    // Declared before `limited` and therefore destroyed after it, since `limited` writes through a
    // plain pointer to this buffer.
    std::unique_ptr<std::filebuf> file;
    std::unique_ptr<Budget> limited;
};

TEST(CtlOutput, ARowCutShortByAFullDiskIsCutOffTheLog) {
    const std::string row = "2024-05-01T10:00:00.000Z," + kValues;
    const std::string older = kHeader + row;
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "added to a log" : "a new log");
        const std::string csv =
            tempFile(existing ? "cut-existing.csv" : "cut-new.csv", existing ? older : "");
        // The second row stops after its time stamp and station.
        const std::size_t budget = (existing ? 0 : kHeader.size()) + row.size() + 27;
        // The 27 bytes are the 24 characters of the time stamp, its comma, and "1," for the
        // station. The header counts only for a new log, because nothing but rows is added to one
        // that already has it.
        ShortLogRig rig(budget);
        const Result r = rig.run({"--port", "1", "watch", "--count", "3", "--csv", csv});
        EXPECT_EQ(r.code, kExitOutput);
        EXPECT_EQ(r.err, "tq80ctl: cannot write " + csv +
                             ": No space left on device; the line it left unfinished was cut "
                             "off, so the file ends with its last whole line\n");
        // With an existing log the file ends as header, old row, new row; with a new one as header
        // and row. In both the 27 bytes of the second row are gone and the rows before it are
        // untouched.
        EXPECT_EQ(readFile(csv), (existing ? older : kHeader) + row);
    }
    // A write that took nothing leaves nothing to cut, and says nothing of it.
    const std::string csv = tempFile("cut-none.csv", "");
    ShortLogRig rig(kHeader.size() + row.size());
    const Result r = rig.run({"--port", "1", "watch", "--count", "3", "--csv", csv});
    EXPECT_EQ(r.code, kExitOutput);
    EXPECT_EQ(r.err, "tq80ctl: cannot write " + csv + ": No space left on device\n");
    EXPECT_EQ(readFile(csv), kHeader + row);
}

TEST(CtlOutput, APortLostInWatchIsAdvisedAsWatchHandlesIt) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "--csv -");
        WatchRig rig;
        // The last sentence is advice for commands that give up on a lost port. Watch reopens the
        // port itself, so it has to replace that sentence and keep the reason before it.
        rig.ports.failures[1] = "/dev/ttyUSB0 has gone away while open (Input/output error). Open "
                                "the port again once the device is back.";
        // Interrupts the watch at its second request. There is no --count here to end it.
        rig.stopAfterWrites = 2;
        int replies = 0;
        rig.device.fault = [&](Delivery& d) {
            if (++replies == 2) {
                // Cutting the second reply to three bytes leaves the command waiting for the rest.
                // The port then fails 10 ms after the reply's start, in the middle of that wait,
                // and the failure is lifted 1 ms later.
                d.bytes.resize(3);
                const auto at = static_cast<std::uint64_t>(d.startMs) + 10;
                rig.time.at(at, [&] { rig.lib.failCall("sio_read", -6); });
                rig.time.at(at + 1, [&] { rig.lib.clearFailures(); });
            }
        };
        const Result r = rig.run(
            json ? std::vector<std::string>{"--port", "1", "--json", "watch", "--interval", "10"}
                 : std::vector<std::string>{"--port", "1", "watch", "--interval", "10", "--csv",
                                            "-"});
        EXPECT_EQ(r.code, kExitPort);
        const std::string said = "(Input/output error). watch opens it again every second until "
                                 "it is back.";
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Open the port again"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("Open the port again"), std::string::npos) << r.err;
    }
}

// A profile of three settings; the device answers each at once.
const char* kThreeSettings =
    R"({"offsets": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8], "sensor": "PT1000",
                                 "station": 4})";

TEST(CtlOutput, AnInterruptedApplyStopsAfterTheWriteInProgressAndSaysWhatWasWritten) {
    struct Case {
        std::size_t stopAfterWrites; // the request that came with the signal
        int exitCode;
        bool json;
        std::string out;
        std::string err;
    };
    const std::string offsets = "offsets of CH1 to CH8 set to 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 °C "
                                "(read back)\n";
    const std::string sensor = "sensor set to PT1000 (read back)\n";
    // Each setting takes two requests, its write and its read back: offsets are requests 1 and 2,
    // the sensor 3 and 4, the station 5 and 6. A stop at 3 falls on the sensor's write, whose read
    // back is still made, so two settings are done. A stop at 2 falls on the offsets' read back,
    // so one is.
    const std::vector<Case> cases = {
        // During the sensor type's write: it is read back, the station is not written.
        {3, 130, false, offsets + sensor,
         "tq80ctl: interrupted: the first 2 of 3 settings were written and read back; the other "
         "one was not sent\n"},
        {3, 143, false, offsets + sensor,
         "tq80ctl: interrupted: the first 2 of 3 settings were written and read back; the other "
         "one was not sent\n"},
        // During the first read back.
        {2, 143, true,
         R"({"station":1,"written":"offsets","values":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8],)"
         R"("read_back":true})"
         "\n"
         R"({"error":"interrupted","station":1,"message":"interrupted: the first 1 of 3 )"
         R"(settings were written and read back; the other 2 were not sent"})"
         "\n",
         "tq80ctl: interrupted: the first 1 of 3 settings were written and read back; the other "
         "2 were not sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stopAfterWrites) + " " + std::to_string(c.exitCode));
        Rig rig;
        rig.stopAfterWrites = c.stopAfterWrites;
        // By the shell's convention these are 128 plus the signal's number: 130 for SIGINT (2),
        // 143 for SIGTERM (15).
        rig.env.interruptionExitCode = [&] { return c.exitCode; };
        std::vector<std::string> args{"--port", "1", "apply",
                                      tempFile("stop.json", kThreeSettings)};
        if (c.json) {
            args.insert(args.begin(), "--json");
        }
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(rig.model.registerValue(device::reg::kStation), 1);
    }
    // Stopped after the settings, before the restart.
    Rig rig;
    // Request 6 is the station's read back, the last one before the restart. The exit code still
    // tells of the interruption although every setting was written.
    rig.stopAfterWrites = 6;
    const Result r =
        rig.run({"--port", "1", "apply", tempFile("stop.json", kThreeSettings), "--restart"});
    EXPECT_EQ(r.code, 130);
    EXPECT_EQ(r.err, "tq80ctl: interrupted: all 3 settings were written and read back; the device "
                     "was not restarted\n");
    EXPECT_EQ(rig.model.restartCount(), 0);
}

TEST(CtlOutput, ASecondCtrlCInApplyLeavesWordsOfWhatWasWritten) {
    Rig rig;
    // Neither empty nor a real message, so both a request made before any words were set and words
    // never cleared at the end would show.
    std::string lastWords = "unset";
    rig.env.setLastWords = [&](const std::string& text) { lastWords = text; };
    // What would be said, as each request reaches the device.
    std::vector<std::string> said;
    // The hook is used only to listen: it leaves the reply as it is and notes which words were in
    // force for that request.
    rig.device.fault = [&](Delivery&) { said.push_back(lastWords); };
    const Result r =
        rig.run({"--port", "1", "apply", tempFile("words.json", kThreeSettings), "--restart"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    const std::string head = "tq80ctl: stopped at once: ";
    // Eight entries for eight requests: a write and a read back for each of three settings, the
    // restart, and the first look for the device afterwards. The words must be set before a
    // request goes out. Until a write is answered they can only say that it may have reached the
    // device.
    EXPECT_EQ(said, (std::vector<std::string>{
                        head + "none of the 3 settings was written; \"offsets of CH1 to CH8 set "
                               "to 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 °C\" was being written, and "
                               "may have reached the device\n",
                        head + "none of the 3 settings was written; \"offsets of CH1 to CH8 set "
                               "to 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 °C\" was written, and was "
                               "being read back\n",
                        head + "the first 1 of 3 settings were written and read back; \"sensor "
                               "set to PT1000\" was being written, and may have reached the "
                               "device\n",
                        head + "the first 1 of 3 settings were written and read back; \"sensor "
                               "set to PT1000\" was written, and was being read back\n",
                        head + "the first 2 of 3 settings were written and read back; \"station "
                               "set to 4; the device takes it at its next restart\" was being "
                               "written, and may have reached the device\n",
                        head + "the first 2 of 3 settings were written and read back; \"station "
                               "set to 4; the device takes it at its next restart\" was written, "
                               "and was being read back\n",
                        head + "all 3 settings were written and read back; the restart was "
                               "being sent, and may have reached the device\n",
                        head + "all 3 settings were written and read back; the device was "
                               "restarted, and was being looked for at its new settings\n"}));
    // Once apply has said it all, a second Ctrl-C has nothing to add.
    EXPECT_EQ(lastWords, "");
}

TEST(CtlOutput, ADryRunOverAGatewayPrintsTheFramesInItsFraming) {
    const std::string file = tempFile("dry.json", R"({"sensor": "pt100"})");
    GatewayRig mbap(Framing::Mbap);
    Result r = mbap.run(
        {"--tcp", "gw.example:1502", "--station", "3", "apply", file, "--dry-run", "--restart"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // In the first frame 00 01 is the transaction number, 00 00 the protocol, 00 06 the count of
    // bytes that follow, 03 the station, and 06 02 58 00 00 the write of 0 to register 0x0258.
    // This framing carries no CRC.
    EXPECT_EQ(r.out, "00 01 00 00 00 06 03 06 02 58 00 00  write: sensor set to PT100\n"
                     "00 02 00 00 00 06 03 03 02 58 00 01  read it back\n"
                     "00 03 00 00 00 06 03 06 00 25 A5 5A  restart the device\n");
    EXPECT_TRUE(mbap.gateway.connects.empty());
    // What the link sends: the same frames, numbered alike.
    GatewayRig sending(Framing::Mbap);
    const Result dry =
        sending.run({"--tcp", "gw.example:1502", "apply", file, "--dry-run", "--restart"});
    r = sending.run({"--tcp", "gw.example:1502", "apply", file, "--restart"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // An assertion, not an expectation, because the loop below indexes three frames. There may be
    // more: after the restart the device is looked for.
    ASSERT_GE(sending.gateway.sent.size(), 3u);
    std::string sent;
    for (std::size_t i = 0; i < 3; ++i) {
        sent += GetHEXString(sending.gateway.sent[i].bytes) + "\n";
    }
    // Two spaces part a frame from its description, while its bytes are parted by one, so the
    // pattern removes only the description. The dot does not match a line break, so the lines stay
    // apart.
    EXPECT_EQ(sent, std::regex_replace(dry.out, std::regex("  .*"), ""));

    GatewayRig rtu(Framing::Rtu);
    r = rtu.run({"--tcp", "gw.example:1502", "--framing", "rtu", "--station", "3", "--json",
                 "apply", file, "--dry-run"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, R"({"frame":"03 06 02 58 00 00 08 43","what":"write: sensor set to PT100"})"
                     "\n"
                     R"({"frame":"03 03 02 58 00 01 05 83","what":"read it back"})"
                     "\n");
}

} // namespace
} // namespace tq80::ctl::test
