/*
 * Stands in for the platform's message boxes, settings, shell and event pump, so that a test can
 * look afterwards at what was asked of them. Each fake keeps its record in public members, which
 * the test reads or presets directly. The fakes clear nothing themselves, so entries and counts
 * add up over an object's life.
 */
#pragma once

#include "platform/EventPump.h"
#include "platform/MessageBoxes.h"
#include "platform/SettingsStore.h"
#include "platform/Shell.h"

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tq80::testkit {

// Records every message box and answers it at once.
class RecordingMessageBoxes final : public MessageBoxes {
public:
    struct Shown {
        std::string text;
        std::string title;
        MessageIcon icon;
    };
    void show(const std::string& text, const std::string& title, MessageIcon icon) override {
        shown.push_back({text, title, icon});
    }
    std::vector<Shown> shown;
};

// Settings kept in memory, by application, section and key.
class MemorySettingsStore final : public SettingsStore {
public:
    using Key = std::tuple<std::string, std::string, std::string>;
    std::string value(const std::string& application, const std::string& section,
                      const std::string& key, const std::string& defaultValue) override {
        auto it = values.find({application, section, key});
        // A key stored with an empty string yields that empty string; the default serves absent
        // keys alone and is not stored.
        return it == values.end() ? defaultValue : it->second;
    }
    void setValue(const std::string& application, const std::string& section,
                  const std::string& key, const std::string& value) override {
        values[{application, section, key}] = value;
    }
    std::map<Key, std::string> values;
};

class RecordingShell final : public Shell {
public:
    struct Opened {
        std::string address;
        std::string directory;
        int showMode;
    };
    bool open(const std::string& address, const std::string& directory, int showMode) override {
        opened.push_back({address, directory, showMode});
        return result;
    }
    std::vector<Opened> opened;
    // What open reports. The call is recorded whichever value is set.
    bool result = true;
};

// Counts the calls; a test may hook in what "pending events" should do.
class CountingEventPump final : public EventPump {
public:
    void processEvents() override {
        ++calls;
        // The call is already counted here, so a hook that reads calls sees 1 on the first run.
        // Calling an empty std::function would throw.
        if (hook) {
            hook();
        }
    }
    int calls = 0;
    std::function<void()> hook;
};

} // namespace tq80::testkit
