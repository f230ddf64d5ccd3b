// Every device command of tq80ctl against the device model: the frame it
// sends, what it prints as text and as JSON, its exit code, and what the
// device holds afterwards.

#include "CtlRig.h"

#include "ctl/CommandTable.h"
#include "device/Registers.h"

#include <fstream>
#include <functional>
#include <iterator>

namespace tq80::ctl::test {
namespace {

// One command with all that is expected of it. The arguments leave out the port and --json, which
// the test adds, as each row runs once for text and once for JSON. In either expected output {id}
// stands for the model's random id, and a missing final newline is added by withId.
struct Row {
    std::vector<std::string> args;
    // The whole request as hex bytes with the CRC at the end. It must be the only frame sent, so a
    // command that also read a value back would fail its row.
    std::string frame;
    std::string text;
    std::string json;
    // Checks the model after each of the two runs; a row that leaves it out holds an empty
    // function, which the test skips.
    std::function<void(const sim::DeviceModel&)> after = nullptr;
};

const std::string kAllTemps = "CH1: 21.0 °C\nCH2: 22.5 °C\nCH3: 25.3 °C\nCH4: 24.0 °C\n"
                              "CH5: sensor error\nCH6: 26.0 °C\nCH7: 27.0 °C\nCH8: 28.0 °C\n";
// The failed channel keeps its place as null, so position still gives the channel, and its number
// is listed again in sensor_errors.
const std::string kAllTempsJson = R"({"station":1,"temperatures":[21.0,22.5,25.3,24.0,null,)"
                                  R"(26.0,27.0,28.0],"sensor_errors":[5]})"
                                  "\n";
// Ends the text of the baud, stop, parity and station writes. Offset and sensor writes do not
// carry it.
const std::string kAtRestart = "; the device takes it at its next restart\n";

// The strings above must stay defined before this table, which copies them during initialisation.
// In the first row's frame, 01 is the station, 03 the function, 00 2A the register and 00 01 the
// count: temperatures start at 00 28, so channel 3 is 0x28 + 3 - 1 = 0x2A. Offsets travel as
// signed tenths, so -1.5 becomes -15, sent as FF F1.
const std::vector<Row> kRows = {
    {{"read", "temp", "3"},
     "01 03 00 2A 00 01 A5 C2",
     "CH3: 25.3 °C\n",
     R"({"station":1,"channel":3,"temperature":25.3,"sensor_error":false})"},
    {{"read", "temp", "5"},
     "01 03 00 2C 00 01 45 C3",
     "CH5: sensor error\n",
     R"({"station":1,"channel":5,"temperature":null,"sensor_error":true})"},
    {{"read", "temp"}, "01 03 00 28 00 08 C4 04", kAllTemps, kAllTempsJson},
    {{"read", "temp", "all"}, "01 03 00 28 00 08 C4 04", kAllTemps, kAllTempsJson},
    {{"read", "offset", "2"},
     "01 03 01 F5 00 01 95 C4",
     "CH2 offset: 0.5 °C\n",
     R"({"station":1,"channel":2,"offset":0.5})"},
    {{"read", "offset", "all"},
     "01 03 01 F4 00 08 04 02",
     "CH1 offset: 0.0 °C\nCH2 offset: 0.5 °C\nCH3 offset: 0.0 °C\nCH4 offset: 0.0 °C\n"
     "CH5 offset: 0.0 °C\nCH6 offset: 0.0 °C\nCH7 offset: 0.0 °C\nCH8 offset: 0.0 °C\n",
     R"({"station":1,"offsets":[0.0,0.5,0.0,0.0,0.0,0.0,0.0,0.0]})"},
    {{"read", "sensor"},
     "01 03 02 58 00 01 04 61",
     "sensor: PT1000\n",
     R"({"station":1,"sensor":"PT1000","code":1})"},
    {{"read", "baud"},
     "01 03 00 1F 00 01 B5 CC",
     "baud: 9600\n",
     R"({"station":1,"baud":9600,"code":5})"},
    {{"read", "stop"},
     "01 03 00 22 00 01 24 00",
     "stop bits: 1.0\n",
     R"({"station":1,"stop":"1.0","code":0})"},
    {{"read", "parity"},
     "01 03 00 23 00 01 75 C0",
     "parity: none\n",
     R"({"station":1,"parity":"none","code":0})"},
    {{"read", "station"},
     "01 03 00 1E 00 01 E4 0C",
     "station: 1\n",
     R"({"station":1,"address":1})"},
    {{"read", "id"}, "01 03 00 21 00 01 D4 00", "id: {id}\n", R"({"station":1,"id":{id}})"},
    {{"read", "module-temp"},
     "01 03 00 20 00 01 85 C0",
     "module temperature: 31.2 °C\n",
     R"({"station":1,"module_temperature":31.2,"sensor_error":false})"},
    {{"write", "offset", "1", "-1.5"},
     "01 06 01 F4 FF F1 49 B0",
     "CH1 offset set to -1.5 °C\n",
     R"({"station":1,"written":"offset","channel":1,"value":-1.5})",
     [](const sim::DeviceModel& m) { EXPECT_EQ(m.offset(1), -15); }},
    {{"write", "offsets", "1", "-1", "0", "12.7", "-12.8", "0.5", "-0.5", "0.2"},
     "01 10 01 F4 00 08 10 00 0A FF F6 00 00 00 7F FF 80 00 05 FF FB 00 02 76 68",
     "offsets of CH1 to CH8 set to 1.0 -1.0 0.0 12.7 -12.8 0.5 -0.5 0.2 °C\n",
     R"({"station":1,"written":"offsets","values":[1.0,-1.0,0.0,12.7,-12.8,0.5,-0.5,0.2]})",
     [](const sim::DeviceModel& m) {
         // The model holds tenths of a degree, so 12.7 is 127 (00 7F in the frame) and -12.8 is
         // -128 (FF 80). Channels 4, 5 and 8 also show that the values landed in order.
         EXPECT_EQ(m.offset(4), 127);
         EXPECT_EQ(m.offset(5), -128);
         EXPECT_EQ(m.offset(8), 2);
     }},
    {{"write", "sensor", "pt100"},
     "01 06 02 58 00 00 09 A1",
     "sensor set to PT100\n",
     R"({"station":1,"written":"sensor","value":"PT100","code":0})",
     [](const sim::DeviceModel& m) { EXPECT_EQ(m.registerValue(device::reg::kSensorType1), 0); }},
    {{"write", "baud", "19200"},
     "01 06 00 1F 00 06 38 0E",
     "baud set to 19200" + kAtRestart,
     R"({"station":1,"written":"baud","value":19200,"code":6})",
     [](const sim::DeviceModel& m) { EXPECT_EQ(m.registerValue(device::reg::kBaudCode), 6); }},
    // A rate no serial port here can be set to, when the user insists.
    {{"write", "baud", "56000", "--force"},
     "01 06 00 1F 00 09 78 0A",
     "baud set to 56000" + kAtRestart,
     R"({"station":1,"written":"baud","value":56000,"code":9})",
     [](const sim::DeviceModel& m) { EXPECT_EQ(m.registerValue(device::reg::kBaudCode), 9); }},
    // Exactly 12.7, written with more digits; one sign.
    {{"write", "offset", "1", "+12.700"},
     "01 06 01 F4 00 7F 88 24",
     "CH1 offset set to 12.7 °C\n",
     R"({"station":1,"written":"offset","channel":1,"value":12.7})"},
    {{"write", "stop", "2.0"},
     "01 06 00 22 00 02 A8 01",
     "stop bits set to 2.0" + kAtRestart,
     R"({"station":1,"written":"stop","value":"2.0","code":2})",
     [](const sim::DeviceModel& m) { EXPECT_EQ(m.registerValue(device::reg::kStopCode), 2); }},
    {{"write", "parity", "even"},
     "01 06 00 23 00 02 F9 C1",
     "parity set to even" + kAtRestart,
     R"({"station":1,"written":"parity","value":"even","code":2})",
     [](const sim::DeviceModel& m) { EXPECT_EQ(m.registerValue(device::reg::kParityCode), 2); }},
    {{"write", "station", "5"},
     "01 06 00 1E 00 05 29 CF",
     "station set to 5" + kAtRestart,
     R"({"station":1,"written":"station","value":5})",
     [](const sim::DeviceModel& m) {
         // The new address is stored, but the device goes on answering as station 1 because no
         // restart has happened.
         EXPECT_EQ(m.registerValue(device::reg::kStation), 5);
         EXPECT_EQ(m.station(), 1);
     }},
    {{"restart"},
     "01 06 00 25 A5 5A 63 6A",
     "restart accepted; the device restarts with its stored settings\n",
     R"({"station":1,"written":"restart","value":42330})",
     [](const sim::DeviceModel& m) { EXPECT_EQ(m.restartCount(), 1); }},
    // A broadcast read: the TQ80 answers it under its own address.
    {{"--station", "0", "read", "temp", "1"},
     "00 03 00 28 00 01 05 D3",
     "CH1: 21.0 °C\n",
     R"({"station":1,"channel":1,"temperature":21.0,"sensor_error":false})"},
    // The same command for --device and for a station other than 1.
    {{"--station", "5", "read", "temp", "all"},
     "05 03 00 28 00 08 C5 80",
     kAllTemps,
     R"({"station":5,"temperatures":[21.0,22.5,25.3,24.0,null,26.0,27.0,28.0],)"
     R"("sensor_errors":[5]})"},
    // mbpoll's short option for the station, and numbers in hex wherever a
    // number is taken.
    {{"-a", "0x1F", "read", "id"},
     "1F 03 00 21 00 01 D7 BE",
     "id: {id}\n",
     R"({"station":31,"id":{id}})"},
    {{"-a0x1f", "read", "id"},
     "1F 03 00 21 00 01 D7 BE",
     "id: {id}\n",
     R"({"station":31,"id":{id}})"},
    {{"write", "station", "0x1F"},
     "01 06 00 1E 00 1F A8 04",
     "station set to 31" + kAtRestart,
     R"({"station":1,"written":"station","value":31})"},
    {{"write", "offset", "0x2", "1.5"},
     "01 06 01 F5 00 0F D8 00",
     "CH2 offset set to 1.5 °C\n",
     R"({"station":1,"written":"offset","channel":2,"value":1.5})"},
};

// Makes a row's expected text comparable with the real output. With id 1234,
// {"station":1,"id":{id}} becomes {"station":1,"id":1234} and gets a newline. Only the first {id}
// is replaced, text that already ends in a newline gets no second one, and an empty string stays
// empty.
std::string withId(std::string s, std::uint16_t id) {
    const auto at = s.find("{id}");
    if (at != std::string::npos) {
        s.replace(at, 4, std::to_string(id));
    }
    if (!s.empty() && s.back() != '\n') {
        s += '\n';
    }
    return s;
}

// Brings a fresh model to the state the table's rows assume, then gives it the station the command
// line addresses, since it would not answer otherwise. Temperatures and offsets are in tenths: 253
// is 25.3 °C.
void prepare(Rig& rig, const std::vector<std::string>& args) {
    rig.model.setTemperature(3, 253);
    rig.model.setSensorError(5, true);
    rig.model.setOffset(2, 5);
    rig.model.setModuleTemperature(312);
    // Code 1 is PT1000, which the read row expects; the row that writes PT100 therefore changes
    // the register to 0 and does not merely confirm it.
    rig.model.setSensorType(1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string station;
        // The option and its value as two words. The bound on i keeps a trailing option from
        // reading past the end. The word "station" in a write command has no dashes, so writing a
        // new address does not move the model beforehand.
        if ((args[i] == "--station" || args[i] == "-a") && i + 1 < args.size()) {
            station = args[i + 1];
        } else if (args[i].rfind("-a", 0) == 0 && args[i].size() > 2) {
            // The joined form: -a0x1f gives 0x1f.
            station = args[i].substr(2);
        }
        // Base 0 lets stoi accept hex, so 0x1F is 31. Station 0 is the broadcast, not an address a
        // device can have; the model then stays at 1, and that row expects the answer from station
        // 1.
        if (!station.empty() && std::stoi(station, nullptr, 0) != 0) {
            rig.model.setStation(static_cast<std::uint8_t>(std::stoi(station, nullptr, 0)));
        }
    }
}

TEST(CtlReadWrite, EveryCommandSendsItsFramePrintsTextAndJson) {
    for (const Row& row : kRows) {
        for (bool json : {false, true}) {
            // --json goes before the command and the port options after it, so each run also
            // places options on a different side of the command's words.
            std::vector<std::string> args =
                json ? std::vector<std::string>{"--json"} : std::vector<std::string>{};
            args.insert(args.end(), row.args.begin(), row.args.end());
            // The port by number and by path reach the same device.
            if (json) {
                args.insert(args.end(), {"--port", "1"});
            } else {
                args.insert(args.end(), {"--device", "/dev/ttyUSB0"});
            }
            SCOPED_TRACE(testing::PrintToString(args));
            // A new rig for each run keeps the writes of one row out of the next, and the list of
            // sent frames starts empty.
            Rig rig;
            prepare(rig, args);
            const Result r = rig.run(args);
            EXPECT_EQ(r.code, kExitDone) << r.err;
            EXPECT_EQ(rig.sent(), std::vector<std::string>{row.frame});
            // The id has to come from the model of this very rig, the one that answered.
            EXPECT_EQ(r.out, withId(json ? row.json : row.text, rig.model.randomId()));
            EXPECT_EQ(r.err, "");
            if (row.after) {
                row.after(rig.model);
            }
        }
    }
}

TEST(CtlReadWrite, OpensTheLineAsAskedAndClosesIt) {
    Rig rig;
    // The model gets the same line settings as the command asks for, and its baud register
    // follows: the answer is 19200 where the table's rows read 9600.
    rig.model.setLineSettings({19200, 2, 2});
    const Result r = rig.run(
        {"--port", "1", "--baud", "19200", "--parity", "even", "--stop", "2", "read", "baud"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "baud: 19200\n");
    // Rate code 13 is 19200 in the serial library's table; 8 data bits (3),
    // even parity (24), two stop bits (4).
    const auto calls = rig.lib.callsWithout("sio_read");
    // With the sio_read calls left out, opening and line set-up come first and closing last,
    // however many reads the reply took. The size check guards the indexing below.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "sio_open(1)");
    EXPECT_EQ(calls[1], "sio_ioctl(1, 13, 31)");
    EXPECT_EQ(calls.back(), "sio_close(1)");
    EXPECT_FALSE(rig.lib.isOpen(1));
}

// mbpoll's spelling of the line options, as separate words or joined.
TEST(CtlReadWrite, ShortLineOptionsAsMbpollSpellsThem) {
    // Each line must lead to the same settings and station 7. The third mixes in hex, where 0x4B00
    // is 19200, an upper-case parity and long options joined by an equals sign.
    for (const auto& line : std::vector<std::vector<std::string>>{
             {"-b", "19200", "-P", "even", "-s", "2", "-a", "7"},
             {"-b19200", "-Peven", "-s2", "-a7"},
             {"-b", "0x4B00", "-P", "EVEN", "--stop=2", "--station=0x07"}}) {
        SCOPED_TRACE(testing::PrintToString(line));
        Rig rig;
        rig.model.setLineSettings({19200, 2, 2});
        rig.model.setStation(7);
        std::vector<std::string> args{"--port", "1"};
        args.insert(args.end(), line.begin(), line.end());
        args.insert(args.end(), {"read", "baud"});
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, kExitDone) << r.err;
        EXPECT_EQ(r.out, "baud: 19200\n");
        // The call right after sio_open is the line set-up; its arguments are the same as for the
        // long options.
        EXPECT_EQ(rig.lib.callsWithout("sio_read")[1], "sio_ioctl(1, 13, 31)");
        // The first byte of a frame is the station, here as two hex digits.
        EXPECT_EQ(rig.sent().front().substr(0, 2), "07");
    }
}

// Options before, between and after the command's words; of an option given
// twice the last counts; after "--" only words.
TEST(CtlReadWrite, OptionsGoAnywhereAndTheLastOfTwoCounts) {
    // In the second line -a7 and -b19200 must override the earlier -a 3 and -b 9600, though they
    // stand between and after the words of the command. In the third, "--" ends the options and
    // the command follows.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"read", "baud", "--port", "1", "-b", "19200", "-P", "even", "-s", "2", "-a", "7"},
             {"--port", "1", "-a", "3", "read", "-a7", "baud", "-b", "9600", "-b19200", "-Peven",
              "--stop=2"},
             {"--port=1", "-b19200", "-Peven", "-s2", "-a7", "--", "read", "baud"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Rig rig;
        rig.model.setLineSettings({19200, 2, 2});
        // Only station 7 answers, so a run that kept the earlier 3 would get no reply.
        rig.model.setStation(7);
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, kExitDone) << r.err;
        EXPECT_EQ(r.out, "baud: 19200\n");
        EXPECT_EQ(rig.lib.callsWithout("sio_read")[1], "sio_ioctl(1, 13, 31)");
        EXPECT_EQ(rig.sent().front().substr(0, 2), "07");
    }
}

// One process, one port, the stations in turn: each answer says whose it
// is, and a station that does not answer does not keep the others from it.
TEST(CtlReadWrite, ReadAsksEveryStationOfAListInTurn) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        Rig rig;
        // A second device on the same line as the rig's own, which stays station 1. Nothing
        // answers as station 3.
        sim::DeviceModel seven(7);
        seven.setStation(7);
        seven.setTemperature(2, 199);
        rig.device.attach(seven);
        // The list is out of numeric order with the silent station in the middle, so the test
        // shows both that the given order is kept and that the reading goes on after a time-out.
        std::vector<std::string> args{"--port", "1",    "--station", "7,3,1", "--timeout",
                                      "100",    "read", "temp",      "2"};
        if (json) {
            args.push_back("--json");
        }
        const Result r = rig.run(args);
        // One silent station decides the exit code, even though the other two answered.
        EXPECT_EQ(r.code, kExitNoReply);
        // One frame for each station, so the silent one is not asked a second time.
        EXPECT_EQ(rig.sent(),
                  (std::vector<std::string>{"07 03 00 29 00 01 55 A4", "03 03 00 29 00 01 54 20",
                                            "01 03 00 29 00 01 55 C2"}));
        EXPECT_EQ(r.err, "tq80ctl: no reply from station 3 within 100 ms\n");
        // JSON output gives the time-out a line of its own in the station's place, besides the
        // message on standard error; text output shows only the stations that answered.
        EXPECT_EQ(r.out,
                  json ? R"({"station":7,"channel":2,"temperature":19.9,"sensor_error":false})"
                         "\n"
                         R"({"error":"timeout","station":3,"message":"no reply from station 3 )"
                         R"(within 100 ms"})"
                         "\n"
                         R"({"station":1,"channel":2,"temperature":22.0,"sensor_error":false})"
                         "\n"
                       : "station 7: CH2: 19.9 °C\nstation 1: CH2: 22.0 °C\n");
    }
    // Every line of a reading carries the station.
    Rig rig;
    // The prefix appears because two stations were asked, though only station 1 answers. The rig
    // has not been through prepare, so CH5 reads its usual 25.0 and no sensor error.
    const Result r = rig.run({"--port", "1", "-a", "1,2", "--timeout", "50", "read", "temp"});
    EXPECT_EQ(r.out, "station 1: CH1: 21.0 °C\nstation 1: CH2: 22.0 °C\nstation 1: CH3: 23.0 "
                     "°C\nstation 1: CH4: 24.0 °C\nstation 1: CH5: 25.0 °C\nstation 1: CH6: "
                     "26.0 °C\nstation 1: CH7: 27.0 °C\nstation 1: CH8: 28.0 °C\n");
}

} // namespace
} // namespace tq80::ctl::test
