/*
 * Drives the simulated device with complete Modbus RTU requests and compares its replies byte for
 * byte. Most of the protocol is covered by one table of exchanges, each case played against a
 * newly prepared device whose registers hold known values. Separate tests follow what a table row
 * cannot show well: written line settings that take effect only at a restart, ids that differ from
 * run to run of the device, setters that throw, and random frames. Requests and replies are kept
 * as hex text without their CRC, which is added just before use unless a test is about the CRC
 * itself.
 */
#include "sim/DeviceModel.h"

#include "SimTestSupport.h"
#include "device/Registers.h"
#include "sim/LineSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq80::sim {
namespace {

using test::bytes;
using test::framed;
using test::hexWord;
namespace reg = device::reg;

// A device whose every register holds a value that tells it apart.
DeviceModel makeDevice() {
    // The seed makes the random id repeatable. Channel 8 is not set here, and the table relies on
    // its default: a reading of 280 (01 18) with offset 0.
    DeviceModel d(42);
    // 25.3 in tenths, read back as 00 FD; channel 2 below reads FF DD, the two's complement of 35.
    d.setTemperature(1, 253);
    d.setTemperature(2, -35);
    // A channel in error reads F8 00 in place of a temperature.
    d.setSensorError(3, true);
    // The register shows the sum of measurement and offset: 250 + 12 = 262, read as 01 06.
    d.setTemperature(4, 250);
    d.setOffset(4, 12);
    d.setTemperature(5, 32767); // saturates upward with its offset
    d.setOffset(5, 127);
    d.setTemperature(6, -32768); // and downward
    d.setOffset(6, -128);
    d.setSensorError(7, true); // an error ignores the offset
    d.setOffset(7, 5);
    // 31.5 in tenths, read back as 01 3B.
    d.setModuleTemperature(315);
    return d;
}

// One request and what must come back. An empty reply stands for silence, so a reply without
// content cannot be expressed.
struct Exchange {
    std::string request; // hex text; its CRC is appended unless the case is raw
    std::string reply;   // hex text without CRC; "" for silence
};

// The exchanges of a case run in order on the same device, so a later read sees what an earlier
// write left behind.
struct Case {
    std::string name;
    std::vector<Exchange> exchanges;
    // Applies to the request only; an expected reply gets its CRC computed in either case.
    bool raw = false; // the request text already carries its (possibly wrong) CRC
};

// The pieces used here begin with a space, so the result can be appended directly to a hex text
// that ends in a digit.
std::string repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += piece;
    }
    return s;
}

std::vector<Case> cases() {
    // Data for 123 registers of two bytes, 246 in all, which is the byte count F6 in its row. This
    // is the largest count a write may name, so the fault left to report is the address, 02.
    const std::string zeros123 = repeat(" 00 00", 123);
    // One register more: 248 bytes, byte count F8. Count and data agree with each other, so the
    // refusal with 03 can come only from the count being too large.
    const std::string zeros124 = repeat(" 00 00", 124);
    // The rows also fix the order of the checks. A bad CRC or another station means silence, even
    // with a bad function; then comes the function (01), then length and count (03), then the
    // address (02), and last the value (03). Count 7D from 0028 is a legal 125 that leaves the
    // map, hence 02, whereas 7E is refused as a count, 03. In a write of several registers all
    // addresses are judged before any value: 01FB with 0080 is out of range, but its neighbour
    // 01FC does not exist, so the answer is 02.
    return {
        // --- 03: every register of the map --------------------------------
        {"station", {{"01 03 00 1E 00 01", "01 03 02 00 01"}}},
        {"baud code", {{"01 03 00 1F 00 01", "01 03 02 00 05"}}},
        {"module temperature", {{"01 03 00 20 00 01", "01 03 02 01 3B"}}},
        {"stop and parity codes", {{"01 03 00 22 00 02", "01 03 04 00 00 00 00"}}},
        {"restart reads 0", {{"01 03 00 25 00 01", "01 03 02 00 00"}}},
        {"eight temperatures with offsets, errors, saturation",
         {{"01 03 00 28 00 08", "01 03 10 00 FD FF DD F8 00 01 06 7F FF 80 00 F8 00 01 18"}}},
        {"one temperature", {{"01 03 00 28 00 01", "01 03 02 00 FD"}}},
        {"channel 8 alone", {{"01 03 00 2F 00 01", "01 03 02 01 18"}}},
        {"eight offsets",
         {{"01 03 01 F4 00 08", "01 03 10 00 00 00 00 00 00 00 0C 00 7F FF 80 00 05 00 00"}}},
        {"sensor type", {{"01 03 02 58 00 01", "01 03 02 00 00"}}},
        {"station and baud code together", {{"01 03 00 1E 00 02", "01 03 04 00 01 00 05"}}},
        {"broadcast answered under the own station", {{"00 03 00 28 00 01", "01 03 02 00 FD"}}},

        // --- 03: exceptions -----------------------------------------------
        {"gap 0024", {{"01 03 00 24 00 01", "01 83 02"}}},
        {"gap 0026", {{"01 03 00 26 00 01", "01 83 02"}}},
        {"gap 0027", {{"01 03 00 27 00 01", "01 83 02"}}},
        {"below the map (the detection probe)", {{"00 03 00 00 00 05", "01 83 02"}}},
        {"block running into a gap", {{"01 03 00 23 00 03", "01 83 02"}}},
        {"past the last temperature", {{"01 03 00 2F 00 02", "01 83 02"}}},
        {"past the last offset", {{"01 03 01 FB 00 02", "01 83 02"}}},
        {"next to the sensor type", {{"01 03 02 59 00 01", "01 83 02"}}},
        {"address wrapping past FFFF", {{"01 03 FF FF 00 02", "01 83 02"}}},
        {"count 0", {{"01 03 00 28 00 00", "01 83 03"}}},
        {"count 125 is a count, but not of this map", {{"01 03 00 28 00 7D", "01 83 02"}}},
        {"count 126", {{"01 03 00 28 00 7E", "01 83 03"}}},
        {"count FFFF", {{"01 03 00 28 FF FF", "01 83 03"}}},
        {"read frame one byte long", {{"01 03 00 28 00 01 00", "01 83 03"}}},

        // --- other function codes -----------------------------------------
        {"function 04", {{"01 04 00 28 00 01", "01 84 01"}}},
        {"function 01", {{"01 01 00 00 00 01", "01 81 01"}}},
        {"function 2B, another length", {{"01 2B 0E 01 00", "01 AB 01"}}},
        {"function 04 at broadcast", {{"00 04 00 28 00 01", "01 84 01"}}},

        // --- silence ------------------------------------------------------
        {"another station", {{"02 03 00 28 00 01", ""}}},
        {"reserved station F8", {{"F8 03 00 28 00 01", ""}}},
        {"another station, even with a bad function", {{"02 04 00 28 00 01", ""}}},
        {"bad CRC", {{"01 03 00 28 00 01 04 03", ""}}, true},
        {"CRC bytes swapped", {{"01 03 00 28 00 01 02 04", ""}}, true},
        {"three bytes", {{"01 03 02", ""}}, true},
        {"two bytes", {{"01 03", ""}}, true},
        {"nothing", {{"", ""}}, true},

        // --- 06 -----------------------------------------------------------
        {"offset -1.5, then read back",
         {{"01 06 01 F4 FF F1", "01 06 01 F4 FF F1"}, {"01 03 01 F4 00 01", "01 03 02 FF F1"}}},
        {"offset 12.7", {{"01 06 01 FB 00 7F", "01 06 01 FB 00 7F"}}},
        {"offset -12.8", {{"01 06 01 F5 FF 80", "01 06 01 F5 FF 80"}}},
        {"offset 12.8 refused, old value kept",
         {{"01 06 01 F8 00 80", "01 86 03"}, {"01 03 01 F8 00 01", "01 03 02 00 7F"}}},
        {"offset -12.9 refused", {{"01 06 01 F4 FF 7F", "01 86 03"}}},
        {"offset moves the temperature",
         {{"01 06 01 F4 00 0A", "01 06 01 F4 00 0A"}, {"01 03 00 28 00 01", "01 03 02 01 07"}}},
        {"temperature is read-only", {{"01 06 00 28 00 00", "01 86 02"}}},
        {"module temperature is read-only", {{"01 06 00 20 00 00", "01 86 02"}}},
        {"random id is read-only", {{"01 06 00 21 00 00", "01 86 02"}}},
        {"write into gap 0024", {{"01 06 00 24 00 00", "01 86 02"}}},
        {"write into gap 0027", {{"01 06 00 27 00 00", "01 86 02"}}},
        {"write to FFFF", {{"01 06 FF FF 00 00", "01 86 02"}}},
        {"address outranks value", {{"01 06 00 28 FF FF", "01 86 02"}}},
        {"station 0 refused", {{"01 06 00 1E 00 00", "01 86 03"}}},
        {"station 248 refused", {{"01 06 00 1E 00 F8", "01 86 03"}}},
        {"station 300 refused", {{"01 06 00 1E 01 2C", "01 86 03"}}},
        {"station 247 stored, old one still answers",
         {{"01 06 00 1E 00 F7", "01 06 00 1E 00 F7"}, {"01 03 00 1E 00 01", "01 03 02 00 F7"}}},
        {"baud code 0 refused", {{"01 06 00 1F 00 00", "01 86 03"}}},
        {"baud code 1 refused", {{"01 06 00 1F 00 01", "01 86 03"}}},
        {"baud code 8 (43000) refused", {{"01 06 00 1F 00 08", "01 86 03"}}},
        {"baud code 12 refused", {{"01 06 00 1F 00 0C", "01 86 03"}}},
        {"baud code in the high byte refused", {{"01 06 00 1F 05 00", "01 86 03"}}},
        {"baud code 2", {{"01 06 00 1F 00 02", "01 06 00 1F 00 02"}}},
        {"baud code 11, read back",
         {{"01 06 00 1F 00 0B", "01 06 00 1F 00 0B"}, {"01 03 00 1F 00 01", "01 03 02 00 0B"}}},
        {"stop code 2", {{"01 06 00 22 00 02", "01 06 00 22 00 02"}}},
        {"stop code 3 refused", {{"01 06 00 22 00 03", "01 86 03"}}},
        {"parity code 2", {{"01 06 00 23 00 02", "01 06 00 23 00 02"}}},
        {"parity code 3 refused", {{"01 06 00 23 00 03", "01 86 03"}}},
        {"parity 01 05 refused", {{"01 06 00 23 01 05", "01 86 03"}}},
        {"sensor type PT1000, read back",
         {{"01 06 02 58 00 01", "01 06 02 58 00 01"}, {"01 03 02 58 00 01", "01 03 02 00 01"}}},
        {"sensor type 2 refused", {{"01 06 02 58 00 02", "01 86 03"}}},
        {"sensor type 00 FF (no selection) refused", {{"01 06 02 58 00 FF", "01 86 03"}}},
        {"restart without its confirmation", {{"01 06 00 25 00 00", "01 86 03"}}},
        {"broadcast write answered under the own station",
         {{"00 06 01 F4 00 05", "01 06 01 F4 00 05"}}},
        {"write frame one byte short", {{"01 06 01 F4 00", "01 86 03"}}},

        // --- 10 -----------------------------------------------------------
        {"all eight offsets, read back",
         {{"01 10 01 F4 00 08 10 00 0A FF F6 00 00 00 7F FF 80 00 05 FF FB 00 02",
           "01 10 01 F4 00 08"},
          {"01 03 01 F4 00 08", "01 03 10 00 0A FF F6 00 00 00 7F FF 80 00 05 FF FB 00 02"}}},
        {"station and baud code",
         {{"01 10 00 1E 00 02 04 00 05 00 06", "01 10 00 1E 00 02"},
          {"01 03 00 1E 00 02", "01 03 04 00 05 00 06"}}},
        {"broadcast", {{"00 10 01 F4 00 01 02 00 01", "01 10 01 F4 00 01"}}},
        {"byte count larger than the registers",
         {{"01 10 01 F4 00 01 04 00 01 00 02", "01 90 03"}}},
        {"byte count smaller than the registers", {{"01 10 01 F4 00 02 02 00 01", "01 90 03"}}},
        {"data shorter than the byte count", {{"01 10 01 F4 00 02 04 00 01 00", "01 90 03"}}},
        {"count 0", {{"01 10 01 F4 00 00 00", "01 90 03"}}},
        {"count 123 is a count, but not of this map",
         {{"01 10 00 00 00 7B F6" + zeros123, "01 90 02"}}},
        {"count 124", {{"01 10 01 F4 00 7C F8" + zeros124, "01 90 03"}}},
        {"header only", {{"01 10 01 F4 00 01", "01 90 03"}}},
        {"range into a gap writes nothing",
         {{"01 10 01 FA 00 03 06 00 01 00 02 00 03", "01 90 02"},
          {"01 03 01 FA 00 02", "01 03 04 00 05 00 00"}}},
        {"one bad value writes nothing",
         {{"01 10 01 F4 00 02 04 00 01 00 80", "01 90 03"},
          {"01 03 01 F4 00 01", "01 03 02 00 00"}}},
        {"an address fault after a value fault is an address fault",
         {{"01 10 01 FB 00 02 04 00 80 00 00", "01 90 02"}}},
        {"temperatures are read-only", {{"01 10 00 28 00 01 02 00 00", "01 90 02"}}},
        {"wrapping past FFFF", {{"01 10 FF FF 00 02 04 00 00 00 00", "01 90 02"}}},
        {"another station", {{"02 10 01 F4 00 01 02 00 01", ""}}},
    };
}

// Plays the table. A refused request is itself a reply, the function code with its top bit set and
// an exception code, so only silent cases expect no value.
TEST(DeviceModel, AnswersEveryRequestOfTheTable) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new device for each case keeps writes from leaking into the next one. The refused
        // offset of 12.8, for example, must leave 7F in channel 5, as makeDevice() set it.
        DeviceModel d = makeDevice();
        for (const auto& x : c.exchanges) {
            SCOPED_TRACE(x.request);
            // Raw requests go out exactly as written, which is how a wrong CRC or a frame too
            // short to hold one reaches the device.
            const ByteArray request = c.raw ? bytes(x.request) : framed(x.request);
            const auto reply = d.handleFrame(request);
            if (x.reply.empty()) {
                EXPECT_FALSE(reply.has_value()) << GetHEXString(reply.value_or(ByteArray{}));
            } else {
                // Must stop the test, because the next line dereferences the reply.
                ASSERT_TRUE(reply.has_value());
                EXPECT_EQ(GetHEXString(*reply), GetHEXString(framed(x.reply)));
            }
        }
        // No row carries a valid restart. The one that writes 0 to the restart register must be
        // refused without restarting anything.
        EXPECT_EQ(d.restartCount(), 0);
    }
}

// Both CRCs are written out here, so this exchange holds even if the helper that computes them for
// the table were to change.
TEST(DeviceModel, ReadOfChannelOneIsTheKnownFrame) {
    DeviceModel d;
    d.setTemperature(1, 253);
    const auto reply = d.handleFrame(bytes("01 03 00 28 00 01 04 02"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(GetHEXString(*reply), "01 03 02 00 FD 79 C5");
}

TEST(DeviceModel, DefaultsAreStationOneAt9600AndDistinctTemperatures) {
    DeviceModel d(1);
    EXPECT_EQ(d.station(), 1);
    // The fields are bit rate, parity code and number of stop bits.
    EXPECT_EQ(d.lineSettings(), (LineSettings{9600, 0, 1}));
    // Equal readings collapse in the set, so a size of 8 proves that all channels differ and that
    // a mixed-up channel would show.
    std::set<std::uint16_t> temps;
    for (int ch = 1; ch <= 8; ++ch) {
        temps.insert(d.registerValue(static_cast<std::uint16_t>(reg::kTemperature1 + ch - 1)));
        EXPECT_EQ(d.offset(ch), 0);
    }
    EXPECT_EQ(temps.size(), 8u);
}

// Seeding both devices alike must give the same id, and the register, the accessor and the reply
// to a read must agree on it.
TEST(DeviceModel, RandomIdIsReadAndIsFixedBySeed) {
    DeviceModel a(7);
    DeviceModel b(7);
    EXPECT_EQ(a.randomId(), b.randomId());
    EXPECT_EQ(a.registerValue(reg::kRandomId), a.randomId());
    const auto reply = a.handleFrame(framed("01 03 00 21 00 01"));
    ASSERT_TRUE(reply.has_value());
    // The id is known only at run time, so the expected text is put together from its hex word.
    EXPECT_EQ(GetHEXString(*reply), GetHEXString(framed("01 03 02 " + hexWord(a.randomId()))));
}

// Builds the write of the confirmation value to register 0025, without CRC. A successful write is
// echoed, so the same text under the device's own station also serves as the expected reply.
std::string restartRequest(const std::string& station) {
    return station + " 06 00 25 " + hexWord(device::kRestartConfirmation);
}

// A write to station, bit rate, stop or parity code changes the stored register at once, but the
// device goes on talking with its old settings until it restarts.
TEST(DeviceModel, WrittenLineSettingsWaitForTheRestart) {
    DeviceModel d = makeDevice();
    // Each write is echoed unchanged. All four go to station 1, which still answers although the
    // first of them has stored station 5.
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"01 06 00 1E 00 05", "01 06 00 1E 00 05"},
        {"01 06 00 1F 00 06", "01 06 00 1F 00 06"}, // 19200
        {"01 06 00 22 00 01", "01 06 00 22 00 01"}, // 1.5 stop bits
        {"01 06 00 23 00 02", "01 06 00 23 00 02"}, // even
    };
    for (const auto& [request, reply] : writes) {
        const auto r = d.handleFrame(framed(request));
        ASSERT_TRUE(r.has_value()) << request;
        EXPECT_EQ(GetHEXString(*r), GetHEXString(framed(reply)));
    }
    // Nothing in use has moved yet, though all four registers hold new values.
    EXPECT_EQ(d.station(), 1);
    EXPECT_EQ(d.lineSettings(), (LineSettings{9600, 0, 1}));
    // Must be taken before the restart, which draws a new id.
    const std::uint16_t idBefore = d.randomId();

    // The reply to the restart still comes from station 1.
    const auto r = d.handleFrame(framed(restartRequest("01")));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(GetHEXString(*r), GetHEXString(framed(restartRequest("01"))));

    // From here on the stored settings are in use: station 5, 19200, parity code 2.
    EXPECT_EQ(d.restartCount(), 1);
    EXPECT_EQ(d.station(), 5);
    // Stop code 1 means 1.5 stop bits, which the line runs as 2, so the last field is 2 while the
    // register below still says 1.
    EXPECT_EQ(d.lineSettings(), (LineSettings{19200, 2, 2}));
    EXPECT_NE(d.randomId(), idBefore);
    EXPECT_EQ(d.registerValue(reg::kStopCode), 1); // the code stays 1.5
    // Station 1 is now a foreign address and meets silence; the same read at station 5 is
    // answered.
    EXPECT_FALSE(d.handleFrame(framed("01 03 00 28 00 01")).has_value());
    const auto atFive = d.handleFrame(framed("05 03 00 28 00 01"));
    ASSERT_TRUE(atFive.has_value());
    EXPECT_EQ(GetHEXString(*atFive), GetHEXString(framed("05 03 02 00 FD")));
    // Offsets and measurements live through a restart.
    EXPECT_EQ(d.offset(4), 12);
}

// A broadcast restart is carried out and answered like any other, with the device's own station 09
// in the reply instead of 00.
TEST(DeviceModel, RestartChangesTheIdEachTimeAndWorksByBroadcast) {
    DeviceModel d(3);
    // Takes effect without a restart, unlike a written register, and also fills the stored value:
    // otherwise the first restart would bring the old station back.
    d.setStation(9);
    std::uint16_t id = d.randomId();
    for (int i = 1; i <= 5; ++i) {
        const auto r = d.handleFrame(framed(restartRequest("00")));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(GetHEXString(*r), GetHEXString(framed(restartRequest("09"))));
        EXPECT_EQ(d.restartCount(), i);
        // Each id is compared with the one just before it; an id from further back may return.
        EXPECT_NE(d.randomId(), id);
        id = d.randomId();
    }
    EXPECT_EQ(d.station(), 9);
}

// Function 10 must trigger the restart just as 06 does. Station 2 waits in its register
// beforehand, so its arrival shows that the restart loaded the stored settings.
TEST(DeviceModel, RestartByWriteMultiple) {
    DeviceModel d;
    d.handleFrame(framed("01 06 00 1E 00 02"));
    const auto r =
        d.handleFrame(framed("01 10 00 25 00 01 02 " + hexWord(device::kRestartConfirmation)));
    ASSERT_TRUE(r.has_value());
    // The reply to function 10 repeats only address and count, not the value written, and still
    // comes from station 1.
    EXPECT_EQ(GetHEXString(*r), GetHEXString(framed("01 10 00 25 00 01")));
    EXPECT_EQ(d.restartCount(), 1);
    EXPECT_EQ(d.station(), 2);
}

// A value outside its range throws std::invalid_argument; a channel or register that does not
// exist throws std::out_of_range.
TEST(DeviceModel, SettersRefuseWhatTheDeviceCannotHold) {
    DeviceModel d;
    EXPECT_THROW(d.setStation(0), std::invalid_argument);
    EXPECT_THROW(d.setStation(248), std::invalid_argument);
    EXPECT_THROW(d.setLineSettings({43000, 0, 1}), std::invalid_argument);
    EXPECT_THROW(d.setLineSettings({300, 0, 1}), std::invalid_argument);
    EXPECT_THROW(d.setLineSettings({9600, 3, 1}), std::invalid_argument);
    EXPECT_THROW(d.setLineSettings({9600, 0, 3}), std::invalid_argument);
    EXPECT_THROW(d.setOffset(1, 128), std::invalid_argument);
    EXPECT_THROW(d.setOffset(1, -129), std::invalid_argument);
    EXPECT_THROW(d.setTemperature(0, 1), std::out_of_range);
    EXPECT_THROW(d.setTemperature(9, 1), std::out_of_range);
    EXPECT_THROW(d.setSensorError(9, true), std::out_of_range);
    // 0024 is a gap in the map, the same one that answers exception 02 over the line.
    EXPECT_THROW(d.registerValue(0x0024), std::out_of_range);
    // The refused calls above must leave the settings untouched.
    EXPECT_EQ(d.station(), 1);
    EXPECT_EQ(d.lineSettings(), (LineSettings{9600, 0, 1}));

    // Setters fill the registers too, as codes: 56000 becomes 9.
    d.setLineSettings({56000, 1, 2});
    EXPECT_EQ(d.registerValue(reg::kBaudCode), 9);
    EXPECT_EQ(d.registerValue(reg::kParityCode), 1);
    EXPECT_EQ(d.registerValue(reg::kStopCode), 2);
    // Clearing the error must bring the measurement back; a flag left standing would make the
    // register read F8 00 instead of 100.
    d.setSensorError(3, true);
    d.setSensorError(3, false);
    d.setTemperature(3, 100);
    EXPECT_EQ(d.registerValue(reg::kTemperature1 + 2), 100);
}

// Whatever arrives, a reply is a well-formed frame from the device's own
// station, and nothing throws.
TEST(DeviceModel, RandomFramesNeverBreakIt) {
    // The fixed seed makes a failing frame come up again at the same step.
    std::mt19937 rng(1234);
    DeviceModel d(5);
    // The three supported functions and three others, so that both normal handling and the refusal
    // with 01 are reached.
    const std::vector<std::uint8_t> functions = {0x03, 0x06, 0x10, 0x04, 0x00, 0xFF};
    for (int i = 0; i < 20000; ++i) {
        // 2 to 41 bytes before the CRC. At least two are needed, since station and function are
        // set by index below.
        ByteArray f(2 + rng() % 40);
        for (auto& b : f) {
            b = static_cast<std::uint8_t>(rng());
        }
        f[0] = static_cast<std::uint8_t>(rng() % 3); // 0, 1 or 2
        f[1] = functions[rng() % functions.size()];
        if (f.size() > 2) {
            // The high byte of the address. The map lies between 001E and 0258, so 0 to 2 gives a
            // random address some chance to hit it.
            f[2] = static_cast<std::uint8_t>(rng() % 3); // near the map now and then
        }
        std::uint8_t lo = 0, hi = 0;
        // A correct CRC, low byte first, lets the frame get past the first check; random bytes
        // would nearly always end in silence.
        GetCRC(f, static_cast<std::int16_t>(f.size()), lo, hi);
        f.push_back(lo);
        f.push_back(hi);
        // Read before the frame is handled: a frame that restarts the device may change its
        // station, but the reply still carries the old one.
        const std::uint8_t station = d.station();
        const auto reply = d.handleFrame(f);
        // Station 2 is foreign unless an earlier random write and restart have made the device
        // station 2.
        if (f[0] == 2 && station != 2) {
            EXPECT_FALSE(reply.has_value());
        }
        if (reply) {
            // The shortest reply is an exception: station, function, code and two CRC bytes.
            ASSERT_GE(reply->size(), 5u);
            EXPECT_TRUE(CheckCRC(*reply, static_cast<std::int16_t>(reply->size())));
            EXPECT_EQ((*reply)[0], station);
            // An exception sets the top bit of the function code, so the bit is masked out. It is
            // masked on both sides because the request may be FF.
            EXPECT_EQ((*reply)[1] & 0x7F, f[1] & 0x7F);
        }
    }
}

} // namespace
} // namespace tq80::sim
