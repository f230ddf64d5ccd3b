#pragma once

// The real window, port 1 open at 9600 with the device model on the line.

#include "modbus/Codec.h"
#include "testkit/AttachedDevice.h"
#include "testkit/HexFrames.h"
#include "testkit/WindowRig.h"

#include <QAbstractButton>

namespace tq80::testkit {

struct DeviceWindow {
    explicit DeviceWindow(std::string_view station = "1")
        : device(rig.serial, rig.time, 1, model) {
        rig.setSetting("Baudrate", "5"); // 9600
        rig.load();
        rig.click("cmdOpenPort");
        EXPECT_TRUE(rig->comm()->PortOpen());
        rig.setField("Slaveaddr", std::string(station));
    }

    // The frames written since the last call.
    std::vector<ByteArray> written() {
        std::vector<ByteArray> out;
        for (std::size_t i = seen; i < rig.serial.writes().size(); ++i) {
            out.push_back(rig.serial.writes()[i].bytes);
        }
        seen = rig.serial.writes().size();
        return out;
    }

    // Clicks and lets the reply come in: wire time, the burst's end and the
    // reply timer are all within 500 ms at 9600 bit/s.
    void clickAndWait(const std::string& button) {
        rig.click(button);
        rig.time.advance(500);
    }

    std::int32_t kind() { return rig->engine().RequestKind; }

    WindowRig rig{1};
    sim::DeviceModel model{42};
    AttachedDevice device;
    std::size_t seen = 0;
};

} // namespace tq80::testkit
