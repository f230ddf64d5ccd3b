/*
 * Exercises the library without a serial device: the ports used here have no number, do not exist,
 * are not serial or were never opened. A call gives its result code at once, while lastErrorKind
 * and lastError give the reason kept for that port. The two do not always move together, since
 * some failures return a code and leave the kept reason as it was. Tests that compare reasons
 * exactly therefore start from a fresh library.
 */
#include "serial/win32/Win32SerialLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

using namespace tq80;
using L = Win32SerialLibrary;

TEST(Win32SerialLibrary, PortNIsComN) {
    // Without a list, numbers run from 1 to kComPorts, and the name expected for the last one
    // fixes that limit at 256.
    L lib;
    EXPECT_EQ(lib.deviceName(1), "COM1");
    EXPECT_EQ(lib.deviceName(12), "COM12");
    EXPECT_EQ(lib.deviceName(L::kComPorts), "COM256");
    EXPECT_EQ(lib.deviceName(0), std::nullopt);
    EXPECT_EQ(lib.deviceName(L::kComPorts + 1), std::nullopt);
    EXPECT_EQ(lib.portDescription(5), "COM5");

    // With a list, port N is entry N - 1. An empty entry keeps its number but has no device, just
    // like a number past the end.
    L named({"COM7", ""});
    EXPECT_EQ(named.deviceName(1), "COM7");
    EXPECT_EQ(named.deviceName(2), std::nullopt);
    EXPECT_EQ(named.deviceName(3), std::nullopt);
}

TEST(Win32SerialLibrary, ANumberWithoutAPortIsNoSuchPort) {
    L lib;
    EXPECT_EQ(lib.sio_open(0), L::kErrNoSuchPort);
    EXPECT_EQ(lib.lastErrorKind(0), PortError::NoSuchPort);
    EXPECT_EQ(lib.sio_open(L::kComPorts + 1), L::kErrNoSuchPort);
    // A reason is kept even for a number out of range, and its text names the last port there is.
    EXPECT_NE(lib.lastError(L::kComPorts + 1).find("COM256"), std::string::npos);
    EXPECT_EQ(lib.sio_close(0), L::kErrNoSuchPort);
}

TEST(Win32SerialLibrary, AMissingPortFailsToOpenNamingIt) {
    // No port of this machine (nor of a Wine prefix) goes that high.
    L lib;
    // 219 is within 1 to 256, so it passes the number check and fails only when the device is
    // opened.
    EXPECT_EQ(lib.sio_open(219), L::kErrOpenFailed);
    EXPECT_FALSE(lib.isOpen(219));
    EXPECT_EQ(lib.lastErrorKind(219), PortError::NotFound);
    EXPECT_NE(lib.lastError(219).find("Cannot open COM219"), std::string::npos);
    EXPECT_NE(lib.lastError(219).find("Device Manager"), std::string::npos);
    // The reason stays for the caller that asks after closing.
    EXPECT_EQ(lib.sio_close(219), 0);
    // The call fails as not open, yet the kept reason remains NotFound: why the open failed tells
    // the user more than that the port is closed.
    EXPECT_EQ(lib.sio_ioctl(219, 12, 3), L::kErrNotOpen);
    EXPECT_EQ(lib.lastErrorKind(219), PortError::NotFound);
}

TEST(Win32SerialLibrary, ADeviceThatIsNoSerialPortIsNotOpened) {
    // NUL opens like a file but answers no serial request.
    L lib({"NUL"});
    // The code is the same as for a missing port; only the kind tells NotSerial from NotFound.
    EXPECT_EQ(lib.sio_open(1), L::kErrOpenFailed);
    EXPECT_FALSE(lib.isOpen(1));
    EXPECT_EQ(lib.lastErrorKind(1), PortError::NotSerial);
    EXPECT_NE(lib.lastError(1).find("NUL: it is not a serial port"), std::string::npos);
}

TEST(Win32SerialLibrary, APortNotOpenReadsNothingAndRefusesTheRest) {
    L lib;
    std::uint8_t buf[16] = {};
    // Only the sign matters here; the table in the next test pins the exact codes.
    EXPECT_LE(lib.sio_read(3, buf, sizeof buf), 0);
    EXPECT_LT(lib.sio_write(3, buf, 4), 0);
    EXPECT_EQ(lib.sio_ioctl(3, 12, 3), L::kErrNotOpen);
    EXPECT_EQ(lib.lastErrorKind(3), PortError::NotOpen);
    EXPECT_EQ(lib.sio_flowctrl(3, 0), L::kErrNotOpen);
    EXPECT_EQ(lib.sio_DTR(3, 1), L::kErrNotOpen);
    EXPECT_EQ(lib.sio_RTS(3, 1), L::kErrNotOpen);
    EXPECT_LE(lib.sio_getbaud(3), 0);
    // Closing a port that is not open does no harm.
    EXPECT_EQ(lib.sio_close(3), 0);
    EXPECT_EQ(lib.sio_close(3), 0);
}

TEST(Win32SerialLibrary, EachOperationOnAPortNotOpenGivesItsResultAndReason) {
    std::uint8_t buf[16] = {};
    struct Case {
        const char* call;
        // Takes the library as an argument so that the loop can hand each case its own; long holds
        // the result of every call in the table.
        std::function<long(L&)> run;
        long result;
        PortError kind;
    };
    // Arguments are checked before the open state: rate code 20 is a bad argument although port 3
    // is closed. Reading zero bytes gives 0, but writing zero bytes still fails as not open. A
    // failed read and a write without a buffer return their code and keep no reason.
    const std::vector<Case> cases = {
        {"ioctl", [](L& l) { return l.sio_ioctl(3, 12, 3); }, L::kErrNotOpen, PortError::NotOpen},
        {"ioctl, rate not offered", [](L& l) { return l.sio_ioctl(3, 20, 3); }, L::kErrBadArgument,
         PortError::BadArgument},
        {"flowctrl", [](L& l) { return l.sio_flowctrl(3, 0); }, L::kErrNotOpen, PortError::NotOpen},
        {"DTR", [](L& l) { return l.sio_DTR(3, 1); }, L::kErrNotOpen, PortError::NotOpen},
        {"RTS", [](L& l) { return l.sio_RTS(3, 0); }, L::kErrNotOpen, PortError::NotOpen},
        {"write", [&](L& l) { return l.sio_write(3, buf, 8); }, L::kErrNotOpen, PortError::NotOpen},
        {"write of nothing", [&](L& l) { return l.sio_write(3, buf, 0); }, L::kErrNotOpen,
         PortError::NotOpen},
        {"write without a buffer", [](L& l) { return l.sio_write(3, nullptr, 2); },
         L::kErrBadArgument, PortError::None},
        {"read", [&](L& l) { return l.sio_read(3, buf, 16); }, L::kErrNotOpen, PortError::None},
        {"read of nothing", [&](L& l) { return l.sio_read(3, buf, 0); }, 0, PortError::None},
        // Unlike the libraries on the terminal interface, this one keeps why.
        {"getbaud", [](L& l) { return l.sio_getbaud(3); }, L::kErrNotOpen, PortError::NotOpen},
        {"close", [](L& l) { return l.sio_close(3); }, 0, PortError::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A reason outlives later calls, so a library shared between cases would show the kind
        // left by an earlier one.
        L lib;
        EXPECT_EQ(c.run(lib), c.result);
        EXPECT_EQ(lib.lastErrorKind(3), c.kind) << lib.lastError(3);
        if (c.kind == PortError::NotOpen) {
            EXPECT_EQ(lib.lastError(3), "Port 3 is not open.");
        }
    }
}

TEST(Win32SerialLibrary, SettingsOutsideThoseOfferedAreBadArguments) {
    L lib;
    // Port 3 stays closed throughout, so these codes come from the arguments alone. Rate codes 20
    // and -1 are refused with a valid mode, then modes 64 and 16 | 3 with a valid rate code.
    EXPECT_EQ(lib.sio_ioctl(3, 20, 3), L::kErrBadArgument);
    EXPECT_EQ(lib.sio_ioctl(3, -1, 3), L::kErrBadArgument);
    EXPECT_EQ(lib.sio_ioctl(3, 12, 64), L::kErrBadArgument);
    EXPECT_EQ(lib.sio_ioctl(3, 12, 16 | 3), L::kErrBadArgument);
    EXPECT_EQ(lib.lastErrorKind(3), PortError::BadArgument);
    EXPECT_EQ(lib.sio_flowctrl(3, 7), L::kErrBadArgument);
    std::uint8_t buf[1] = {};
    // A negative length is an error, while a length of zero is a read that succeeds with nothing.
    EXPECT_EQ(lib.sio_read(3, buf, -1), L::kErrBadArgument);
    EXPECT_EQ(lib.sio_read(3, buf, 0), 0);
    EXPECT_EQ(lib.sio_write(3, nullptr, 2), L::kErrBadArgument);
}

TEST(Win32SerialLibrary, WriteTimeOutsAreKeptPerPortOpenOrNot) {
    L lib;
    std::uint32_t t = 0;
    EXPECT_EQ(lib.sio_GetWriteTimeouts(4, t), 0);
    EXPECT_EQ(t, L::kDefaultWriteTimeoutMs);
    EXPECT_EQ(lib.sio_SetWriteTimeouts(4, 1707), 0);
    EXPECT_EQ(lib.sio_GetWriteTimeouts(4, t), 0);
    EXPECT_EQ(t, 1707u);
    // The 1707 set on port 4 must not show up on port 5, which still has the default.
    EXPECT_EQ(lib.sio_GetWriteTimeouts(5, t), 0);
    EXPECT_EQ(t, L::kDefaultWriteTimeoutMs);
    // A closed port accepts a time-out, but a number without a port does not.
    EXPECT_EQ(lib.sio_SetWriteTimeouts(0, 100), L::kErrNoSuchPort);
}
