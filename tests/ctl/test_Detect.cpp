// detect against the device model in virtual time.

#include "Checks.h"
#include "CtlRig.h"

#include <cstdio>

namespace tq80::ctl::test {
namespace {

const std::string kProbe = "00 03 00 00 00 05 84 18";

// The (port, rate code) of every sio_ioctl, in order.
std::vector<std::pair<int, int>> linesSet(const testkit::RecordingSerialLibrary& lib) {
    std::vector<std::pair<int, int>> out;
    for (const std::string& c : lib.calls()) {
        int port = 0;
        int code = 0;
        int mode = 0;
        if (std::sscanf(c.c_str(), "sio_ioctl(%d, %d, %d)", &port, &code, &mode) == 3) {
            out.emplace_back(port, code);
        }
    }
    return out;
}

TEST(CtlDetect, ScansEveryPortAtEveryRateTheDeviceCanBeSetToAndReportsTheFirstAnswer) {
    Rig rig({1, 2}, 2);
    const Result r = rig.run({"detect"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "port 2 at 9600 bit/s: station 1 answered\n");
    // Rate codes of 1200 2400 4800 9600 19200 38400 57600 115200: every rate
    // of the device's list but 56000, which no port here can be set to.
    const std::vector<std::pair<int, int>> expected = {{1, 7},  {1, 9},  {1, 10}, {1, 12},
                                                       {1, 13}, {1, 14}, {1, 15}, {1, 16},
                                                       {2, 7},  {2, 9},  {2, 10}, {2, 12}};
    EXPECT_EQ(linesSet(rig.lib), expected);
    const auto& w = rig.lib.writes();
    ASSERT_EQ(w.size(), expected.size());
    for (const auto& write : w) {
        EXPECT_EQ(GetHEXString(write.bytes), kProbe);
    }
    // Each probe waits 80 bits / rate * 4.5, at least 100 ms, before the next
    // one is prepared (which then keeps the frame silence at its own rate).
    const std::vector<double> waits = {300, 150, 100, 100, 100, 100, 100, 100};
    const std::vector<int> rates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 1200};
    for (std::size_t i = 0; i + 1 < 9; ++i) {
        const double gap = static_cast<double>(w[i + 1].at - w[i].at);
        const double silence = rates[i + 1] > 19200 ? 1.75 : 3.5 * 10 * 1000.0 / rates[i + 1];
        EXPECT_GE(gap, waits[i]) << i;
        EXPECT_LE(gap, waits[i] + silence + 2) << i;
    }
    EXPECT_FALSE(rig.lib.isOpen(1));
    EXPECT_FALSE(rig.lib.isOpen(2));
}

TEST(CtlDetect, FindsADeviceSetToAFastRateOrToAnotherParity) {
    struct Case {
        const char* name;
        sim::LineSettings device;
        std::vector<std::string> args;
        std::string out;
        std::size_t probes;
    };
    const std::vector<Case> cases = {
        {"115200 after write baud",
         {115200, 0, 1},
         {"detect"},
         "port 1 (/dev/ttyUSB0) at 115200 bit/s: station 1 answered\n",
         8},
        {"57600",
         {57600, 0, 1},
         {"detect"},
         "port 1 (/dev/ttyUSB0) at 57600 bit/s: station 1 answered\n",
         7},
        // 8 rates at none/1, then 8 at even/1, then 4 at odd/1.
        {"odd parity",
         {9600, 1, 1},
         {"detect", "--all-line-settings"},
         "port 1 (/dev/ttyUSB0) at 9600 bit/s, parity odd, 1 stop bit: station 1 answered\n",
         20},
        {"even parity, 2 stop bits",
         {19200, 2, 2},
         {"--json", "detect", "--all-line-settings"},
         "{\"port\":1,\"device\":\"/dev/ttyUSB0\",\"baud\":19200,\"parity\":\"even\","
         "\"stop\":1,\"station\":1}\n",
         13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.model.setLineSettings(c.device);
        const Result r = rig.run(c.args);
        EXPECT_EQ(r.code, kExitDone) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(rig.lib.writes().size(), c.probes);
    }
    // Without --all-line-settings a device at another parity is not found,
    // and the message says what was tried where.
    Rig odd;
    odd.model.setLineSettings({9600, 1, 1});
    const Result r = odd.run({"detect"});
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(r.err, "tq80ctl: no device answered the probe at 1200 to 115200 bit/s, parity none, "
                     "1 stop bit, on port 1 (/dev/ttyUSB0)\n");
}

// The probe is a broadcast: on a line of several transmitters all answer at
// once, and the replies collide. That is still a line at that rate.
TEST(CtlDetect, ALineOfSeveralDevicesAnswersInACollision) {
    Rig rig;
    sim::DeviceModel two(2);
    sim::DeviceModel three(3);
    two.setStation(2);
    three.setStation(3);
    for (sim::DeviceModel* m : {&rig.model, &two, &three}) {
        m->setLineSettings({4800, 0, 1});
    }
    rig.device.attach(two);
    rig.device.attach(three);
    Result r = rig.run({"detect"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "port 1 (/dev/ttyUSB0) at 4800 bit/s: a garbled answer in the shape of one, "
                     "as when several stations answer at once; scan finds which\n");
    // 1200 and 2400 bit/s, then 4800 twice: a collision comes again, noise
    // that took the shape by chance would not.
    EXPECT_EQ(rig.lib.writes().size(), 4u);
    r = rig.run({"--json", "detect"});
    EXPECT_EQ(r.out, "{\"port\":1,\"device\":\"/dev/ttyUSB0\",\"baud\":4800,\"parity\":"
                     "\"none\",\"stop\":1,\"station\":null,\"garbled\":true}\n");
    r = rig.run({"--port", "1", "-b", "4800", "--timeout", "20", "scan", "--to", "5"});
    EXPECT_TRUE(contains(r.out, "3 stations answered: 1-3\n")) << r.out;
}

TEST(CtlDetect, NoiseAtAWrongRateIsNoAnswer) {
    Rig rig({1}, 1);
    rig.device.noiseAtWrongRate = true;
    rig.model.setLineSettings({19200, 0, 1});
    const Result r = rig.run({"--json", "detect", "--ports", "1"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "{\"port\":1,\"device\":\"/dev/ttyUSB0\",\"baud\":19200,\"parity\":"
                     "\"none\",\"stop\":1,\"station\":1}\n");
    EXPECT_EQ(rig.lib.writes().size(), 5u);
}

TEST(CtlDetect, AnInterruptedScanSaysSo) {
    Rig rig({1}, 1);
    rig.model.setLineSettings({38400, 0, 1});
    rig.stopAfterWrites = 2;
    const Result r = rig.run({"detect", "--ports", "1"});
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(r.err, "tq80ctl: detect was interrupted before a device answered\n");
    EXPECT_EQ(rig.lib.writes().size(), 2u);
}

TEST(CtlDetect, NothingAnswersOrNothingOpens) {
    // The message names the ports that were probed, and why the others were not.
    Rig quiet({1, 2, 3}, 5);
    quiet.lib.setPresent(2, false);
    quiet.ports.failures[2] = "Cannot open /dev/virtual2: No such file or directory";
    Result r = quiet.run({"detect", "--rates", "9600,19200"});
    EXPECT_EQ(r.code, kExitNoReply);
    EXPECT_EQ(r.err, "tq80ctl: port 2: Cannot open /dev/virtual2: No such file or directory\n"
                     "tq80ctl: no device answered the probe at 9600 to 19200 bit/s, parity none, "
                     "1 stop bit, on port 1 (/dev/ttyUSB0) and port 3\n");
    EXPECT_EQ(quiet.lib.writes().size(), 4u);

    Rig none({}, 1);
    none.ports.failures[3] = "Cannot open /dev/ttyS3: it is in use by another program.";
    r = none.run({"--port", "3", "detect"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_EQ(r.err, "tq80ctl: port 3: Cannot open /dev/ttyS3: it is in use by another program.\n"
                     "tq80ctl: the port could not be opened\n");

    // No ports at all: said so, with the way to name some, as this build has it.
    none.lib.clearCalls();
    r = none.run({"detect"});
    EXPECT_EQ(r.code, kExitPort);
#if defined(_WIN32)
    EXPECT_EQ(r.err, "tq80ctl: there is no serial port to probe: the system lists no COM port. "
                     "Plug the adapter in (Device Manager lists its port under Ports (COM & "
                     "LPT)), or give --port N\n");
#else
    EXPECT_EQ(r.err, "tq80ctl: there is no serial port to probe: the system lists none. Name them "
                     "with TQ80_PORTS (TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1), or give --device "
                     "PATH\n");
#endif
    EXPECT_TRUE(none.lib.calls().empty());

    // Where TQ80_PORTS numbers the ports, it is the list that names none.
    none.ports.fromEnvironment = true;
    r = none.run({"detect"});
    EXPECT_EQ(r.code, kExitPort);
    EXPECT_EQ(r.err, "tq80ctl: there is no serial port to probe: TQ80_PORTS is set but names no "
                     "port. Name the ports in it by their paths "
                     "(TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1), unset it to probe the ports the "
                     "system lists, or give --device PATH\n");
    EXPECT_TRUE(none.lib.calls().empty());
}

TEST(CtlDetect, ARateTheAdapterRefusesDoesNotHideTheOthers) {
    Rig rig({1}, 1);
    rig.model.setLineSettings({4800, 0, 1});
    rig.ports.failures[1] = "the driver refused the setting";
    // The adapter refuses the first rate, 1200 bit/s, and takes the others.
    rig.lib.failCall("sio_ioctl", -1, 1);
    int rates = 0;
    rig.env.interrupted = [&] {
        if (++rates == 2) {
            rig.lib.clearFailures();
        }
        return false;
    };
    const Result r = rig.run({"detect", "--ports", "1"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "port 1 (/dev/ttyUSB0) at 4800 bit/s: station 1 answered\n");
    EXPECT_EQ(linesSet(rig.lib), (std::vector<std::pair<int, int>>{{1, 7}, {1, 9}, {1, 10}}));
}

} // namespace
} // namespace tq80::ctl::test
