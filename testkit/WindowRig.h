#pragma once

// The main window on virtual time and recording fakes, for any test that
// drives the real frmMain with its real widgets (QT_QPA_PLATFORM=offscreen):
//
//   WindowRig rig({1, 3});               // ports 1 and 3 are present
//   rig.setSetting("Baudrate", "5");      // before the load reads it
//   rig.load();
//   rig.select("ComboPort", 1);
//   rig.click("cmdOpenPort");            // opens port 3 at 9600
//   rig.setField("Slaveaddr", "1");
//   rig.click("Command8");
//   rig.serial.deliver(3, rig.time.now() + 20, {...});
//   rig.time.advance(500);
//   EXPECT_EQ(rig.field("CH1"), "25.3");
//
// The window is created on first use, so settings that its construction reads
// (the restart code) can be set before.

#include "platform/Platform.h"
#include "testkit/Fakes.h"
#include "testkit/RecordingSerialLibrary.h"
#include "testkit/VirtualTime.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tq80::testkit {

struct WindowRig {
    static constexpr const char* kApplication = "tq80";

    // The ports present on the machine; WindowRig({}) has none.
    WindowRig(std::initializer_list<int> presentPorts = {1})
        : WindowRig(std::set<int>(presentPorts)) {}
    explicit WindowRig(std::set<int> presentPorts)
        : serial(time, std::move(presentPorts))
        , platform{serial,
                   time,
                   events,
                   boxes,
                   settings,
                   shell,
                   [this] {
                       std::unique_ptr<VirtualTimer> timer = time.createTimer();
                       timers.push_back(timer.get());
                       return std::unique_ptr<Timer>(std::move(timer));
                   },
                   kApplication} {}

    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    frmMain& window() {
        if (!window_) {
            window_ = std::make_unique<frmMain>(platform);
        }
        return *window_;
    }
    frmMain* operator->() { return &window(); }

    void load() { window().Load(); }
    // Closes the window as the user would, which unloads it.
    void close() { window().close(); }
    // Destroys the window (its destructor unloads it if the close did not).
    void destroy() { window_.reset(); }

    // --- settings under the rig's application name, section "Config" ---
    void setSetting(const std::string& key, const std::string& value) {
        settings.setValue(kApplication, "Config", key, value);
    }
    // The stored value, or "<missing>".
    std::string setting(const std::string& key) {
        return settings.value(kApplication, "Config", key, "<missing>");
    }

    // --- controls by object name ---
    template <typename T = QWidget> T* find(const std::string& name) {
        T* widget = window().findChild<T*>(QString::fromStdString(name));
        if (widget == nullptr) {
            ADD_FAILURE() << "no control " << name;
        }
        return widget;
    }
    // Clicks like the user: a disabled or hidden button does nothing.
    void click(const std::string& button) {
        if (auto* b = find<QAbstractButton>(button)) {
            if (b->isEnabled()) {
                b->click();
            }
        }
    }
    // Clicks whatever the button's state (for a hidden button driven by code).
    void clickAlways(const std::string& button) {
        if (auto* b = find<QAbstractButton>(button)) {
            emit b->clicked(false);
        }
    }
    void setField(const std::string& name, const std::string& text) {
        window().setText(name, text);
    }
    std::string field(const std::string& name) { return window().text(name); }
    bool select(const std::string& list, int position) {
        return window().selectListPosition(list, position);
    }
    int position(const std::string& list) { return window().listPosition(list); }

    // The library's calls since the last clearCalls(), without the polling reads.
    std::vector<std::string> calls() const { return serial.callsWithout("sio_read"); }

    VirtualTime time;
    RecordingSerialLibrary serial;
    RecordingMessageBoxes boxes;
    MemorySettingsStore settings;
    RecordingShell shell;
    CountingEventPump events;
    // Every timer the window made, in the order it made them: timerPCComm, Timer1.
    std::vector<VirtualTimer*> timers;
    Platform platform;

private:
    // Last, so that the window goes before the fakes it uses.
    std::unique_ptr<frmMain> window_;
};

} // namespace tq80::testkit
