#include <QCoreApplication>
#include <gtest/gtest.h>

// QSerialPort's notifiers want the thread's event dispatcher, which the
// application object brings; no test runs its event loop except where it says so.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
