// Every row of the command table against the device's register map: the
// bytes each button sends after the station byte, as they have always been,
// and the register of the map that they name.

#include "device/Registers.h"
#include "modbus/Codec.h"
#include "requests/CommandTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

using namespace tq80;
namespace reg = tq80::device::reg;
using tq80::device::offsetRegister;
using tq80::device::temperatureRegister;

namespace {

struct Pin {
    const char* control;
    const char* fixedBytes;
    // The register of the map the request starts at; none for a row that
    // sends nothing.
    std::optional<std::uint16_t> address;
    bool broadcast = false;
};

const Pin kPins[] = {
    {"Command8", "03 00 28 00 01", temperatureRegister(1)},
    {"Command9", "03 00 29 00 01", temperatureRegister(2)},
    {"Command10", "03 00 2A 00 01", temperatureRegister(3)},
    {"Command11", "03 00 2B 00 01", temperatureRegister(4)},
    {"Command31", "03 00 2C 00 01", temperatureRegister(5)},
    {"Command30", "03 00 2D 00 01", temperatureRegister(6)},
    {"Command29", "03 00 2E 00 01", temperatureRegister(7)},
    {"Command28", "03 00 2F 00 01", temperatureRegister(8)},
    {"Command12", "03 00 28 00 08", temperatureRegister(1), true},
    {"Command2", "03 01 F4 00 01", offsetRegister(1)},
    {"Command14", "03 01 F5 00 01", offsetRegister(2)},
    {"Command16", "03 01 F6 00 01", offsetRegister(3)},
    {"Command18", "03 01 F7 00 01", offsetRegister(4), true},
    {"Command39", "03 01 F8 00 01", offsetRegister(5)},
    {"Command36", "03 01 F9 00 01", offsetRegister(6)},
    {"Command34", "03 01 FA 00 01", offsetRegister(7)},
    {"Command32", "03 01 FB 00 01", offsetRegister(8)},
    {"Command22", "03 01 F4 00 08", offsetRegister(1)},
    {"Command27", "03 02 58 00 01", reg::kSensorType1},
    {"Command7", "03 00 1F 00 01", reg::kBaudCode},
    {"Command65", "03 00 22 00 01", reg::kStopCode},
    {"Command57", "03 00 23 00 01", reg::kParityCode},
    {"Command20", "03 00 1E 00 01", reg::kStation},
    {"Command58", "03 00 21 00 01", reg::kRandomId},
    {"Command25", "03 00 20 00 01", reg::kModuleTemp},
    {"Command3", "06 01 F4", offsetRegister(1)},
    {"Command13", "06 01 F5", offsetRegister(2)},
    {"Command15", "06 01 F6", offsetRegister(3)},
    {"Command17", "06 01 F7", offsetRegister(4)},
    {"Command38", "06 01 F8", offsetRegister(5)},
    {"Command37", "06 01 F9", offsetRegister(6)},
    {"Command35", "06 01 FA", offsetRegister(7)},
    {"Command33", "06 01 FB", offsetRegister(8)},
    {"Command19", "10 01 F4 00 08 10", offsetRegister(1)},
    {"Command26", "06 02 58", reg::kSensorType1},
    {"Command6", "06 00 1F", reg::kBaudCode},
    {"Command64", "06 00 22", reg::kStopCode},
    {"Command60", "06 00 23", reg::kParityCode},
    {"Command21", "06 00 1E", reg::kStation},
    {"Command59", "06 00 25", reg::kRestart},
    {"Command24", "", std::nullopt},
    {"Command56", "", std::nullopt},
};

TEST(CommandTable, EveryRowSendsTheBytesOfItsRegister) {
    std::set<std::string> pinned;
    for (const Pin& pin : kPins) {
        SCOPED_TRACE(pin.control);
        pinned.insert(pin.control);
        const CommandRow* row = FindCommand(pin.control);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(FixedBytes(*row), pin.fixedBytes);
        EXPECT_EQ(row->broadcast, pin.broadcast);
        if (!pin.address) {
            continue;
        }
        // The text itself names the register, high byte first, after the
        // function code.
        const ByteArray bytes = GetByteArrForHexString(pin.fixedBytes, " ").value();
        ASSERT_GE(bytes.size(), 3u);
        EXPECT_EQ(bytes[1] * 256 + bytes[2], *pin.address);
        EXPECT_EQ(row->address, *pin.address);
    }
    // Every row of the table is pinned, each once.
    EXPECT_EQ(pinned.size(), std::size(kPins));
    EXPECT_EQ(CommandTable().size(), std::size(kPins));
}

} // namespace
