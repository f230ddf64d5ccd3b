// How what Windows says of its COM ports becomes tq80ctl's port list.

#include "ctl/win32/PortList.h"

#include <gtest/gtest.h>

namespace tq80::ctl::test {
namespace {

TEST(Win32PortList, ComNumbers) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"COM1", 1},
        {"com5", 5},
        {"Com12", 12},
        {"COM256", 256},
        {"COM257", 0},
        {"COM0", 0},
        {"COM05", 0},
        {"COM", 0},
        {"COM1A", 0},
        {"LPT1", 0},
        {"C:", 0},
        {"COM1000", 0},
        {"PhysicalDrive0", 0},
        {"", 0},
        // Digits only: no sign, space, point, hex or other script.
        {"COM+5", 0},
        {"COM-5", 0},
        {"COM 5", 0},
        {"COM5 ", 0},
        {"COM5.", 0},
        {"COM0x5", 0},
        {"COM\u0661", 0}};
    for (const auto& [name, number] : cases) {
        EXPECT_EQ(comNumber(name), number) << name;
    }
}

TEST(Win32PortList, SerialNumbersFromInstanceIds) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        // A USB adapter with a serial number of its own.
        {"USB\\VID_067B&PID_2303\\A1B2C3D4", "A1B2C3D4"},
        {"usb\\vid_10c4&pid_ea60\\0001", "0001"},
        // Without one, Windows makes the last part up, with '&' in it.
        {"USB\\VID_1A86&PID_7523\\5&1A2B3C4D&0&2", ""},
        // FTDI's own driver: the serial number, then the channel's letter.
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "A50285BI"},
        {"FTDIBUS\\VID_0403+PID_6010+FT4XYZB\\0000", "FT4XYZ"},
        {"FTDIBUS\\VID_0403+PID_6001+A\\0000", ""},
        // A port on the board, a Bluetooth link, a virtual one: none.
        {"ACPI\\PNP0501\\1", ""},
        {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&2A&0&000000000000_0",
         ""},
        {"ROOT\\PORTS\\0000", ""},
        {"USB\\VID_067B&PID_2303", ""},
        {"", ""}};
    for (const auto& [id, serial] : cases) {
        EXPECT_EQ(serialNumberOf(id), serial) << id;
    }
}

TEST(Win32PortList, ThePortsByNumberWithTheirAdapters) {
    // From the DOS device names, the SERIALCOMM values and the adapters' port
    // names: the same port more than once, other devices among them.
    const std::vector<std::string> names = {"C:",   "COM10", "PhysicalDrive0", "com3", "COM2",
                                            "LPT1", "COM3",  "COM10",          "NUL"};
    const std::vector<ComAdapter> adapters = {
        {"COM10", "USB Serial Port", "FTDI", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000"},
        {"COM3", "Communications Port", "(Standard port types)", "ACPI\\PNP0501\\1"},
        {"COM7", "Unplugged", "Nobody", "USB\\VID_1\\X"}};
    const std::vector<PortInfo> list = comPortList(names, adapters);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].number, 2);
    EXPECT_EQ(list[0].path, "COM2");
    EXPECT_TRUE(list[0].present);
    EXPECT_EQ(list[0].description, "");
    EXPECT_EQ(list[1].number, 3);
    EXPECT_EQ(list[1].path, "COM3");
    EXPECT_EQ(list[1].description, "Communications Port");
    EXPECT_EQ(list[1].manufacturer, "(Standard port types)");
    EXPECT_EQ(list[1].serialNumber, "");
    EXPECT_EQ(list[2].number, 10);
    EXPECT_EQ(list[2].path, "COM10");
    EXPECT_EQ(list[2].description, "USB Serial Port");
    EXPECT_EQ(list[2].manufacturer, "FTDI");
    EXPECT_EQ(list[2].serialNumber, "A50285BI");
    EXPECT_TRUE(comPortList({"C:", "NUL"}, {}).empty());
}

} // namespace
} // namespace tq80::ctl::test
