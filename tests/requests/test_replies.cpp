// How replies are taken and decoded, with scripted bytes on the line.

#include "testkit/DeviceWindow.h"

using namespace tq80;
using namespace tq80::testkit;

namespace {

// Port 1 open at 9600 with nothing on the line but what a test delivers.
struct ScriptedWindow {
    ScriptedWindow() {
        rig.setSetting("Baudrate", "5");
        rig.load();
        rig.click("cmdOpenPort");
        rig.setField("Slaveaddr", "1");
    }
    // The bytes arrive 20 ms from now; then time enough to take them.
    void reply(const ByteArray& bytes, std::uint64_t wait = 500) {
        rig.serial.deliver(1, rig.time.now() + 20, bytes);
        rig.time.advance(wait);
    }
    void clickThenReply(const std::string& button, const ByteArray& bytes) {
        rig.click(button);
        reply(bytes);
    }
    std::string monitorTail() {
        const std::string m = rig.field("txtMonitor");
        const auto at = m.rfind("接收: ");
        return at == std::string::npos ? "" : m.substr(at);
    }
    WindowRig rig{1};
};

} // namespace

TEST(Replies, TemperatureAndOffsetRules) {
    struct Case {
        const char* button;
        const char* reply;
        const char* field;
        const char* text;
    };
    const Case cases[] = {
        {"Command8", "01 03 02 00 FD 79 C5", "CH1", "25.3"},
        {"Command8", "01 03 02 F8 00 FB 84", "CH1", "错误"},
        {"Command8", "01 03 02 FF F1 38 30", "CH1", "-1.5"},
        {"Command2", "01 03 02 F8 00 FB 84", "just1", "-204.8"},
        // Only channel temperatures and the module's know the sensor error.
        {"Command25", "01 03 02 F8 00 FB 84", "NtcTemp", "错误"},
        {"Command14", "01 03 02 F8 00 FB 84", "just2", "-204.8"},
        {"Command16", "01 03 02 F8 00 FB 84", "just3", "-204.8"},
        {"Command18", "01 03 02 F8 00 FB 84", "just4", "-204.8"},
        {"Command39", "01 03 02 F8 00 FB 84", "just5", "-204.8"},
        {"Command36", "01 03 02 F8 00 FB 84", "just6", "-204.8"},
        {"Command34", "01 03 02 F8 00 FB 84", "just7", "-204.8"},
        {"Command32", "01 03 02 F8 00 FB 84", "just8", "-204.8"},
        {"Command20", "01 03 02 01 2C B8 09", "fhGPRSaddr", "300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.reply);
        ScriptedWindow w;
        w.clickThenReply(c.button, bytesOf(c.reply));
        EXPECT_EQ(w.rig.field(c.field), c.text);
        EXPECT_EQ(w.monitorTail(), std::string("接收: \r\n") + c.reply + "\r\n");
    }
}

TEST(Replies, TheReplyIsTakenThreeHundredMsAfterItsBurstEnded) {
    ScriptedWindow w;
    w.rig.click("Command8");
    const std::uint64_t sent = w.rig.time.now();
    w.rig.serial.deliver(1, sent + 20, bytesOf("01 03 02 00 FD 79 C5"));
    // Drained at the 50 ms tick, the burst ends at 200, the reply timer at 500.
    w.rig.time.advanceTo(sent + 499);
    EXPECT_EQ(w.rig.field("CH1"), " ");
    w.rig.time.advanceTo(sent + 500);
    EXPECT_EQ(w.rig.field("CH1"), "25.3");
    EXPECT_FALSE(w.rig->timer1().isActive());
}

TEST(Replies, ABadCrcOrAShortReplyChangesNothingAndLogsNothing) {
    for (const char* reply : {"01 03 02 00 FD 79 C6", "01 03", "01", "FF FF"}) {
        SCOPED_TRACE(reply);
        ScriptedWindow w;
        w.clickThenReply("Command8", bytesOf(reply));
        EXPECT_EQ(w.rig.field("CH1"), " ");
        EXPECT_EQ(w.monitorTail(), "");
    }
}

TEST(Replies, BurstsBeforeTheReplyTimerAreTakenTogether) {
    ScriptedWindow w;
    w.rig.click("Command8");
    w.rig.serial.deliver(1, w.rig.time.now() + 20, bytesOf("01 03 02 00 FD 79 C5"));
    // The second burst begins before the first one's reply timer ran out.
    w.rig.serial.deliver(1, w.rig.time.now() + 400, bytesOf("01 03 02 00 FD 79 C5"));
    w.rig.time.advance(2000);
    EXPECT_EQ(w.rig.field("CH1"), " ");
    EXPECT_EQ(w.monitorTail(), "");
}

TEST(Replies, EachBurstRestartsTheReplyTimer) {
    // A reply split by a pause longer than a burst's end but shorter than the
    // reply timer is still taken whole.
    ScriptedWindow w;
    w.rig.click("Command8");
    const std::uint64_t sent = w.rig.time.now();
    w.rig.serial.deliver(1, sent + 20, bytesOf("01 03 02"));
    w.rig.serial.deliver(1, sent + 300, bytesOf("00 FD 79 C5"));
    w.rig.time.advanceTo(sent + 520);
    EXPECT_EQ(w.rig.field("CH1"), " ");
    EXPECT_TRUE(w.rig->timer1().isActive());
    w.rig.time.advance(1000);
    EXPECT_EQ(w.rig.field("CH1"), "25.3");
}

TEST(Replies, ALateSecondReplyIsDecodedUnderTheSameCode) {
    ScriptedWindow w;
    w.clickThenReply("Command20", bytesOf("01 03 02 01 2C B8 09"));
    EXPECT_EQ(w.rig.field("fhGPRSaddr"), "300");
    w.rig.setField("fhGPRSaddr", "edited");
    w.reply(frameOf("01 03 02 00 07"));
    EXPECT_EQ(w.rig.field("fhGPRSaddr"), "7");
    EXPECT_EQ(w.rig->engine().RequestKind, 9);
}

TEST(Replies, ListPositionsFromTheLowByte) {
    struct Case {
        const char* button;
        const char* list;
        int before;
        const char* data; // the register, high byte first
        int after;
    };
    const Case cases[] = {
        {"Command7", "bt", 3, "00 08", 5},           // 43000 never stays selected
        {"Command7", "bt", 3, "00 0C", 3},           // no such position: unchanged
        {"Command7", "bt", 3, "01 06", 6},           // the high byte is not read
        {"Command65", "usart_stop", 1, "00 07", -1}, // cleared by the read, stays so
        {"Command65", "usart_stop", 1, "00 02", 2},
        {"Command57", "usart_PS", 0, "00 02", 2},
        {"Command27", "Array_type_CH1", 0, "00 01", 1},
        {"Command27", "Array_type_CH1", 0, "01 01", 0}, // the whole register: 257
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.data);
        ScriptedWindow w;
        w.rig.select(c.list, c.before);
        w.clickThenReply(c.button, frameOf(std::string("01 03 02 ") + c.data));
        EXPECT_EQ(w.rig.position(c.list), c.after);
    }
    ScriptedWindow parity;
    parity.rig.select("usart_PS", 1);
    parity.rig.click("Command57");
    EXPECT_EQ(parity.rig.position("usart_PS"), -1);
    parity.reply(bytesOf("01 03 02 00 02 39 85"));
    EXPECT_EQ(parity.rig.field("usart_PS"), "EVEN");
}

TEST(Replies, OnlyTheRegistersTheReplyCarriesAreDecoded) {
    ScriptedWindow w;
    // One register where eight were asked for: CH2 to CH8 stay blank rather
    // than showing the CRC as a reading.
    w.clickThenReply("Command12", frameOf("00 03 02 00 FD"));
    EXPECT_EQ(w.rig.field("CH1"), "25.3");
    for (int ch = 2; ch <= 8; ++ch) {
        EXPECT_EQ(w.rig.field("CH" + std::to_string(ch)), " ") << ch;
    }
    // A reply with no data at all fills nothing either.
    ScriptedWindow bare;
    bare.rig.setField("just1", "4");
    bare.clickThenReply("Command2", frameOf("01 03"));
    EXPECT_EQ(bare.rig.field("just1"), " ");
    EXPECT_NE(bare.monitorTail(), "");
}

// CRC-16/MODBUS cannot see zero bytes after a frame: the frame followed by
// any number of 00 still passes the check (the check register is 0 after a
// whole frame and stays 0 through zeros). Such bytes, a line glitch at the
// end of a burst, must not pass for registers: only those the byte count
// announces are decoded.
TEST(Replies, StrayZerosAfterAReplyAddNoRegisters) {
    for (std::size_t zeros : {1u, 2u, 4u, 13u}) {
        SCOPED_TRACE(zeros);
        ScriptedWindow w;
        ByteArray reply = frameOf("00 03 02 00 FD");
        reply.insert(reply.end(), zeros, 0x00);
        ASSERT_TRUE(CheckCRC(reply, static_cast<std::int16_t>(reply.size())));
        w.clickThenReply("Command12", reply);
        EXPECT_EQ(w.rig.field("CH1"), "25.3");
        for (int ch = 2; ch <= 8; ++ch) {
            EXPECT_EQ(w.rig.field("CH" + std::to_string(ch)), " ") << ch;
        }
        EXPECT_EQ(w.monitorTail(), "接收: \r\n" + GetHEXString(reply) + "\r\n");
    }
    // A whole reply of eight registers keeps all eight.
    ScriptedWindow all;
    ByteArray eight = frameOf("00 03 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08");
    eight.insert(eight.end(), 3, 0x00);
    all.clickThenReply("Command12", eight);
    for (int ch = 1; ch <= 8; ++ch) {
        EXPECT_EQ(all.rig.field("CH" + std::to_string(ch)), "0." + std::to_string(ch)) << ch;
    }
}

TEST(Replies, AnExceptionReplyIsLoggedAndFillsNothing) {
    ScriptedWindow w;
    w.rig.select("bt", 3);
    const ByteArray exception = frameOf("01 83 02");
    w.clickThenReply("Command8", exception);
    EXPECT_EQ(w.rig.field("CH1"), " ");
    EXPECT_EQ(w.monitorTail(), "接收: \r\n" + GetHEXString(exception) + "\r\n");
    w.clickThenReply("Command7", frameOf("01 83 02"));
    EXPECT_EQ(w.rig.position("bt"), 3);
}

TEST(Replies, AnExceptionReplyNamesTheCommandsFieldAndTheException) {
    struct Case {
        const char* button;
        const char* reply; // without its CRC
        const char* said;
    };
    const Case cases[] = {
        {"Command3", "01 86 03", "设备拒绝了「CH1 偏移值」的设置: 03 非法数据值"},
        {"Command8", "01 83 02", "设备拒绝了「CH1 温度」的读取: 02 非法数据地址"},
        {"Command19", "01 90 01", "设备拒绝了「CH1~CH8 偏移值」的设置: 01 非法功能"},
        {"Command7", "01 83 04", "设备拒绝了「波特率」的读取: 04 从站设备故障"},
        {"Command59", "01 86 0B", "设备拒绝了「重启模块」的设置: 异常码 0B"},
        {"Command21", "01 86 03", "设备拒绝了「站地址设置」的设置: 03 非法数据值"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ScriptedWindow w;
        w.rig.setField("fhGPRSaddr", "1");
        const ByteArray exception = frameOf(c.reply);
        w.clickThenReply(c.button, exception);
        ASSERT_EQ(w.rig.boxes.shown.size(), 1u);
        EXPECT_EQ(w.rig.boxes.shown[0].text, c.said);
        EXPECT_EQ(w.rig.boxes.shown[0].title, "TQ80 调试软件");
        EXPECT_EQ(w.rig.boxes.shown[0].icon, MessageIcon::Warning);
        // The monitor shows the frame as for any reply.
        EXPECT_EQ(w.monitorTail(), "接收: \r\n" + GetHEXString(exception) + "\r\n");
    }
    // A frame with the bit set but not of an exception's length, and a
    // normal reply, are no refusal.
    ScriptedWindow w;
    w.clickThenReply("Command8", frameOf("01 83 02 00"));
    w.clickThenReply("Command8", frameOf("01 03 02 00 FD"));
    EXPECT_TRUE(w.rig.boxes.shown.empty());
    EXPECT_EQ(w.rig.field("CH1"), "25.3");
}

TEST(Replies, TheDeviceRefusesAnOffsetOutsideItsRange) {
    DeviceWindow w;
    w.rig.setField("just1", "13");
    w.clickAndWait("Command3");
    ASSERT_EQ(w.written().size(), 1u);
    ASSERT_EQ(w.rig.boxes.shown.size(), 1u);
    EXPECT_EQ(w.rig.boxes.shown[0].text, "设备拒绝了「CH1 偏移值」的设置: 03 非法数据值");
}

TEST(Replies, WhileDetectingRepliesAreNotTaken) {
    ScriptedWindow w;
    w.rig->engine().RequestKind = -1;
    w.reply(bytesOf("01 03 02 00 FD 79 C5"));
    EXPECT_FALSE(w.rig->timer1().isActive());
    EXPECT_EQ(w.monitorTail(), "");
    // A tick that comes anyway stops the timer and decodes nothing.
    w.rig->timer1().setInterval(300);
    w.rig->timer1().start();
    w.rig.time.advance(300);
    EXPECT_FALSE(w.rig->timer1().isActive());
    EXPECT_EQ(w.rig->comm()->DataLen(), 7);
}

TEST(Replies, GarbageOfAnyLengthNeverFillsAField) {
    ScriptedWindow w;
    w.rig.click("Command12");
    ByteArray junk(3000);
    for (std::size_t i = 0; i < junk.size(); ++i) {
        junk[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    w.reply(junk, 1000);
    for (int ch = 1; ch <= 8; ++ch) {
        EXPECT_EQ(w.rig.field("CH" + std::to_string(ch)), " ");
    }
}
