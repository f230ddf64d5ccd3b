// dump and apply: a device's whole configuration as one JSON document, read
// from one TQ80 and written to another.

#include "CtlRig.h"

#include "ctl/profile/Profile.h"

#include "device/Registers.h"

#include <cstdio>
#include <fstream>

namespace tq80::ctl::test {
namespace {

using Delivery = testkit::AttachedDevice::Delivery;

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// The path is returned because refusals name the file, and the tests compare that name too.
std::string tempFile(const std::string& name, const std::string& content) {
    const std::string path = privateTempPath("tq80ctl-profile-" + name + ".json");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

// Offsets and temperatures are in tenths: 5 is 0.5, -127 is -12.7, and -35 is -3.5. The station is
// left at the rig's 1. documentOf spells out the same state as text, so the two have to be changed
// together.
void configure(sim::DeviceModel& m) {
    m.setOffset(1, 5);
    m.setOffset(4, -127);
    m.setOffset(8, 12);
    m.setSensorType(1);
    m.setSensorError(6, true);
    m.setModuleTemperature(-35);
    m.setLineSettings({19200, 2, 2});
}

// Only the id is taken from the model; everything else is written out, so that a wrong conversion
// cannot cancel itself out. The temperatures already contain the offsets: CH1 is 21.0 + 0.5 =
// 21.5, CH4 is 24.0 - 12.7 = 11.3, CH8 is 28.0 + 1.2 = 29.2. CH6 has a sensor error and becomes
// null.
std::string documentOf(const sim::DeviceModel& m) {
    return "{\n"
           "  \"station\": 1,\n"
           "  \"baud\": 19200,\n"
           "  \"stop\": \"2.0\",\n"
           "  \"parity\": \"even\",\n"
           "  \"sensor\": \"PT1000\",\n"
           "  \"offsets\": [0.5, 0.0, 0.0, -12.7, 0.0, 0.0, 0.0, 1.2],\n"
           "  \"id\": " +
           std::to_string(m.randomId()) +
           ",\n"
           "  \"module_temperature\": -3.5,\n"
           "  \"temperatures\": [21.5, 22.0, 23.0, 11.3, 25.0, null, 27.0, 29.2]\n"
           "}\n";
}

TEST(CtlDump, EverySettingAndValueAsOneDocument) {
    Rig rig;
    configure(rig.model);
    // The rate and parity match the line settings that configure gave the device.
    const Result r = rig.run({"--port", "1", "-b", "19200", "-P", "even", "dump"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // Offsets are added to the temperatures by the device itself.
    EXPECT_EQ(r.out, documentOf(rig.model));
    // One read for each, as the window reads them.
    EXPECT_EQ(rig.sent(),
              (std::vector<std::string>{"01 03 00 1E 00 01 E4 0C", "01 03 00 1F 00 01 B5 CC",
                                        "01 03 00 22 00 01 24 00", "01 03 00 23 00 01 75 C0",
                                        "01 03 02 58 00 01 04 61", "01 03 00 21 00 01 D4 00",
                                        "01 03 01 F4 00 08 04 02", "01 03 00 20 00 01 85 C0",
                                        "01 03 00 28 00 08 C4 04"}));
    // Nothing half: a read that fails leaves no document.
    Rig failing;
    int replies = 0;
    failing.device.fault = [&](Delivery& d) {
        // By the fourth reply three values have been read well. Standard output must still be
        // empty, so the document can be printed only after the last read has succeeded.
        if (++replies == 4) {
            d.bytes.clear();
        }
    };
    const Result f = failing.run({"--port", "1", "--timeout", "100", "dump"});
    EXPECT_EQ(f.code, kExitNoReply);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "tq80ctl: no reply from station 1 within 100 ms\n");
}

// The commissioning job: one device's settings, read whole, put on another.
TEST(CtlApply, WritesTheSettingsOfADumpReadsEachBackAndTheLineSettingsLast) {
    Rig from;
    configure(from.model);
    const Result dumped = from.run({"--port", "1", "-b", "19200", "-P", "even", "dump"});
    ASSERT_EQ(dumped.code, kExitDone) << dumped.err;
    const std::string file = tempFile("copy", dumped.out);

    Rig to;
    // The target listens at another station than the one in the document. All requests must go to
    // 9, even the one that writes 1 into its station register.
    to.model.setStation(9);
    const Result r = to.run({"--port", "1", "--station", "9", "apply", file});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // The order is fixed by apply, not by the document, where the station comes first. The id and
    // the temperatures of a dump are not settings and are passed over without a word.
    EXPECT_EQ(r.out,
              "offsets of CH1 to CH8 set to 0.5 0.0 0.0 -12.7 0.0 0.0 0.0 1.2 °C (read back)\n"
              "sensor set to PT1000 (read back)\n"
              "baud set to 19200; the device takes it at its next restart (read back)\n"
              "stop bits set to 2.0; the device takes it at its next restart (read back)\n"
              "parity set to even; the device takes it at its next restart (read back)\n"
              "station set to 1; the device takes it at its next restart (read back)\n");
    const std::vector<std::string> frames = to.sent();
    // Six settings, each written and then read back.
    ASSERT_EQ(frames.size(), 12u);
    // The first four bytes of each request: station, function, and register. The eight offsets go
    // out in one write of several registers (function 10), the others as single writes (06), and
    // each is followed by a read (03) of the same register.
    const std::vector<std::string> heads = {
        "09 10 01 F4", "09 03 01 F4", "09 06 02 58", "09 03 02 58", "09 06 00 1F", "09 03 00 1F",
        "09 06 00 22", "09 03 00 22", "09 06 00 23", "09 03 00 23", "09 06 00 1E", "09 03 00 1E"};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Four bytes as text are eight digits and three spaces, which makes 11 characters.
        EXPECT_EQ(frames[i].substr(0, 11), heads[i]) << i;
    }
    for (int ch = 1; ch <= 8; ++ch) {
        EXPECT_EQ(to.model.offset(ch), from.model.offset(ch)) << ch;
    }
    EXPECT_EQ(to.model.registerValue(device::reg::kSensorType1), 1);
    // The registers hold codes, not the values themselves: 19200 is code 6, 2.0 stop bits are code
    // 2, and even parity is code 2.
    EXPECT_EQ(to.model.registerValue(device::reg::kBaudCode), 6);
    EXPECT_EQ(to.model.registerValue(device::reg::kStopCode), 2);
    EXPECT_EQ(to.model.registerValue(device::reg::kParityCode), 2);
    EXPECT_EQ(to.model.registerValue(device::reg::kStation), 1);
    // Still at its old line until it restarts: nothing was restarted.
    EXPECT_EQ(to.model.station(), 9);
    EXPECT_EQ(to.model.restartCount(), 0);
}

TEST(CtlApply, RestartFindsTheDeviceAtItsNewSettings) {
    Rig rig;
    // The line settings change together with the station, so after the restart the device can be
    // reached only if the port is opened anew and the new station is asked.
    const std::string file =
        tempFile("move", R"({"baud": 38400, "station": 12, "parity": "none", "stop": 1})");
    Result r = rig.run({"--port", "1", "--json", "apply", file, "--restart"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // The restart is itself a write: 42330 is 0xA55A, the A5 5A seen in the dry run's last frame.
    // The line after it, from station 12, is printed once the device has answered there.
    EXPECT_TRUE(contains(r.out, R"({"station":1,"written":"restart","value":42330})"
                                "\n"
                                R"({"station":12,"answers":true,"baud":38400,"parity":"none",)"
                                R"("stop":1})"
                                "\n"))
        << r.out;
    EXPECT_EQ(rig.model.station(), 12);
    EXPECT_EQ(rig.model.lineSettings().baud, 38400);
    // The port was opened again at 38400 (rate code 14) for the last read.
    EXPECT_EQ(rig.lib.rateCode(1), 14);
    // 0C is station 12 and 00 1E the station register: the new address is proved by asking the
    // device there for its own station.
    EXPECT_EQ(rig.sent().back(), "0C 03 00 1E 00 01 E5 11");

    // A device that does not come back where it was sent: said so, exit 3.
    Rig lost;
    lost.device.fault = [](Delivery& d) {
        // The first byte of a reply is the station that sent it. Dropping only those from 12 lets
        // the writes, their read backs and the restart succeed at station 1, so the search
        // afterwards is the one thing that fails.
        if (d.bytes[0] == 12) {
            d.bytes.clear();
        }
    };
    r = lost.run({"--port", "1", "--timeout", "100", "apply", file, "--restart"});
    EXPECT_EQ(r.code, kExitNoReply);
    // The time named is that of the whole search, not the 100 ms allowed for one reply.
    EXPECT_EQ(r.err, "tq80ctl: after the restart, no answer from station 12 at 38400 bit/s, "
                     "parity none, 1 stop bit within 2.0 s\n");
    // A new rig, because the first device has already restarted and no longer answers as station
    // 1. The fault can be shared, as it keeps no state.
    Rig lostJson;
    lostJson.device.fault = lost.device.fault;
    r = lostJson.run({"--port", "1", "--json", "--timeout", "100", "apply", file, "--restart"});
    EXPECT_EQ(r.code, kExitNoReply);
    // The settings were written before the device was lost, so their lines stay, and the error
    // comes after them. They carry station 1, where they were sent; the error carries 12, where
    // the answer was missed.
    EXPECT_EQ(r.out,
              R"({"station":1,"written":"baud","value":38400,"code":7,"read_back":true})"
              "\n"
              R"({"station":1,"written":"stop","value":"1.0","code":0,"read_back":true})"
              "\n"
              R"({"station":1,"written":"parity","value":"none","code":0,"read_back":true})"
              "\n"
              R"({"station":1,"written":"station","value":12,"read_back":true})"
              "\n"
              R"({"station":1,"written":"restart","value":42330})"
              "\n"
              R"({"error":"timeout","station":12,"message":"after the restart, no answer from )"
              R"(station 12 at 38400 bit/s, parity none, 1 stop bit"})"
              "\n");
}

TEST(CtlApply, DryRunPrintsTheFramesAndSendsNothing) {
    Rig rig;
    const std::string file =
        tempFile("dry", R"({"sensor": "pt100", "offsets": [1, -1, 0, 12.7, -12.8, 0.5, -0.5, 0.2],
                           "station": 5})");
    // No port is needed to print frames.
    const Result r = rig.run({"--station", "3", "apply", file, "--dry-run", "--restart"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // Offsets travel as signed 16-bit tenths: -1.0 is -10, or FF F6; 12.7 is 127, or 00 7F; -12.8
    // is -128, or FF 80. Before them stand the first register 01 F4, the count 00 08 and the byte
    // count 10, which is 16. The last two bytes of each frame are the CRC.
    EXPECT_EQ(r.out,
              "03 10 01 F4 00 08 10 00 0A FF F6 00 00 00 7F FF 80 00 05 FF FB 00 02 EF 11  "
              "write: offsets of CH1 to CH8 set to 1.0 -1.0 0.0 12.7 -12.8 0.5 -0.5 0.2 °C\n"
              "03 03 01 F4 00 08 05 E0  read it back\n"
              "03 06 02 58 00 00 08 43  write: sensor set to PT100\n"
              "03 03 02 58 00 01 05 83  read it back\n"
              "03 06 00 1E 00 05 28 2D  write: station set to 5; the device takes it at its next "
              "restart\n"
              "03 03 00 1E 00 01 E5 EE  read it back\n"
              "03 06 00 25 A5 5A 62 88  restart the device\n");
    EXPECT_TRUE(rig.lib.calls().empty());

    // Without --restart the list ends at the station's read back.
    const Result j = rig.run({"--station", "3", "--json", "apply", file, "--dry-run"});
    EXPECT_EQ(j.code, kExitDone) << j.err;
    EXPECT_EQ(j.out,
              R"({"frame":"03 10 01 F4 00 08 10 00 0A FF F6 00 00 00 7F FF 80 00 05 FF FB 00 02 )"
              R"(EF 11","what":"write: offsets of CH1 to CH8 set to 1.0 -1.0 0.0 12.7 -12.8 0.5 )"
              R"(-0.5 0.2 °C"})"
              "\n"
              R"({"frame":"03 03 01 F4 00 08 05 E0","what":"read it back"})"
              "\n"
              R"({"frame":"03 06 02 58 00 00 08 43","what":"write: sensor set to PT100"})"
              "\n"
              R"({"frame":"03 03 02 58 00 01 05 83","what":"read it back"})"
              "\n"
              R"({"frame":"03 06 00 1E 00 05 28 2D","what":"write: station set to 5; the device )"
              R"(takes it at its next restart"})"
              "\n"
              R"({"frame":"03 03 00 1E 00 01 E5 EE","what":"read it back"})"
              "\n");
}

// Refused before anything is sent: the port is not even opened, and the
// message names the key.
TEST(CtlApply, ADocumentWithAnUnknownKeyABadValueOrTypeIsRefusedNamingTheKey) {
    // Each row pairs a document with the start of its refusal. Two kinds of wrong rate are told
    // apart: 43000 is unknown to the device, while 56000 is one it knows but the port cannot be
    // set to. Only the second is shown to yield to --force, below.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({"station": 5, "colour": "red"})",
         "unknown key \"colour\": allowed station, baud, stop, parity, sensor, offsets, id, "
         "module_temperature, temperatures"},
        {R"({"station": 248})", "\"station\": 248 is out of range: allowed 1 to 247"},
        {R"({"station": 0})", "\"station\": 0 is out of range: allowed 1 to 247"},
        {R"({"station": "5"})", "\"station\" must be a whole number, not \"5\""},
        {R"({"station": 5.0})", "\"station\" must be a whole number, not 5.0"},
        {R"({"baud": 43000})", "\"baud\": 43000 is not a rate the device can run at: allowed "
                               "1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200"},
        {R"({"baud": 56000})", "\"baud\": 56000 is a rate the device can run at, but no serial "
                               "port here can be set to it"},
        {R"({"baud": null})", "\"baud\" must be a whole number, not null"},
        {R"({"stop": "3"})", "\"stop\": \"3\" is not allowed: allowed \"1.0\", \"1.5\", \"2.0\""},
        {R"({"stop": true})", "\"stop\": true must be a string or a number"},
        {R"({"parity": "mark"})", "\"parity\": \"mark\" is not allowed: allowed none, odd, even"},
        {R"({"parity": 2})", "\"parity\" must be a string, one of none, odd, even, not 2"},
        {R"({"sensor": "PT500"})", "\"sensor\": \"PT500\" is not allowed: allowed PT100, PT1000"},
        {R"({"offsets": [0, 0, 0, 0, 0, 0, 0]})",
         "\"offsets\" must be an array of eight values, CH1 to CH8, not [0,0,0,0,0,0,0]"},
        {R"({"offsets": [0, 0, 0, 12.8, 0, 0, 0, 0]})",
         "\"offsets\", CH4: 12.8 is out of range: allowed -12.8 to 12.7"},
        {R"({"offsets": [0, 0, 0, 0, 0, 0, 0, 12.60000001]})",
         "\"offsets\", CH8: 12.60000001 has more than one decimal"},
        {R"({"offsets": [0, 0, "1", 0, 0, 0, 0, 0]})",
         "\"offsets\", CH3 must be a number, not \"1\""},
        {R"({"id": -1})", "\"id\": -1 is out of range: allowed 0 to 65535"},
        {R"({"temperatures": [1, 2]})", "\"temperatures\" must be an array of eight values"},
        {R"({"station": 5, "station": 6})", "the key \"station\" is given twice"},
        {R"([1, 2])", "the document must be a JSON object, as dump writes it, not an array"},
        {R"({"station": 5,})", "not JSON: parse error at line 1, column 15"},
        {"", "not JSON: parse error at line 1, column 1"},
        {R"({})", "holds no setting to write"},
        {R"({"id": 5, "temperatures": [1, 2, 3, 4, 5, 6, 7, null]})", "holds no setting to write"},
    };
    for (const auto& [document, message] : rows) {
        SCOPED_TRACE(document);
        // A new rig for each row, so that the empty call list at the end speaks for this document
        // alone.
        Rig rig;
        const std::string file = tempFile("bad", document);
        const Result r = rig.run({"--port", "1", "apply", file});
        EXPECT_EQ(r.code, kExitUsage);
        EXPECT_TRUE(contains(r.err, "tq80ctl: " + file + ": " + message)) << r.err;
        EXPECT_TRUE(contains(r.err, "nothing was sent\n")) << r.err;
        EXPECT_TRUE(rig.lib.calls().empty());
    }
    // Given --force, the rate no port here can set goes through.
    Rig forced;
    const Result r =
        forced.run({"--port", "1", "apply", tempFile("force", R"({"baud": 56000})"), "--force"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // Code 9 is stored but takes effect at the device's next restart. The run does not ask for
    // one, so the read back still works at the old rate.
    EXPECT_EQ(forced.model.registerValue(device::reg::kBaudCode), 9);
    // A file that is not there.
    Rig missing;
    const Result m = missing.run({"--port", "1", "apply", "/nonexistent/profile.json"});
    EXPECT_EQ(m.code, kExitUsage);
    EXPECT_EQ(m.err, "tq80ctl: cannot read /nonexistent/profile.json: No such file or directory\n");
}

// Standard input holding text, as the C library reads it.
struct Input {
    explicit Input(const std::string& text)
        : file(std::tmpfile()) {
        // Written by length, so a NUL byte in the text gets through. The rewind is required as
        // well: C does not allow reading straight after writing on the same stream, and reading
        // has to begin at the start.
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
    }
    // Closing also removes the temporary file. A rig given this file only borrows it, so the Input
    // has to live until the run is over.
    ~Input() { std::fclose(file); }
    // A copy would close the same file a second time.
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    std::FILE* file;
};

std::string repeated(std::size_t n, char c) {
    return std::string(n, c);
}

// What a plant engineer may hand it by mistake or on purpose: each refused
// naming the key and the fault, with a long value cut to its start and its
// length, exit 2, nothing sent.
TEST(CtlApply, AnAbsurdDocumentIsRefusedNamingTheKeyAndNeverQuotedWhole) {
    // A hundred thousand levels would exhaust the stack of code that calls itself once for each
    // level, so the depth has to be judged while reading.
    const std::string deep = repeated(100000, '[') + repeated(100000, ']');
    const std::string longText = repeated(100000, 'A');
    const std::string forty = repeated(40, 'A');
    // A long value is cut to its first 40 characters. For a string the opening quote is one of
    // them, which leaves 39 letters, and the length includes both quotes: 100002. A key is
    // measured without quotes: 40 letters, 100000. In the last row the 100009 characters are a
    // quote, the letters, and the eight of <U+0001>. The texts holding a NUL are given their
    // length, as they would otherwise end there.
    const std::vector<std::pair<std::string, std::string>> rows = {
        // Past a double, under any key.
        {R"({"station": 1e400})",
         "\"station\": 1e400 is out of range: no number in a profile comes near it"},
        {R"({"offsets": [0, 0, -1e400, 0, 0, 0, 0, 0]})", "\"offsets\", CH3: -1e400 is out of "},
        {R"({"colour": 1E+999})", "\"colour\": 1E+999 is out of range"},
        {"{\"id\": 1" + repeated(400, '0') + "}",
         "\"id\": 1" + repeated(39, '0') + "... (401 characters) is out of range"},
        // Deeper than a profile goes: refused at the first level too deep.
        {"{\"station\": " + deep + "}", "\"station\": nested deeper than any profile"},
        {"{\"offsets\": [0, [[0]]", "\"offsets\", CH2: nested deeper than any profile"},
        {R"({"offsets": [[0], 0, 0, 0, 0, 0, 0, 0]})", "\"offsets\", CH1: nested deeper"},
        {deep, "the document: nested deeper than any profile"},
        // A NUL byte ends nothing: refused as a space in its place is.
        {std::string("{\"sensor\":\"PT100\"}\0{\"station\":5}", 32),
         "not JSON: a NUL byte at line 1, column 19: a profile is text"},
        {std::string("{\"sensor\":\n\0\"PT100\"}", 19), "not JSON: a NUL byte at line 2, column 1"},
        {R"({"sensor":"PT100"} {"station":5})", "not JSON: parse error at line 1, column 20"},
        // The digits as written, as the command line judges them.
        {R"({"offsets": [0, 0, 0, 0, 0, 0, 0, 12.7000000001]})",
         "\"offsets\", CH8: 12.7000000001 is out of range: allowed -12.8 to 12.7"},
        {R"({"offsets": [0, 0, 0, 0, 0, 0, 0, -12.80000000000000000001]})",
         "\"offsets\", CH8: -12.80000000000000000001 is out of range"},
        {R"({"offsets": [0, 0.10000000000000000001, 0, 0, 0, 0, 0, 0]})",
         "\"offsets\", CH2: 0.10000000000000000001 has more than one decimal"},
        {R"({"offsets": [0, 1e-999, 0, 0, 0, 0, 0, 0]})",
         "\"offsets\", CH2: 1e-999 has more than one decimal"},
        {R"({"offsets": [0, 0, 0, 0, 0, 0, 0, 1.27e1000000000000]})",
         "\"offsets\", CH8: 1.27e1000000000000 is out of range"},
        {R"({"temperatures": [0, 0, 0, 0, 0, 0, 0, 21.5000000000000000001]})",
         "\"temperatures\", CH8: 21.5000000000000000001 has more than one decimal"},
        // Long values: their start and their length.
        {"{\"sensor\": \"" + longText + "\"}", "\"sensor\": \"" + repeated(39, 'A') +
                                                   "... (100002 characters) is not allowed: "
                                                   "allowed PT100, PT1000"},
        {"{\"" + longText + "\": 1}",
         "unknown key \"" + forty + "... (100000 characters)\": allowed station"},
        {"{\"station\": \"" + longText + "\"}", "\"station\" must be a whole number, not \"" +
                                                    repeated(39, 'A') + "... (100002 characters)"},
        {"{\"sensor\": \"" + longText + "\x01\"}",
         "not JSON: parse error at line 1, column 100013: syntax error while parsing value - "
         "invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: "
         "'\"" +
             repeated(39, 'A') + "... (100009 characters)'"},
    };
    for (const auto& [document, message] : rows) {
        // Only the start goes into the trace, or a failing row would print up to 200,000
        // characters.
        SCOPED_TRACE(document.substr(0, 80));
        Rig rig;
        const std::string file = tempFile("absurd", document);
        const Result r = rig.run({"--port", "1", "apply", file});
        EXPECT_EQ(r.code, kExitUsage);
        EXPECT_TRUE(contains(r.err, "tq80ctl: " + file + ": " + message)) << r.err;
        EXPECT_TRUE(contains(r.err, "; nothing was sent\n")) << r.err;
        // Far below the 100,000 characters of the long values, so a message that quoted one whole
        // in any place would fail here.
        EXPECT_LT(r.err.size(), 400u) << r.err;
        EXPECT_TRUE(rig.lib.calls().empty());
    }
}

// Exponents and trailing zeros are only other ways to write the same
// digits.
TEST(CtlApply, OffsetsAreReadFromTheirDigitsHoweverTheyAreWritten) {
    Rig rig;
    // 1.27e1 and 1270e-2 are both 12.7, 50e-2 is 0.5, and -0.0 is written as 0.0. In 0.00e99 the
    // exponent does not matter, because the digits are zero. -3276.8 is the lowest value that
    // 16-bit tenths can hold.
    const std::string file = tempFile(
        "digits", R"({"offsets": [1.27e1, -1.28E+1, 0.5e0, 50e-2, 0.10, -0.0, 1270e-2, 0.00e99],
                     "temperatures": [21.5, 2.15e1, null, 0, 0, 0, 0, -3276.8]})");
    // The temperatures are checked even though apply never writes them, so their spellings have to
    // be accepted as well for the run to succeed.
    const Result r = rig.run({"apply", file, "--dry-run"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_TRUE(contains(r.out, "offsets of CH1 to CH8 set to 12.7 -12.8 0.5 0.5 0.1 0.0 12.7 0.0 "
                                "°C\n"))
        << r.out;
}

// A folder or a file that cannot be read is refused, naming it and why.
TEST(CtlApply, AFileThatCannotBeReadIsRefusedNamingItAndWhy) {
    const testkit::TempDir folder;
    // The reason is the system's own: Windows refuses to open a folder as a
    // file, and has no /proc.
#ifdef _WIN32
    const std::vector<std::pair<std::string, std::string>> rows = {
        {folder.path(), "Permission denied"},
    };
#else
    // On Linux both of these can be opened for reading and fail only at the first read. A check of
    // the opening alone would take them for empty documents.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {folder.path(), "Is a directory"},
        {"/proc/self/mem", "Input/output error"},
    };
#endif
    for (const auto& [path, why] : rows) {
        Rig rig;
        const Result r = rig.run({"--port", "1", "apply", path});
        EXPECT_EQ(r.code, kExitUsage);
        EXPECT_EQ(r.err, "tq80ctl: cannot read " + path + ": " + why + "\n");
        EXPECT_TRUE(rig.lib.calls().empty());
    }
}

// A profile is small: more than 1 MiB is refused as soon as it is passed,
// from a file or from standard input, and /dev/zero ends at once.
TEST(CtlApply, MoreThanAMebibyteIsRefused) {
    const std::string profile = R"({"station": 5})";
    // Spaces after the closing brace are valid JSON, so padding brings the profile to the limit
    // exactly without changing its meaning. One more space is then the smallest document over it.
    const std::string fits = profile + repeated(kMostProfileBytes - profile.size(), ' ');
    for (const bool standardInput : {false, true}) {
        SCOPED_TRACE(standardInput);
        for (const std::string& document : {fits, fits + " "}) {
            Rig rig;
            Input in(document);
            rig.env.input = in.file;
            const std::string file = standardInput ? "-" : tempFile("large", document);
            const Result r = rig.run({"apply", file, "--dry-run"});
            const std::string name = standardInput ? "standard input" : file;
            // The limit itself is still allowed: only the document one byte longer is refused.
            if (document.size() == kMostProfileBytes) {
                EXPECT_EQ(r.code, kExitDone) << r.err;
            } else {
                EXPECT_EQ(r.code, kExitUsage);
                EXPECT_EQ(r.err, "tq80ctl: " + name +
                                     ": larger than 1 MiB, which no profile comes near (dump "
                                     "writes a few hundred bytes); nothing was sent\n");
            }
        }
    }
    Rig zero;
    // This source never ends, so the run returns only if reading stops at the limit. The size is
    // also judged before the content, or the message would be about a NUL byte.
    const Result r = zero.run({"apply", "/dev/zero", "--dry-run"});
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_TRUE(contains(r.err, "tq80ctl: /dev/zero: larger than 1 MiB")) << r.err;
}

// Asked to stop while it reads: it stops, says so, and exits as the signal
// says; nothing is sent.
TEST(CtlApply, AnInterruptWhileReadingStopsIt) {
    for (const int code : {130, 143}) {
        Rig rig;
        // A good profile, so that nothing but the interrupt can be the reason for the refusal.
        Input in(R"({"station": 5})");
        rig.env.input = in.file;
        // True from the first time it is asked, which is before the text has been read whole.
        rig.env.interrupted = [] { return true; };
        rig.env.interruptionExitCode = [code] { return code; };
        const Result r = rig.run({"--port", "1", "apply", "-"});
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.err, "tq80ctl: standard input: interrupted before it was read whole; nothing "
                         "was sent\n");
        EXPECT_TRUE(rig.lib.calls().empty());
    }
}

TEST(CtlApply, AValueThatDoesNotReadBackOrAWriteRefusedStopsTheRest) {
    // The device says PT100 after PT1000 was written.
    Rig rig;
    rig.device.fault = [](Delivery& d) {
        // A reply to a read of one register has 7 bytes: station, function, byte count, two of
        // data, two of CRC. The length is tested first, which keeps the indices valid and rules
        // out the 8-byte echo of a write. A low data byte of 01 is PT1000.
        if (d.bytes.size() == 7 && d.bytes[1] == 0x03 && d.bytes[4] == 0x01) {
            // The false value gets a correct CRC, so the reply passes as sound and only the
            // comparison with what was written can catch it.
            d.bytes = withCrc(hexBytes("01 03 02 00 00"));
        }
    };
    const std::string file = tempFile("sensor", R"({"sensor": "PT1000", "station": 4})");
    Result r = rig.run({"--port", "1", "apply", file});
    EXPECT_EQ(r.code, kExitDeviceError);
    EXPECT_EQ(r.err, "tq80ctl: station 1 did not keep what was written: sensor set to PT1000, "
                     "but it reads back as: sensor set to PT100\n");
    // The station was never written.
    EXPECT_EQ(rig.sent().size(), 2u);
    EXPECT_EQ(rig.model.registerValue(device::reg::kStation), 1);
    // The same rig serves again: the hook keeps no state, so the sensor fails its read back just
    // as before.
    r = rig.run({"--port", "1", "--json", "apply", file});
    EXPECT_EQ(r.code, kExitDeviceError);
    EXPECT_EQ(r.out, R"({"error":"read back","station":1,"message":"sensor set to PT1000, )"
                     R"(but it reads back as: sensor set to PT100"})"
                     "\n");

    // The device refuses the second write: the first stays, and it is said.
    Rig refusing;
    refusing.device.fault = [](Delivery& d) {
        // The echo of a single write carries the register in its third and fourth bytes. 1F is the
        // baud register, so the sensor's write, with 58 in that place, goes through.
        if (d.bytes[1] == 0x06 && d.bytes[3] == 0x1F) {
            // An exception reply: function 06 with its top bit set, then the code 03, then the
            // CRC.
            d.bytes = hexBytes("01 86 03 02 61");
        }
    };
    r = refusing.run(
        {"--port", "1", "apply", tempFile("refused", R"({"sensor": "PT1000", "baud": 4800})")});
    EXPECT_EQ(r.code, kExitDeviceError);
    // Two lines: the device's refusal first, then how far apply had come, since the sensor type
    // stays changed on the device.
    EXPECT_EQ(r.err, "tq80ctl: station 1 answered with exception 03 (illegal data value)\n"
                     "tq80ctl: the first 1 of 2 settings were written and read back before "
                     "this\n");
}

TEST(CtlApply, ReadsTheDocumentFromStandardInput) {
    Rig rig;
    Input in(R"({"offsets": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8]})");
    rig.env.input = in.file;
    const Result r = rig.run({"--port", "1", "apply", "-"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    // The model holds tenths, so 0.8 is 8. The last channel shows that the whole array arrived.
    EXPECT_EQ(rig.model.offset(8), 8);
}

} // namespace
} // namespace tq80::ctl::test
