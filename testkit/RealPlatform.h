#pragma once

#include "platform/Platform.h"
#include "platform/qt/QtPlatform.h"
#include "serial/qt/QtSerialLibrary.h"
#include "testkit/Fakes.h"

#include <memory>

namespace tq80::testkit {

// The program's own serial layer, clock, timers and event pump, with
// recording message boxes and settings in memory: the real window on a real
// line, for tests and benchmarks. Ports come from TQ80_PORTS as it is when
// this is constructed.
struct RealPlatform {
    explicit RealPlatform(const char* application = "tq80")
        : application(application) {}

    QtSerialLibrary serial;
    QtClock clock;
    QtEventPump events;
    RecordingMessageBoxes boxes;
    MemorySettingsStore settings;
    RecordingShell shell;
    std::string application;
    Platform platform{serial,
                      clock,
                      events,
                      boxes,
                      settings,
                      shell,
                      [] { return std::make_unique<QtTimer>(); },
                      application};
};

} // namespace tq80::testkit
