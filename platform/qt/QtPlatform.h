#pragma once

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/MessageBoxes.h"
#include "platform/SettingsStore.h"
#include "platform/Shell.h"
#include "platform/Timer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace tq80 {

// Milliseconds of the monotonic clock, truncated to 32 bits like the tick
// count it stands for.
class QtClock final : public Clock {
public:
    QtClock();
    std::uint32_t tickCount() override;

private:
    QElapsedTimer elapsed_;
    std::uint32_t base_;
};

class QtTimer final : public Timer {
public:
    explicit QtTimer(QObject* parent = nullptr);
    void start() override;
    void stop() override;
    void setInterval(int ms) override;
    int interval() const override;
    bool isActive() const override;

private:
    void apply();

    QTimer timer_;
    bool active_ = false;
};

class QtEventPump final : public EventPump {
public:
    void processEvents() override;
};

class QtMessageBoxes final : public MessageBoxes {
public:
    void show(const std::string& text, const std::string& title, MessageIcon icon) override;
};

// QSettings in the user's native format: organization and application are
// both the application name, the group is the section.
class QtSettingsStore final : public SettingsStore {
public:
    std::string value(const std::string& application, const std::string& section,
                      const std::string& key, const std::string& defaultValue) override;
    void setValue(const std::string& application, const std::string& section,
                  const std::string& key, const std::string& value) override;
};

class QtShell final : public Shell {
public:
    bool open(const std::string& address, const std::string& directory, int showMode) override;
};

} // namespace tq80
