// Every button of the command table through the real window, against the
// device model on the virtual line.

#include "testkit/DeviceWindow.h"

#include "device/Registers.h"
#include "requests/CommandTable.h"

#include <QLocale>
#include <QPushButton>

using namespace tq80;
using namespace tq80::testkit;

namespace {

// Gives the channels distinct sums, so that a reply put in the wrong field is noticed. Channel 2
// reports -15 - 3 = -18 tenths, shown as -1.8, and channel 6 reports 125 - 128 = -3, shown as
// -0.3. The offsets 127 and -128 are the two ends of the range the device accepts.
void setDeviceState(sim::DeviceModel& m) {
    const std::int16_t temps[] = {253, -15, 0, 1000, 0, 125, 372, -5};
    const std::int16_t offsets[] = {5, -3, 12, 0, 127, -128, 1, -1};
    for (int ch = 1; ch <= 8; ++ch) {
        m.setTemperature(ch, temps[ch - 1]);
        m.setOffset(ch, offsets[ch - 1]);
    }
    // The error hides the reading of channel 5 but not its offset, which still reads back as 12.7.
    m.setSensorError(5, true);
    m.setModuleTemperature(315);
    m.setSensorType(1);
}

// One button with what must hold right after the click, the code and the frame, and what must hold
// once the reply is in, the fields and lists.
struct ReadCase {
    const char* button;
    std::int32_t code;
    const char* request; // without CRC, station 1 unless the row is fixed at 00
    // Expected after the reply: field=text pairs, or list=position.
    std::vector<std::pair<const char*, std::string>> fields;
    std::vector<std::pair<const char*, int>> lists;
};

} // namespace

TEST(Commands, EveryReadSendsItsFrameAndFillsItsField) {
    // The readings with their offsets added, as the device reports them.
    const std::vector<ReadCase> cases = {
        {"Command8", 2, "01 03 00 28 00 01", {{"CH1", "25.8"}}, {}},
        {"Command9", 3, "01 03 00 29 00 01", {{"CH2", "-1.8"}}, {}},
        {"Command10", 4, "01 03 00 2A 00 01", {{"CH3", "1.2"}}, {}},
        {"Command11", 5, "01 03 00 2B 00 01", {{"CH4", "100"}}, {}},
        {"Command31", 11, "01 03 00 2C 00 01", {{"CH5", "错误"}}, {}},
        {"Command30", 12, "01 03 00 2D 00 01", {{"CH6", "-0.3"}}, {}},
        {"Command29", 13, "01 03 00 2E 00 01", {{"CH7", "37.3"}}, {}},
        {"Command28", 14, "01 03 00 2F 00 01", {{"CH8", "-0.6"}}, {}},
        {"Command12",
         6,
         "00 03 00 28 00 08",
         {{"CH1", "25.8"},
          {"CH2", "-1.8"},
          {"CH3", "1.2"},
          {"CH4", "100"},
          {"CH5", "错误"},
          {"CH6", "-0.3"},
          {"CH7", "37.3"},
          {"CH8", "-0.6"}},
         {}},
        {"Command2", 31, "01 03 01 F4 00 01", {{"just1", "0.5"}}, {}},
        {"Command14", 32, "01 03 01 F5 00 01", {{"just2", "-0.3"}}, {}},
        {"Command16", 33, "01 03 01 F6 00 01", {{"just3", "1.2"}}, {}},
        {"Command18", 34, "00 03 01 F7 00 01", {{"just4", "0"}}, {}},
        {"Command39", 35, "01 03 01 F8 00 01", {{"just5", "12.7"}}, {}},
        {"Command36", 36, "01 03 01 F9 00 01", {{"just6", "-12.8"}}, {}},
        {"Command34", 37, "01 03 01 FA 00 01", {{"just7", "0.1"}}, {}},
        {"Command32", 38, "01 03 01 FB 00 01", {{"just8", "-0.1"}}, {}},
        {"Command22",
         39,
         "01 03 01 F4 00 08",
         {{"just1", "0.5"},
          {"just2", "-0.3"},
          {"just3", "1.2"},
          {"just4", "0"},
          {"just5", "12.7"},
          {"just6", "-12.8"},
          {"just7", "0.1"},
          {"just8", "-0.1"}},
         {}},
        {"Command27", 20, "01 03 02 58 00 01", {}, {{"Array_type_CH1", 1}}},
        {"Command7", 10, "01 03 00 1F 00 01", {}, {{"bt", 5}}},
        {"Command65", 50, "01 03 00 22 00 01", {}, {{"usart_stop", 0}}},
        {"Command57", 51, "01 03 00 23 00 01", {}, {{"usart_PS", 0}}},
        {"Command20", 9, "01 03 00 1E 00 01", {{"fhGPRSaddr", "1"}}, {}},
        {"Command25", 8, "01 03 00 20 00 01", {{"NtcTemp", "31.5"}}, {}},
    };
    // Each case gets its own window and device, so the frames written and the fields filled can
    // only come from this one click.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.button);
        DeviceWindow w;
        setDeviceState(w.model);
        w.rig.click(c.button);
        // Code and frame are checked before virtual time moves: both are settled by the click
        // itself, not by the reply.
        EXPECT_EQ(w.kind(), c.code);
        EXPECT_EQ(w.written(), (std::vector<ByteArray>{frameOf(c.request)}));
        // Blank until the reply comes; the hidden module temperature's read
        // clears nothing.
        for (const auto& [field, text] : c.fields) {
            // A field that was blanked holds one space, while an untouched one is still empty, so
            // the two can be told apart.
            EXPECT_EQ(w.rig.field(field), std::string(c.button) == "Command25" ? "" : " ") << field;
        }
        w.rig.time.advance(500);
        for (const auto& [field, text] : c.fields) {
            EXPECT_EQ(w.rig.field(field), text) << field;
        }
        for (const auto& [list, position] : c.lists) {
            EXPECT_EQ(w.rig.position(list), position) << list;
        }
        EXPECT_NE(w.rig.field("txtMonitor").find("接收: \r\n"), std::string::npos);
    }
}

TEST(Commands, TheRandomIdentifierIsTheDevicesOwn) {
    DeviceWindow w;
    // An old value in the field makes the blanking visible. The new one is compared with the
    // model's own identifier rather than with a fixed number.
    w.rig.setField("random_ID", "12345");
    w.rig.click("Command58");
    EXPECT_EQ(w.rig.field("random_ID"), " ");
    w.rig.time.advance(500);
    EXPECT_EQ(w.kind(), 15);
    EXPECT_EQ(w.written(), (std::vector<ByteArray>{frameOf("01 03 00 21 00 01")}));
    EXPECT_EQ(w.rig.field("random_ID"), std::to_string(w.model.randomId()));
}

TEST(Commands, EveryWriteSendsItsFrameWithCode0) {
    struct WriteCase {
        const char* button;
        std::vector<std::pair<const char*, const char*>> fields;
        std::vector<std::pair<const char*, int>> lists;
        ByteArray frame; // CRC included
        // What the device's answer makes the window say, if anything.
        const char* refusal = nullptr;
    };
    const std::uint16_t restart = device::kRestartConfirmation;
    // The high byte goes first, as in every register value on the line.
    const std::string restartBytes = HexByteText(restart >> 8) + " " + HexByteText(restart & 0xFF);
    // Offsets travel as tenths in 16-bit two's complement: -1.5 is -15, sent as FF F1. A half goes
    // to the even neighbour, so 0.25 becomes 2 and 0.75 becomes 8. Command19 writes eight
    // registers in one frame, and its byte count 10 is hexadecimal for 16. Station 300 is sent as
    // 01 2C, and it is the device that refuses it, not the window.
    const std::vector<WriteCase> cases = {
        {"Command3", {{"just1", "-1.5"}}, {}, bytesOf("01 06 01 F4 FF F1 49 B0")},
        {"Command13", {{"just2", "0.5"}}, {}, frameOf("01 06 01 F5 00 05")},
        {"Command15", {{"just3", "12.7"}}, {}, frameOf("01 06 01 F6 00 7F")},
        {"Command17", {{"just4", "-12.8"}}, {}, frameOf("01 06 01 F7 FF 80")},
        {"Command38", {{"just5", "0.25"}}, {}, frameOf("01 06 01 F8 00 02")},
        {"Command37", {{"just6", "0.75"}}, {}, frameOf("01 06 01 F9 00 08")},
        {"Command35", {{"just7", "-0.1"}}, {}, frameOf("01 06 01 FA FF FF")},
        {"Command33", {{"just8", "1"}}, {}, frameOf("01 06 01 FB 00 0A")},
        {"Command19",
         {{"just1", "1"},
          {"just2", "-1"},
          {"just3", "0"},
          {"just4", "12.7"},
          {"just5", "-12.8"},
          {"just6", "0.5"},
          {"just7", "-0.5"},
          {"just8", "0.25"}},
         {},
         bytesOf("01 10 01 F4 00 08 10 00 0A FF F6 00 00 00 7F FF 80 00 05 FF FB 00 02 76 68")},
        {"Command26", {}, {{"Array_type_CH1", 1}}, bytesOf("01 06 02 58 00 01 C8 61")},
        {"Command6", {}, {{"bt", 8}}, bytesOf("01 06 00 1F 00 05 78 0F")},
        {"Command64", {}, {{"usart_stop", 2}}, frameOf("01 06 00 22 00 02")},
        {"Command60", {}, {{"usart_PS", 1}}, frameOf("01 06 00 23 00 01")},
        // The device keeps its station within 1 to 247.
        {"Command21",
         {{"fhGPRSaddr", "300"}},
         {},
         bytesOf("01 06 00 1E 01 2C E9 81"),
         "设备拒绝了「站地址设置」的设置: 03 非法数据值"},
        {"Command59", {}, {}, frameOf("01 06 00 25 " + restartBytes)},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.button);
        DeviceWindow w;
        // A value no command here uses, so that finding 0 afterwards proves the click set it.
        w.rig->engine().RequestKind = 77;
        for (const auto& [field, text] : c.fields) {
            w.rig.setField(field, text);
        }
        for (const auto& [list, position] : c.lists) {
            w.rig.select(list, position);
        }
        w.clickAndWait(c.button);
        EXPECT_EQ(w.kind(), 0);
        EXPECT_EQ(w.written(), (std::vector<ByteArray>{c.frame}));
        // A write the device accepts must stay silent; only a refusal brings up a box, and exactly
        // one.
        if (c.refusal == nullptr) {
            EXPECT_TRUE(w.rig.boxes.shown.empty());
        } else {
            ASSERT_EQ(w.rig.boxes.shown.size(), 1u);
            EXPECT_EQ(w.rig.boxes.shown[0].text, c.refusal);
        }
        // The device's answer is logged after the request.
        const std::string monitor = w.rig.field("txtMonitor");
        // One search string holds the whole request and the heading of the answer, so nothing may
        // be logged between the two.
        EXPECT_NE(monitor.find("发送: \r\n" + GetHEXString(c.frame) + "\r\n接收: \r\n"),
                  std::string::npos);
    }
}

// Looks at the model rather than at the frames: a write counts only if the device's own state has
// changed. The offset -2.5 must arrive as -25 tenths.
TEST(Commands, TheDevicesAnswersToWritesChangeIt) {
    DeviceWindow w;
    w.rig.setField("just3", "-2.5");
    w.clickAndWait("Command15");
    EXPECT_EQ(w.model.offset(3), -25);
    w.rig.select("Array_type_CH1", 1);
    w.clickAndWait("Command26");
    EXPECT_EQ(w.model.registerValue(device::reg::kSensorType1), 1);
    // Only the difference matters, so the test does not depend on the count the model starts with.
    const int before = w.model.restartCount();
    w.clickAndWait("Command59");
    EXPECT_EQ(w.model.restartCount(), before + 1);
}

TEST(Commands, StationByteFollowsSlaveaddrExceptForTheTwoFixedRows) {
    struct Case {
        const char* station;
        const char* button;
        ByteArray frame;
    };
    // The station is cut to its low byte: 300 is 01 2C in hexadecimal and goes out as 2C, and -1
    // goes out as FF. Command12 and Command18 send 00 even with station 5 in the field, while
    // Command16 beside them follows it.
    const Case cases[] = {
        {"2", "Command11", bytesOf("02 03 00 2B 00 01 F4 31")},
        {"5", "Command12", bytesOf("00 03 00 28 00 08 C5 D5")},
        {"5", "Command18", bytesOf("00 03 01 F7 00 01 35 D5")},
        {"5", "Command16", frameOf("05 03 01 F6 00 01")},
        {"300", "Command8", frameOf("2C 03 00 28 00 01")},
        {"300", "Command20", frameOf("2C 03 00 1E 00 01")},
        {"0", "Command58", frameOf("00 03 00 21 00 01")},
        {"-1", "Command7", frameOf("FF 03 00 1F 00 01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.station) + " " + c.button);
        DeviceWindow w(c.station);
        w.rig.click(c.button);
        EXPECT_EQ(w.written(), (std::vector<ByteArray>{c.frame}));
    }
}

// The selection is checked before anything else happens: no frame goes out, and the request code
// keeps the 9 set beforehand instead of turning to the 0 of a write.
TEST(Commands, ListWritesWithoutASelectionRefuseAndSendNothing) {
    for (const char* button : {"Command6", "Command64", "Command60", "Command26"}) {
        SCOPED_TRACE(button);
        DeviceWindow w;
        w.rig->engine().RequestKind = 9;
        w.rig.click(button);
        EXPECT_TRUE(w.written().empty());
        EXPECT_EQ(w.kind(), 9);
        ASSERT_EQ(w.rig.boxes.shown.size(), 1u);
        EXPECT_EQ(w.rig.boxes.shown[0].text, "请先选择\r\n");
        EXPECT_EQ(w.rig.boxes.shown[0].title, "TQ80 调试软件");
        EXPECT_EQ(w.rig.boxes.shown[0].icon, MessageIcon::None);
    }
}

TEST(Commands, TextThatCannotBeEncodedSendsNothingAndNamesTheField) {
    struct Case {
        const char* field;
        const char* text;
        const char* button;
        const char* named;
    };
    // Offsets must fit 16 bits in tenths: 3276.8 would be 32768, one above the highest value, and
    // 5000 would be 50000. The station fields take 32-bit integers, which 4294967296 exceeds. Text
    // that is not a plain decimal number, such as one with an exponent, a hexadecimal prefix or
    // digits of another script, is called invalid rather than out of range. The echo keeps the
    // text as typed, with its spaces.
    const Case cases[] = {
        {"Slaveaddr", "abc", "Command8", "「站地址」中的“abc”不是有效的数字"},
        {"Slaveaddr", "", "Command3", "「站地址」中的“”不是有效的数字"},
        {"just1", "1,5.", "Command3", "「CH1 偏移值」中的“1,5.”不是有效的数字"},
        {"just4", "3276.8", "Command17", "「CH4 偏移值」中的“3276.8”超出范围"},
        {"just8", "x", "Command19", "「CH8 偏移值」中的“x”不是有效的数字"},
        {"fhGPRSaddr", "", "Command21", "「站地址设置」中的“”不是有效的数字"},
        {"fhGPRSaddr", "4294967296", "Command21", "「站地址设置」中的“4294967296”超出范围"},
        // Written as a number or not, whatever its size.
        {"just1", " 5000 ", "Command3", "「CH1 偏移值」中的“ 5000 ”超出范围"},
        {"just1", "-.5e9", "Command3", "「CH1 偏移值」中的“-.5e9”不是有效的数字"},
        {"just1", "+-0", "Command3", "「CH1 偏移值」中的“+-0”不是有效的数字"},
        {"just1", "0x+5", "Command3", "「CH1 偏移值」中的“0x+5”不是有效的数字"},
        {"just1", "\u0661", "Command3", "「CH1 偏移值」中的“\u0661”不是有效的数字"},
        {"Slaveaddr", "+9999999999.", "Command8", "「站地址」中的“+9999999999.”超出范围"},
        {"Slaveaddr", "1e3", "Command8", "「站地址」中的“1e3”不是有效的数字"},
        {"Slaveaddr", "1 0", "Command8", "「站地址」中的“1 0”不是有效的数字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.text);
        DeviceWindow w;
        w.rig.setField(c.field, c.text);
        w.rig.click(c.button);
        EXPECT_TRUE(w.written().empty());
        ASSERT_EQ(w.rig.boxes.shown.size(), 1u);
        // Only the part naming the field, its text and the kind of error is looked for here; the
        // next test compares whole messages.
        EXPECT_NE(w.rig.boxes.shown[0].text.find(c.named), std::string::npos)
            << w.rig.boxes.shown[0].text;
        EXPECT_EQ(w.rig.boxes.shown[0].icon, MessageIcon::Warning);
    }
    // A read whose station cannot be encoded has still blanked its field and
    // set its code.
    DeviceWindow w;
    w.rig.setField("CH1", "9");
    w.rig.setField("Slaveaddr", "?");
    w.rig.click("Command8");
    // The blanking and the code come before the station is encoded, so both have happened although
    // the request then fails.
    EXPECT_EQ(w.rig.field("CH1"), " ");
    EXPECT_EQ(w.kind(), 2);
}

TEST(Commands, RefusalsNameTheDevicesRangeBesideTheFields) {
    struct Case {
        const char* field;
        const char* text;
        const char* button;
        const char* said;
    };
    // A 1 with 400 zeros is beyond what a double can hold, yet it must be reported as out of range
    // and not as an invalid number. The string has to outlive the table below, which keeps only
    // pointers into it.
    const std::string longNumber = "1" + std::string(400, '0');
    // A message can give two ranges: what the device accepts and the wider one the field can
    // encode. An offset of 12.8 fits the frame but not the device, so the user needs both. Text
    // that is no number gets an example or a hint of the form expected instead of the encodable
    // range.
    const Case cases[] = {
        {"just2", "3276.8", "Command13",
         "「CH2 偏移值」中的“3276.8”超出范围：设备接受 -12.8 到 12.7，此栏可编码 -3276.8 到 "
         "3276.7。"},
        {"just2", "abc", "Command13",
         "「CH2 偏移值」中的“abc”不是有效的数字，请输入如 1.5 或 -0.8 的数值：设备接受 -12.8 到 "
         "12.7。"},
        {"Slaveaddr", "x1", "Command8",
         "「站地址」中的“x1”不是有效的数字，请输入十进制的站地址：设备的站地址为 1 到 "
         "247，广播为 0。"},
        {"Slaveaddr", "-9999999999", "Command8",
         "「站地址」中的“-9999999999”超出范围：设备的站地址为 1 到 247，广播为 "
         "0；此栏可编码 -2147483648 到 2147483647 之间的整数(发送其低 8 位)。"},
        {"fhGPRSaddr", "4294967296", "Command21",
         "「站地址设置」中的“4294967296”超出范围：设备接受站地址 1 到 247；此栏可编码 "
         "-2147483648 到 2147483647 之间的整数(发送其低 16 位)。"},
        {"fhGPRSaddr", "一", "Command21",
         "「站地址设置」中的“一”不是有效的数字，请输入十进制的站地址：设备接受 1 到 247。"},
        // Too long to hold is out of range all the same, and the echo is cut.
        {"just3", longNumber.c_str(), "Command15",
         "「CH3 偏移值」中的“100000000000000000000000…”超出范围：设备接受 -12.8 到 "
         "12.7，此栏可编码 -3276.8 到 3276.7。"},
        {"fhGPRSaddr", longNumber.c_str(), "Command21",
         "「站地址设置」中的“100000000000000000000000…”超出范围：设备接受站地址 1 到 "
         "247；此栏可编码 -2147483648 到 2147483647 之间的整数(发送其低 16 位)。"},
        // Characters are cut whole.
        {"just4", "偏移偏移偏移偏移偏移偏移偏移偏移偏移偏移偏移偏移偏移", "Command17",
         "「CH4 偏移值」中的“偏移偏移偏移偏移偏移偏移偏移偏移偏移偏移偏移偏移…”不是有效的数字，"
         "请输入如 1.5 或 -0.8 的数值：设备接受 -12.8 到 12.7。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.text);
        DeviceWindow w;
        w.rig.setField(c.field, c.text);
        w.rig.click(c.button);
        EXPECT_TRUE(w.written().empty());
        ASSERT_EQ(w.rig.boxes.shown.size(), 1u);
        // The whole text is compared, so any change to the wording must be made here too.
        EXPECT_EQ(w.rig.boxes.shown[0].text, c.said);
    }
}

TEST(Commands, ResetButtonsChangeOnlyTheWindow) {
    DeviceWindow w;
    for (int ch = 1; ch <= 8; ++ch) {
        // Something other than 0 in each field first, so that the zeros found later can only come
        // from the button.
        w.rig.setField("just" + std::to_string(ch), "3.3");
    }
    w.rig.click("Command24");
    for (int ch = 1; ch <= 8; ++ch) {
        EXPECT_EQ(w.rig.field("just" + std::to_string(ch)), "0");
    }
    w.rig.click("Command56");
    // Position and shown text are both checked, since the list must show the entry that it has
    // selected.
    EXPECT_EQ(w.rig.position("Array_type_CH1"), 0);
    EXPECT_EQ(w.rig.field("Array_type_CH1"), "PT100");
    EXPECT_TRUE(w.written().empty());
}

// A read and a write go different ways before they meet the closed port. The read has already
// blanked CH3 and set code 4, while the write leaves the typed offset in place. Each then brings
// up its own box, two in all.
TEST(Commands, WithThePortClosedNothingIsSentOrLogged) {
    DeviceWindow w;
    w.rig.click("cmdClosePort");
    // Taken after the port is closed, so that whatever opening and closing have logged does not
    // count as a change.
    const std::string monitor = w.rig.field("txtMonitor");
    w.rig.setField("CH3", "7");
    w.rig.click("Command10");
    EXPECT_EQ(w.rig.field("CH3"), " ");
    EXPECT_EQ(w.kind(), 4);
    w.rig.setField("just1", "1");
    w.rig.click("Command3");
    EXPECT_EQ(w.rig.field("just1"), "1");
    EXPECT_TRUE(w.written().empty());
    ASSERT_EQ(w.rig.boxes.shown.size(), 2u);
    for (const auto& box : w.rig.boxes.shown) {
        EXPECT_EQ(box.text, "串口未打开!");
        EXPECT_EQ(box.title, "TQ80 调试软件");
        EXPECT_EQ(box.icon, MessageIcon::Information);
    }
    EXPECT_EQ(w.rig.field("txtMonitor"), monitor);
}

TEST(Commands, EveryButtonOfTheTableIsOnTheWindowWithItsCaption) {
    WindowRig rig;
    for (const CommandRow& row : CommandTable()) {
        auto* button = rig.find<QPushButton>(std::string(row.control));
        // Has to stop the test: the next line reads the caption through this pointer.
        ASSERT_NE(button, nullptr) << row.control;
        EXPECT_EQ(button->text().toStdString(), row.caption) << row.control;
    }
}

// The monitor is compared as a whole, so it is cleared first of anything logged while the window
// was set up. The model has no offset set here, so the reply carries the plain 253 tenths as 00
// FD.
TEST(Commands, MonitorShowsTheSentFrame) {
    DeviceWindow w;
    w.model.setTemperature(1, 253);
    w.rig.click("Command23");
    w.rig.click("Command8");
    // CLR leaves a space; the entry follows it on the first line.
    EXPECT_EQ(w.rig.field("txtMonitor"), " 发送: \r\n01 03 00 28 00 01 04 02\r\n");
    w.rig.time.advance(500);
    EXPECT_EQ(w.rig.field("txtMonitor"),
              " 发送: \r\n01 03 00 28 00 01 04 02\r\n接收: \r\n01 03 02 00 FD 79 C5\r\n");
}

TEST(Commands, ValuesAreReadWithTheWindowsDecimalSeparator) {
    const QLocale saved;
    // The default locale has to be changed before the window is made. German writes the decimal
    // separator as a comma, so -1,5 must give the same frame as -1.5 does elsewhere.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        DeviceWindow w;
        w.rig.setField("just1", "-1,5");
        w.rig.click("Command3");
        EXPECT_EQ(w.written(), (std::vector<ByteArray>{bytesOf("01 06 01 F4 FF F1 49 B0")}));
    }
    // The default belongs to the whole process, and later tests type their numbers with a point.
    // The check above is an EXPECT, which does not leave the test, so this line is reached even
    // when it fails.
    QLocale::setDefault(saved);
}
