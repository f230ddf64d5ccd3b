// The request engine without the window: its fields by name in a map, so
// that it runs wherever the core runs (the Windows build under Wine too). The
// window's own tests drive every command through the real widgets.

#include "device/Registers.h"
#include "modbus/Codec.h"
#include "requests/RequestEngine.h"
#include "serial/cComm.h"
#include "sim/DeviceModel.h"
#include "testkit/AttachedDevice.h"
#include "testkit/Fakes.h"
#include "testkit/HexFrames.h"
#include "testkit/RecordingSerialLibrary.h"
#include "testkit/VirtualTime.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace tq80;
using namespace tq80::testkit;

namespace {

// Stands in for the window's widgets. A field that was never set reads as empty and a list without
// a position as -1, so a test fills in only what it needs.
class MapFields final : public WindowFields {
public:
    std::string text(std::string_view control) const override {
        const auto found = texts.find(std::string(control));
        return found == texts.end() ? std::string() : found->second;
    }
    void setText(std::string_view control, const std::string& value) override {
        texts[std::string(control)] = value;
    }
    int listPosition(std::string_view list) const override {
        const auto found = positions.find(std::string(list));
        return found == positions.end() ? -1 : found->second;
    }
    bool selectListPosition(std::string_view list, int position) override {
        const auto size = listSizes.find(std::string(list));
        // Position -1, no selection, is allowed. With nine entries 8 is the last one taken; 9 is
        // refused and the old position stays.
        if (size == listSizes.end() || position < -1 || position >= size->second) {
            return false;
        }
        positions[std::string(list)] = position;
        return true;
    }
    void appendToMonitor(const std::string& text) override { monitor += text; }
    char decimalSeparator() const override { return '.'; }

    // Station 1 unless a test says otherwise, which is why the expected requests begin with 01.
    std::map<std::string, std::string> texts{{"Slaveaddr", "1"}};
    std::map<std::string, int> positions;
    // The bit-rate list, here of nine entries.
    std::map<std::string, int> listSizes{{"bt", 9}};
    std::string monitor;
};

// The engine on port 1 at 9600 bit/s, wired as the window wires it: the
// polling timer lent to the port, the 300 ms reply timer to the engine.
struct EngineRig {
    // Leaves the port closed, so that a test can also run a command without calling open().
    EngineRig() {
        comm.InitObject(*pollTimer);
        reply->setInterval(300);
        engine.AllowMonitor = true;
        engine.attach(comm, *reply);
    }
    // A failed ASSERT leaves only this method, not the test that called it.
    void open() { ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), 0); }

    // Members are built in this order: the clock comes first because the library, the timers and
    // the port are made from it, and the engine follows the fields and boxes it is given.
    VirtualTime time;
    RecordingSerialLibrary lib{time, {1}};
    std::unique_ptr<VirtualTimer> pollTimer = time.createTimer();
    std::unique_ptr<VirtualTimer> reply = time.createTimer();
    cComm comm{lib, time};
    MapFields fields;
    RecordingMessageBoxes boxes;
    RequestEngine engine{fields, boxes, "TQ80 调试软件", device::kRestartConfirmation};
};

} // namespace

TEST(RequestEngine, AReadGoesOutAndItsReplyFillsItsField) {
    struct Case {
        const char* button;
        const char* request; // without its CRC
        const char* field;
        const char* text;
    } const cases[] = {
        {"Command8", "01 03 00 28 00 01", "CH1", "25.8"},
        {"Command31", "01 03 00 2C 00 01", "CH5", "错误"},
        {"Command2", "01 03 01 F4 00 01", "just1", "0.5"},
        {"Command20", "01 03 00 1E 00 01", "fhGPRSaddr", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        EngineRig rig;
        sim::DeviceModel model;
        // The device reports the reading with its offset added: 253 + 5 = 258 tenths, shown as
        // 25.8. The offset alone reads back as 0.5. The sensor error on channel 5 shows as a word
        // in place of a number.
        model.setTemperature(1, 253);
        model.setOffset(1, 5);
        model.setSensorError(5, true);
        AttachedDevice device(rig.lib, rig.time, 1, model);
        rig.open();
        ASSERT_TRUE(rig.engine.RunCommand(c.button));
        // The command blanks its field with a single space at once, before virtual time has moved,
        // so an old value cannot pass for the new reply.
        EXPECT_EQ(rig.fields.text(c.field), " ");
        ASSERT_EQ(rig.lib.writes().size(), 1u);
        EXPECT_EQ(rig.lib.writes()[0].bytes, FrameRequest(c.request).value());
        // Virtual time, so nothing really waits. 500 ms covers the device's answer and the 300 ms
        // reply timer.
        rig.time.advance(500);
        EXPECT_EQ(rig.fields.text(c.field), c.text);
        EXPECT_NE(rig.fields.monitor.find("接收: \r\n"), std::string::npos);
    }
}

TEST(RequestEngine, TheMonitorShowsBothFrames) {
    EngineRig rig;
    sim::DeviceModel model;
    model.setTemperature(1, 253);
    AttachedDevice device(rig.lib, rig.time, 1, model);
    rig.open();
    rig.engine.RunCommand("Command8");
    EXPECT_EQ(rig.fields.monitor, "发送: \r\n01 03 00 28 00 01 04 02\r\n");
    rig.time.advance(500);
    // The reply's data bytes 00 FD are 253 tenths. The request stays in the monitor and the reply
    // is added after it.
    EXPECT_EQ(rig.fields.monitor,
              "发送: \r\n01 03 00 28 00 01 04 02\r\n接收: \r\n01 03 02 00 FD 79 C5\r\n");
}

TEST(RequestEngine, RepliesThatAreNoValidFrameChangeNothing) {
    // Each bad reply departs from the valid one in a single way. The second turns FD into FC but
    // keeps the old CRC, and the third lacks its last byte. The exception has a correct CRC, so it
    // must be turned away for its function code 83, which is 03 with the high bit set.
    struct Case {
        const char* what;
        ByteArray reply;
        const char* ch1;
    } const cases[] = {
        {"a valid reply", bytesOf("01 03 02 00 FD 79 C5"), "25.3"},
        {"one bit flipped", bytesOf("01 03 02 00 FC 79 C5"), " "},
        {"cut short", bytesOf("01 03 02 00 FD 79"), " "},
        {"an exception", AppendCRC(bytesOf("01 83 02")), " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        rig.open();
        rig.engine.RunCommand("Command8");
        // No device is attached here, so this is the only reply, arriving 20 ms after the request.
        rig.lib.deliver(1, rig.time.now() + 20, c.reply);
        rig.time.advance(500);
        EXPECT_EQ(rig.fields.text("CH1"), c.ch1);
    }
}

// The reply goes through selectListPosition, which knows nine entries: 00 03 selects 3, 7F 05
// selects 5 since the high byte is dropped, and 00 09 is refused.
TEST(RequestEngine, AListTakesOnlyAPositionItHas) {
    struct Case {
        const char* reply; // without its CRC
        int position;
    } const cases[] = {
        {"01 03 02 00 03", 3},
        {"01 03 02 7F 05", 5}, // only the low byte counts
        {"01 03 02 00 09", 2}, // no tenth entry: the list stays as it was
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EngineRig rig;
        // Starts from a position that neither accepted reply selects, so a list that moved can be
        // told from one that stayed.
        rig.fields.positions["bt"] = 2;
        rig.open();
        rig.engine.RunCommand("Command7");
        rig.lib.deliver(1, rig.time.now() + 20, AppendCRC(bytesOf(c.reply)));
        rig.time.advance(500);
        EXPECT_EQ(rig.fields.listPosition("bt"), c.position);
    }
}

// The rig is not opened. The command must stop before the monitor is written, so the log shows no
// request that did not go out.
TEST(RequestEngine, WithThePortClosedTheUserIsToldAndNothingIsSent) {
    EngineRig rig;
    rig.engine.RunCommand("Command8");
    EXPECT_TRUE(rig.lib.writes().empty());
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text, "串口未打开!");
    EXPECT_EQ(rig.boxes.shown[0].title, "TQ80 调试软件");
    EXPECT_EQ(rig.boxes.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(rig.fields.monitor, "");
}
