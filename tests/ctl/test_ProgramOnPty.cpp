// The real tq80ctl against tq80sim on a pseudo-terminal. Each test is
// bounded to a second or two of real time.

#include "ctl/posix/AccessAdvice.h"
#include "ctl/posix/PosixPorts.h"
#include "testkit/SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace tq80::ctl::test {
namespace {

using namespace std::chrono_literals;
using namespace testkit;

Finished ctl(const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env = {}) {
    return runProgram(TQ80CTL_PATH, args, 2000ms, env);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Tq80ctlOnPty, ReadsTemperaturesAsTextAndJson) {
    Simulator sim({"--temp", "3=25.3", "--sensor-error", "5"});
    ASSERT_FALSE(sim.path().empty());
    Finished f = ctl({"--device", sim.path(), "read", "temp", "all"});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "CH1: 21.0 °C\nCH2: 22.0 °C\nCH3: 25.3 °C\nCH4: 24.0 °C\n"
                     "CH5: sensor error\nCH6: 26.0 °C\nCH7: 27.0 °C\nCH8: 28.0 °C\n");
    // Numbered as the window numbers ports.
    f = ctl({"--port", "2", "--json", "read", "temp", "3"},
            {{"TQ80_PORTS", "/dev/null:" + sim.path()}});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "{\"station\":1,\"channel\":3,\"temperature\":25.3,\"sensor_error\":false}\n");
}

TEST(Tq80ctlOnPty, WritesAnOffsetThatReadsBack) {
    Simulator sim({"--baud", "115200"});
    ASSERT_FALSE(sim.path().empty());
    Finished f = ctl(
        {"--device", sim.path(), "--baud", "115200", "--verbose", "write", "offset", "2", "-1.5"});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "CH2 offset set to -1.5 °C\n");
    // The trace: the request and its echo, with time stamps.
    const std::regex trace(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z TX 01 06 01 F5 FF F1 .. ..
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z RX 01 06 01 F5 FF F1 .. ..
$)");
    EXPECT_TRUE(std::regex_match(f.err, trace)) << f.err;
    f = ctl({"--device", sim.path(), "--baud", "115200", "read", "offset", "2"});
    EXPECT_EQ(f.out, "CH2 offset: -1.5 °C\n");
}

TEST(Tq80ctlOnPty, WatchWritesThreeCsvRows) {
    Simulator sim({"--temp", "1=19.9"});
    ASSERT_FALSE(sim.path().empty());
    const std::string csv = privateTempPath("tq80ctl-pty-watch.csv");
    unlink(csv.c_str());
    const Finished f =
        ctl({"--device", sim.path(), "watch", "--count", "3", "--interval", "100", "--csv", csv});
    EXPECT_EQ(f.code, 0) << f.err;
    const std::string rows = readFile(csv);
    const std::regex row(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,1,19\.9,22\.0,23\.0,24\.0,)"
                         R"(25\.0,26\.0,27\.0,28\.0,ok\n)");
    const std::string header = "time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n";
    ASSERT_EQ(rows.substr(0, header.size()), header);
    std::string rest = rows.substr(header.size());
    int count = 0;
    for (std::smatch m; std::regex_search(rest, m, row) && m.position() == 0; rest = m.suffix()) {
        ++count;
    }
    EXPECT_EQ(count, 3) << rows;
    EXPECT_EQ(rest, "");
    // Three readings 100 ms apart, and not much more.
    EXPECT_GE(f.ms, 200);
    EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 3);
}

TEST(Tq80ctlOnPty, DetectFindsThePortAndRate) {
    Simulator sim({"--baud", "9600", "--station", "7"});
    ASSERT_FALSE(sim.path().empty());
    // Port 1 does not open and is passed over; port 2 answers at 9600.
    const Finished f = ctl({"detect", "--ports", "1,2", "--rates", "4800,9600,19200"},
                           {{"TQ80_PORTS", "/nonexistent/tty:" + sim.path()}});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "port 2 (" + sim.path() + ") at 9600 bit/s: station 7 answered\n");
    EXPECT_LT(f.ms, 1500);
}

TEST(Tq80ctlOnPty, NoReplyAndAnUnopenablePort) {
    Simulator sim({"--station", "3"});
    ASSERT_FALSE(sim.path().empty());
    Finished f = ctl({"--device", sim.path(), "--timeout", "100", "read", "id"});
    EXPECT_EQ(f.code, 3);
    EXPECT_EQ(f.err, "tq80ctl: no reply from station 1 within 100 ms\n");

    f = ctl({"--device", "/nonexistent/ttyUSB9", "read", "id"});
    EXPECT_EQ(f.code, 4);
    EXPECT_NE(f.err.find("Cannot open /nonexistent/ttyUSB9"), std::string::npos) << f.err;
}

// An empty TQ80_PORTS still stands for the system's list: detect says that
// it names no port, not that the system lists none.
TEST(Tq80ctlOnPty, DetectWithAnEmptyPortListSaysTheVariableNamesNone) {
    for (const std::string value : {"", "::"}) {
        SCOPED_TRACE(value);
        const Finished f = ctl({"detect"}, {{"TQ80_PORTS", value}});
        EXPECT_EQ(f.code, 4);
        EXPECT_EQ(f.err, "tq80ctl: there is no serial port to probe: TQ80_PORTS is set but names "
                         "no port. Name the ports in it by their paths "
                         "(TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1), unset it to probe the ports the "
                         "system lists, or give --device PATH\n");
    }
}

TEST(Tq80ctlOnPty, PlotWithoutADisplaySaysHowToGetOne) {
    const Finished f = ctl({"--port", "1", "watch", "--plot"}, {{"DISPLAY", std::nullopt},
                                                                {"WAYLAND_DISPLAY", std::nullopt},
                                                                {"QT_QPA_PLATFORM", std::nullopt}});
    EXPECT_EQ(f.code, 2);
    EXPECT_NE(f.err.find("there is no display"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("xvfb-run"), std::string::npos) << f.err;
}

// A display that is named but cannot be reached: Qt would abort; the chart
// is tried first, and nothing else is done.
TEST(Tq80ctlOnPty, PlotWithADisplayThatCannotBeReachedSaysSo) {
    const std::string csv = privateTempPath("tq80ctl-pty-plot-unreachable.csv");
    unlink(csv.c_str());
    const std::map<std::string, std::optional<std::string>> unset = {
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", std::nullopt}};
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"DISPLAY", ":999"}, {"QT_QPA_PLATFORM", "bogus"}, {"WAYLAND_DISPLAY", "stale"}}) {
        SCOPED_TRACE(name + "=" + value);
        auto env = unset;
        env[name] = value;
        env["XDG_RUNTIME_DIR"] = testing::TempDir();
        const Finished f = runProgram(
            TQ80CTL_PATH, {"--port", "1", "watch", "--plot", "--csv", csv}, 10000ms, env);
        EXPECT_EQ(f.code, 2) << f.err;
        EXPECT_NE(f.err.find("tq80ctl: --plot: the window cannot be shown (qt.qpa."),
                  std::string::npos)
            << f.err;
        EXPECT_NE(f.err.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << f.err;
        EXPECT_EQ(access(csv.c_str(), F_OK), -1);
    }
}

// The user's way through the chart: readings, the window left open, Ctrl-C.
// Under the sanitizers LeakSanitizer checks that the window was freed.
TEST(Tq80ctlOnPty, PlotWatchEndsCleanlyOnCtrlC) {
    Simulator sim({});
    ASSERT_FALSE(sim.path().empty());
    const auto twoReadings = [](const std::string& out) {
        return std::count(out.begin(), out.end(), '\n') >= 2;
    };
    const Finished f =
        runProgram(TQ80CTL_PATH,
                   {"--device", sim.path(), "watch", "--count", "2", "--interval", "50", "--plot"},
                   10000ms, {{"QT_QPA_PLATFORM", "offscreen"}}, twoReadings);
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 2) << f.out;
    EXPECT_EQ(f.err.find("Sanitizer"), std::string::npos) << f.err;
}

// Output nobody can take is a failure, not a success: a full disk, a closed
// standard output.
TEST(Tq80ctlOnPty, OutputThatCannotBeWrittenExitsWith5) {
    Simulator sim({});
    ASSERT_FALSE(sim.path().empty());
    const std::vector<std::pair<std::string, std::string>> rows = {
        {">/dev/full", "tq80ctl: cannot write standard output: No space left on device\n"},
        {">&-", "tq80ctl: cannot write standard output: Bad file descriptor\n"}};
    for (const auto& [redirect, message] : rows) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(redirect + (json ? " --json" : ""));
            std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" " + redirect, TQ80CTL_PATH,
                                          "--device", sim.path()};
            if (json) {
                args.push_back("--json");
            }
            args.insert(args.end(), {"read", "temp", "all"});
            const Finished f = runProgram("/bin/sh", args, 2000ms);
            EXPECT_EQ(f.code, 5);
            EXPECT_EQ(f.err, message);
        }
    }
    const Finished f = ctl({"--device", sim.path(), "watch", "--count", "3", "--csv", "/dev/full"});
    EXPECT_EQ(f.code, 5);
    EXPECT_EQ(f.err, "tq80ctl: cannot write /dev/full: No space left on device\n");
}

// A relative --device is taken from the working directory; an absolute one
// needs none.
TEST(Tq80ctlOnPty, ARelativeDeviceIsFoundFromTheWorkingDirectory) {
    const std::string link = privateTempPath("tq80ctl-pty-relative");
    Simulator sim({"--link", link});
    ASSERT_FALSE(sim.path().empty());
    const std::filesystem::path where(link);
    const std::string dir = where.parent_path().string();
    const std::string name = where.filename().string();
    const std::string up = "../" + where.parent_path().filename().string() + "/" + name;
    for (const std::string& device : {"./" + name, up, link}) {
        SCOPED_TRACE(device);
        const Finished f = runProgram("/bin/sh",
                                      {"-c", "cd \"$1\" && exec \"$0\" --device \"$2\" read temp 1",
                                       TQ80CTL_PATH, dir, device},
                                      2000ms);
        EXPECT_EQ(f.code, 0) << f.err;
        EXPECT_EQ(f.out, "CH1: 21.0 °C\n");
    }
}

// The line vanishes in the middle of a reply: the port has failed, and that
// is known at once, not after the time-out.
TEST(Tq80ctlOnPty, APortThatVanishesMidReplyIsAPortFailureAtOnce) {
    const std::string link = privateTempPath("tq80ctl-pty-vanish");
    Simulator sim({"--link", link, "--fault-rate", "1", "--faults", "vanish", "--seed", "7"});
    ASSERT_FALSE(sim.path().empty());
    const Finished f = ctl({"--device", link, "--timeout", "1500", "read", "temp", "all"}, {});
    EXPECT_EQ(f.code, 4) << f.err;
    EXPECT_NE(f.err.find("the port failed: reading from the port failed: " + link +
                         " has gone away while open"),
              std::string::npos)
        << f.err;
    EXPECT_LT(f.ms, 1000);
}

// An overnight log survives the adapter going away: the simulator is killed
// after two readings and started again on the same link; watch opens the
// port again every second until it is back, and goes on. SIGTERM ends it
// with a summary.
TEST(Tq80ctlOnPty, WatchOpensAVanishedPortAgainAndGoesOn) {
    const std::string link = privateTempPath("tq80ctl-pty-reopen");
    const std::string csv = privateTempPath("tq80ctl-pty-reopen.csv");
    unlink(csv.c_str());
    std::optional<Simulator> sim;
    sim.emplace(std::vector<std::string>{"--link", link, "--temp", "1=19.5"});
    ASSERT_FALSE(sim->path().empty());
    bool restarted = false;
    const auto driver = [&](const std::string& out) {
        const auto lines = std::count(out.begin(), out.end(), '\n');
        if (lines >= 2 && !restarted) {
            restarted = true;
            sim.reset();
            // The new line comes at once; the old one is gone for good.
            sim.emplace(std::vector<std::string>{"--link", link, "--temp", "1=19.6"});
        }
        return lines >= 4;
    };
    const Finished f =
        runProgram(TQ80CTL_PATH, {"--device", link, "watch", "--interval", "100", "--csv", csv},
                   6000ms, {}, driver, SIGTERM);
    EXPECT_EQ(f.code, 4) << f.err;
    EXPECT_NE(f.err.find("the port failed"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("opening the port again every second until it is back\n"),
              std::string::npos)
        << f.err;
    const std::regex summary(R"(tq80ctl: stopped after \d+\.\d s: [45] readings, 1 failure \(1 )"
                             R"(port lost\), 1\.0 s without the port\n$)");
    EXPECT_TRUE(std::regex_search(f.err, summary)) << f.err;
    const std::string rows = readFile(csv);
    EXPECT_NE(rows.find(",,,,,,,,,,\"port lost: reading from the port failed: " + link),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find(",,,,,,,,,,port back after 1.0 s\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find(",1,19.5,"), std::string::npos) << rows;
    EXPECT_NE(rows.find(",1,19.6,"), std::string::npos) << rows;
    // Back within the second after the loss, and not much later.
    EXPECT_LT(f.ms, 4000);
}

// One line, several transmitters: the simulator serves three stations, the
// watch asks four, and the one that is not there is marked in its rows.
TEST(Tq80ctlOnPty, WatchesSeveralStationsOnOneLine) {
    Simulator sim({"--stations", "1-3", "--temp", "2:1=32.0", "--temp", "3:1=33.0"});
    ASSERT_FALSE(sim.path().empty());
    const Finished f = ctl({"--device", sim.path(), "-a", "1-4", "--timeout", "50", "watch",
                            "--count", "2", "--interval", "0", "--csv", "-"});
    EXPECT_EQ(f.code, 3) << f.err;
    const std::regex rows(R"(^time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n)"
                          R"(((\S+,1,21\.0,\S+,ok\n\S+,2,32\.0,\S+,ok\n\S+,3,33\.0,\S+,ok\n)"
                          R"(\S+,4,,,,,,,,,timeout\n){2})$)");
    EXPECT_TRUE(std::regex_match(f.out, rows)) << f.out;
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 2) << f.err;
}

// dump from one device, apply to another, restart it, and find it at the
// settings that were applied.
TEST(Tq80ctlOnPty, DumpOfOneDeviceAppliedToAnother) {
    Simulator first({"--offset", "3=-0.7", "--baud", "19200"});
    Simulator second({"--station", "8"});
    ASSERT_FALSE(first.path().empty());
    ASSERT_FALSE(second.path().empty());
    const Finished dumped = ctl({"--device", first.path(), "-b", "19200", "dump"});
    ASSERT_EQ(dumped.code, 0) << dumped.err;
    EXPECT_NE(dumped.out.find("\"offsets\": [0.0, 0.0, -0.7, 0.0, 0.0, 0.0, 0.0, 0.0],"),
              std::string::npos)
        << dumped.out;
    const std::string file = privateTempPath("tq80ctl-pty-profile.json");
    std::ofstream(file, std::ios::trunc) << dumped.out;
    const Finished applied = runProgram(
        TQ80CTL_PATH, {"--device", second.path(), "-a", "8", "apply", file, "--restart"}, 5000ms);
    EXPECT_EQ(applied.code, 0) << applied.err;
    EXPECT_NE(applied.out.find("the device answers as station 1 at 19200 bit/s, parity none, 1 "
                               "stop bit\n"),
              std::string::npos)
        << applied.out;
    const Finished check = ctl({"--device", second.path(), "-b", "19200", "read", "offset", "3"});
    EXPECT_EQ(check.out, "CH3 offset: -0.7 °C\n") << check.err;
}

TEST(Tq80ctlOnPty, PortsListsEachNumberWithItsDevice) {
    Simulator sim({});
    ASSERT_FALSE(sim.path().empty());
    Finished f = ctl({"ports"}, {{"TQ80_PORTS", "/nonexistent/ttyUSB7::" + sim.path()}});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out,
              "1  /nonexistent/ttyUSB7  (not present)\n2  (no device)\n3  " + sim.path() + "\n");
    // The system's adapters come from the port module, which is there.
    EXPECT_EQ(f.err, "");
    f = ctl({"--json", "ports"}, {{"TQ80_PORTS", sim.path()}});
    EXPECT_EQ(f.out, "{\"port\":1,\"device\":\"" + sim.path() +
                         "\",\"present\":true,\"description\":\"\",\"manufacturer\":\"\","
                         "\"serial_number\":\"\"}\n");
    // detect probes the ports there are and names them when none answers.
    f = ctl({"detect", "--rates", "9600"}, {{"TQ80_PORTS", "/nonexistent/ttyUSB7::" + sim.path()}});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "port 3 (" + sim.path() + ") at 9600 bit/s: station 1 answered\n");
}

// What the system knows of an adapter follows its device, through a link to
// it too (as under /dev/serial/by-id/); a device that is not there gets none.
TEST(PosixPorts, ListsWhatTheSystemKnowsOfEachAdapter) {
    // The system's list, not one the environment gives.
    const char* given = std::getenv("TQ80_PORTS");
    const std::optional<std::string> saved =
        given ? std::optional<std::string>(given) : std::nullopt;
    unsetenv("TQ80_PORTS");
    struct Restore {
        const std::optional<std::string>& saved;
        ~Restore() {
            if (saved) {
                setenv("TQ80_PORTS", saved->c_str(), 1);
            }
        }
    } restore{saved};
    const std::string link = privateTempPath("tq80ctl-by-id-adapter");
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    int asked = 0;
    PosixPorts ports(
        [&] {
            return std::vector<std::string>{link, "/nonexistent/ttyUSB7"};
        },
        [&] {
            ++asked;
            return std::vector<PortInfo>{
                {0, "/nonexistent/ttyUSB7", false, "Gone", "Nobody", "0"},
                {0, "/dev/null", false, "USB Serial Port", "FTDI", "A50285BI"}};
        });
    const std::vector<PortInfo> list = ports.list();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].number, 1);
    EXPECT_EQ(list[0].path, link);
    EXPECT_TRUE(list[0].present);
    EXPECT_EQ(list[0].description, "USB Serial Port");
    EXPECT_EQ(list[0].manufacturer, "FTDI");
    EXPECT_EQ(list[0].serialNumber, "A50285BI");
    EXPECT_EQ(list[1].number, 2);
    EXPECT_FALSE(list[1].present);
    EXPECT_EQ(list[1].description, "");
    EXPECT_EQ(list[1].serialNumber, "");
}

TEST(Tq80ctlOnPty, DetectFindsALineOfSeveralDevices) {
    Simulator sim({"--stations", "1-3", "--baud", "2400"});
    ASSERT_FALSE(sim.path().empty());
    const Finished f = ctl({"--device", sim.path(), "detect"});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "port 1 (" + sim.path() +
                         ") at 2400 bit/s: a garbled answer in the shape of one, as when several "
                         "stations answer at once; scan finds which\n");
}

TEST(Tq80ctlOnPty, DetectFindsADeviceSetTo115200) {
    Simulator sim({"--baud", "115200", "--station", "4"});
    ASSERT_FALSE(sim.path().empty());
    const Finished f = ctl({"detect"}, {{"TQ80_PORTS", sim.path()}});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, "port 1 (" + sim.path() + ") at 115200 bit/s: station 4 answered\n");
}

// A device path is bytes from the command line and TQ80_PORTS to the open
// call, however long (QSerialPort's lock file would not fit its name) and
// whether UTF-8 or not; messages show it escaped.
TEST(Tq80ctlOnPty, LongAndNonUtf8DevicePathsReachTheDevice) {
    const testkit::TempDir folder;
    const std::string dir = folder.path();
    const std::string longDir = std::string(dir) + "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(longDir.c_str(), 0700), 0);
    const std::string longLink = longDir + "/" + std::string(60, 'n');
    const std::string oddLink = std::string(dir) + "/line-\xff";
    for (const std::string& link : {longLink, oddLink}) {
        SCOPED_TRACE(link.size());
        Simulator sim({"--link", link, "--temp", "1=19.5"});
        ASSERT_FALSE(sim.path().empty());
        Finished f = ctl({"--device", link, "read", "temp", "1"});
        EXPECT_EQ(f.code, 0) << f.err;
        EXPECT_EQ(f.out, "CH1: 19.5 °C\n");
        f = ctl({"--port", "1", "read", "temp", "1"}, {{"TQ80_PORTS", link}});
        EXPECT_EQ(f.code, 0) << f.err;
        EXPECT_EQ(f.out, "CH1: 19.5 °C\n");
    }
    Simulator sim({"--link", oddLink});
    ASSERT_FALSE(sim.path().empty());
    Finished f = ctl({"detect", "--ports", "1", "--rates", "9600"}, {{"TQ80_PORTS", oddLink}});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out,
              "port 1 (" + std::string(dir) + "/line-\\xff) at 9600 bit/s: station 1 answered\n");
    f = ctl({"--device", std::string(dir) + "/gone-\xfe\x1b[2J", "read", "id"});
    EXPECT_EQ(f.code, 4);
    EXPECT_EQ(f.err, "tq80ctl: port 1: Cannot open " + std::string(dir) +
                         "/gone-\\xfe\\x1b[2J: No such file or directory. Is the device plugged "
                         "in, and is this its path?\n");
    std::filesystem::remove_all(dir);
}

// The rest of a reply is waited for in one go; one that stops short is still
// timed from its last byte, not from where the wait began.
TEST(Tq80ctlOnPty, AReplyThatStopsShortIsGivenUpOneTimeOutAfterItsLastByte) {
    Simulator sim({"--fault-rate", "1", "--faults", "truncate", "--seed", "5"});
    ASSERT_FALSE(sim.path().empty());
    const Finished f = ctl({"--device", sim.path(), "--timeout", "300", "read", "temp", "all"});
    EXPECT_EQ(f.code, 1) << f.err;
    EXPECT_NE(f.err.find("the reply stopped after "), std::string::npos) << f.err;
    EXPECT_NE(f.err.find(" of 21 bytes"), std::string::npos) << f.err;
    EXPECT_GE(f.ms, 300);
    EXPECT_LT(f.ms, 450);
}

TEST(Tq80ctlOnPty, VersionNamesTheProgram) {
    const Finished f = ctl({"--version"});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, "tq80ctl " TQ80_VERSION "\n");
}

TEST(Tq80ctlAccess, APermissionFailureNamesTheGroupThatGrantsAccess) {
    const std::string path = privateTempPath("tq80ctl-access-ttyFAKE");
    { std::ofstream(path) << ""; }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const group* g = getgrgid(st.st_gid);
    ASSERT_NE(g, nullptr);
    const std::string name = g->gr_name;

    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    EXPECT_EQ(accessAdvice(path), "Access is granted by the group '" + name +
                                      "': sudo usermod -aG " + name +
                                      " $USER, then log out and in again.");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_NE(accessAdvice(path).find("Only its owner"), std::string::npos);
    unlink(path.c_str());
}

// watch --csv - | head -3, read temp all | true: the reader leaves, and the
// next write fails as a write to a full disk does, said and with exit 5.
TEST(Tq80ctlOnPty, AReaderThatLeavesIsAFailedWriteNotASilentEnd) {
    Simulator sim({});
    ASSERT_FALSE(sim.path().empty());
    Process watch(TQ80CTL_PATH,
                  {"--device", sim.path(), "watch", "--interval", "50", "--csv", "-"});
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(watch.readLine(2000).empty()) << i;
    }
    watch.closeStdout();
    EXPECT_EQ(watch.waitExit(2000), 5);
    const std::string said = watch.stderrRest();
    const std::regex summary(R"(^tq80ctl: cannot write standard output: Broken pipe
tq80ctl: stopped after \d+\.\d s: \d+ readings, no failures
$)");
    EXPECT_TRUE(std::regex_match(said, summary)) << said;

    // Gone before anything was written.
    Process read(TQ80CTL_PATH, {"--device", sim.path(), "read", "temp", "all"});
    read.closeStdout();
    EXPECT_EQ(read.waitExit(2000), 5);
    EXPECT_EQ(read.stderrRest(), "tq80ctl: cannot write standard output: Broken pipe\n");
}

// apply at 1200 bit/s takes about a second for three settings: time for a
// signal while a write is under way.
struct SlowApply {
    SlowApply()
        : sim({"--baud", "1200"})
        , file(privateTempPath("tq80ctl-pty-stop.json")) {
        std::ofstream(file, std::ios::trunc)
            << R"({"offsets": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8], "sensor": "PT1000",)"
               R"( "station": 4})";
    }
    std::unique_ptr<Process> start() {
        return std::make_unique<Process>(
            TQ80CTL_PATH,
            std::vector<std::string>{"--device", sim.path(), "--baud", "1200", "apply", file});
    }
    Simulator sim;
    std::string file;
};

TEST(Tq80ctlOnPty, ASignalStopsApplyAfterTheWriteInProgressWithItsExitCode) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        SlowApply slow;
        ASSERT_FALSE(slow.sim.path().empty());
        const auto apply = slow.start();
        EXPECT_NE(apply->readLine(3000).find("(read back)"), std::string::npos);
        kill(apply->pid(), signal);
        EXPECT_EQ(apply->waitExit(3000), 128 + signal);
        const std::string more = apply->stdoutRest();
        const auto written = 1 + std::count(more.begin(), more.end(), '\n');
        EXPECT_EQ(apply->stderrRest(), "tq80ctl: interrupted: the first " +
                                           std::to_string(written) +
                                           " of 3 settings were written and read back; the other " +
                                           (written == 1 ? "2 were" : "one was") + " not sent\n");
    }
}

TEST(Tq80ctlOnPty, TwoCtrlCInApplySayWhatWasWritten) {
    SlowApply slow;
    ASSERT_FALSE(slow.sim.path().empty());
    const auto apply = slow.start();
    EXPECT_NE(apply->readLine(3000).find("(read back)"), std::string::npos);
    kill(apply->pid(), SIGINT);
    kill(apply->pid(), SIGINT);
    EXPECT_EQ(apply->waitExit(3000), 130);
    const std::string said = apply->stderrRest();
    const std::regex words(R"(^tq80ctl: (stopped at once|interrupted): the first [12] of 3 )"
                           R"(settings were written and read back; .+\n$)");
    EXPECT_TRUE(std::regex_match(said, words)) << said;
}

} // namespace
} // namespace tq80::ctl::test
