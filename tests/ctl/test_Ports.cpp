// ports: the system's serial ports as tq80ctl lists them.

#include "Checks.h"
#include "CtlRig.h"

namespace tq80::ctl::test {
namespace {

// What the system knows of each adapter follows its device; a manufacturer
// that only repeats the description is left out. Nothing is opened.
TEST(CtlPorts, ListsEachPortWithWhatTheSystemKnows) {
    Rig rig;
    rig.ports.listed = {{3, "COM3", true, "Communications Port", "(Standard port types)", ""},
                        {5, "COM5", true, "USB Serial Port", "FTDI", "A50285BI"},
                        {6, "COM6", true, "USB-SERIAL CH340", "USB-SERIAL CH340", ""},
                        {7, "/dev/ttyUSB7", false, "", "", ""},
                        {8, "", false, "", "", ""}};
    Result r = rig.run({"ports"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "3  COM3  Communications Port, (Standard port types)\n"
                     "5  COM5  USB Serial Port, FTDI, serial number A50285BI\n"
                     "6  COM6  USB-SERIAL CH340\n"
                     "7  /dev/ttyUSB7  (not present)\n"
                     "8  (no device)\n");
    r = rig.run({"--json", "ports"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_TRUE(contains(r.out, "{\"port\":5,\"device\":\"COM5\",\"present\":true,"
                                "\"description\":\"USB Serial Port\",\"manufacturer\":\"FTDI\","
                                "\"serial_number\":\"A50285BI\"}\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "{\"port\":8,\"device\":null,\"present\":false,")) << r.out;
    EXPECT_TRUE(rig.lib.calls().empty());

    rig.ports.listed.clear();
    r = rig.run({"ports"});
    EXPECT_EQ(r.code, kExitDone);
    EXPECT_EQ(r.out, "");
#if defined(_WIN32)
    EXPECT_EQ(r.err, "tq80ctl: the system lists no COM ports; a USB adapter's port is listed once "
                     "it is plugged in and its driver installed (Device Manager, Ports (COM & "
                     "LPT))\n");
#else
    EXPECT_EQ(r.err, "tq80ctl: the system lists no serial ports; TQ80_PORTS names ports by their "
                     "paths (TQ80_PORTS=/dev/ttyUSB0:/dev/ttyUSB1)\n");
#endif
}

// What the system says of an adapter is its text, whatever it holds: quotes,
// backslashes and control characters escaped, UTF-8 as it is, and a byte that
// is not UTF-8 replaced, so that the line stays JSON.
TEST(CtlPorts, TheSystemsTextsAreEscapedAsJson) {
    Rig rig;
    rig.ports.listed = {{4, "COM4", true, "say \"hi\"\tC:\\ports\x01",
                         "Gr\xC3\xB6\xC3\x9F"
                         "e",
                         "A\xFF"
                         "B"}};
    const Result r = rig.run({"--json", "ports"});
    EXPECT_EQ(r.code, kExitDone) << r.err;
    EXPECT_EQ(r.out, "{\"port\":4,\"device\":\"COM4\",\"present\":true,"
                     "\"description\":\"say \\\"hi\\\"\\tC:\\\\ports\\u0001\","
                     "\"manufacturer\":\"Gr\xC3\xB6\xC3\x9F"
                     "e\","
                     "\"serial_number\":\"A\xEF\xBF\xBD"
                     "B\"}\n");
}

} // namespace
} // namespace tq80::ctl::test
