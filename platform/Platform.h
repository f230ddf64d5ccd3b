#pragma once

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/MessageBoxes.h"
#include "platform/SerialLibrary.h"
#include "platform/SettingsStore.h"
#include "platform/Shell.h"
#include "platform/Timer.h"

#include <functional>
#include <memory>
#include <string>

namespace tq80 {

// Everything the windows reach of the outside world, handed in at
// construction: the program passes the Qt implementations, tests the virtual
// ones.
struct Platform {
    SerialLibrary& serial;
    Clock& clock;
    EventPump& events;
    MessageBoxes& messageBoxes;
    SettingsStore& settings;
    Shell& shell;
    std::function<std::unique_ptr<Timer>()> makeTimer;
    // The settings' application name: the executable's base name.
    std::string applicationName;
};

} // namespace tq80
