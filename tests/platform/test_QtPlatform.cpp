/*
 * Runs the Qt-backed timer, clock and settings store against real time and a temporary settings
 * directory. Timer ticks arrive through the Qt event loop, so the tests pump it by hand and main
 * creates the application object first. Time checks use ranges because real scheduling varies.
 */
#include "platform/qt/QtPlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tq80;

namespace {

void runFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

} // namespace

TEST(QtTimer, TicksAtItsIntervalAndNotWithoutOne) {
    QtTimer timer;
    int ticks = 0;
    timer.tick.connect([&] { ++ticks; });
    timer.start();
    EXPECT_TRUE(timer.isActive());
    runFor(60);
    EXPECT_EQ(ticks, 0);
    // Setting an interval on the timer already started is enough to begin ticking. In 105 ms at 10
    // ms about ten ticks are due; 8 to 11 leaves slack.
    timer.setInterval(10);
    runFor(105);
    EXPECT_GE(ticks, 8);
    EXPECT_LE(ticks, 11);
    timer.stop();
    const int stopped = ticks;
    runFor(40);
    EXPECT_EQ(ticks, stopped);
}

TEST(QtClock, CountsMilliseconds) {
    QtClock clock;
    const std::uint32_t before = clock.tickCount();
    runFor(30);
    // Unsigned subtraction gives the right gap even if the counter wraps between the two readings.
    const std::uint32_t gone = clock.tickCount() - before;
    EXPECT_GE(gone, 30u);
    EXPECT_LT(gone, 500u);
}

TEST(QtSettingsStore, StoresByApplicationSectionAndKey) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Set before the store exists, so its files land in the temporary directory.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QtSettingsStore store;
    EXPECT_EQ(store.value("tq80-test", "Config", "ComPort", "0"), "0");
    store.setValue("tq80-test", "Config", "ComPort", "3");
    EXPECT_EQ(store.value("tq80-test", "Config", "ComPort", "0"), "3");
    EXPECT_EQ(store.value("tq80-other", "Config", "ComPort", "0"), "0");
    EXPECT_EQ(store.value("tq80-test", "Other", "ComPort", "x"), "x");
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
