// The Win32 serial library on a real line: under Wine, COM ports linked to
// tq80sim's pseudo-terminals. scripts/test-windows.sh starts the simulators
// and runs this with
//   TQ80_LINE_PORT     a simulator at TQ80_LINE_BAUD, station 1, channel 1 at 25.3
//   TQ80_VANISH_PORT   a simulator at the same rate whose every reply makes its
//                      pseudo-terminal go away (a new one follows at the link 1 s later)

#include "modbus/Codec.h"
#include "serial/Global.h"
#include "serial/win32/Win32SerialLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace tq80;
using L = Win32SerialLibrary;
using Clock = std::chrono::steady_clock;

namespace {

int gLinePort = 0;
int gVanishPort = 0;
int gBaud = 0;

int envNumber(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? 0 : std::atoi(v);
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Opens and sets up the port as cComm does: rate, 8N1, no flow control, DTR
// and RTS on.
void openAsTheWindowDoes(L& lib, int port) {
    ASSERT_EQ(lib.sio_open(port), 0) << lib.lastError(port);
    ASSERT_EQ(lib.sio_ioctl(port, Global::BaudToCode(gBaud), 3), 0) << lib.lastError(port);
    ASSERT_EQ(lib.sio_flowctrl(port, 0), 0) << lib.lastError(port);
    ASSERT_EQ(lib.sio_DTR(port, 1), 0) << lib.lastError(port);
    ASSERT_EQ(lib.sio_RTS(port, 1), 0) << lib.lastError(port);
}

ByteArray readAllTemperatures() {
    return FrameRequest("01 03 00 28 00 08").value();
}

// Reads with a buffer of chunk bytes until want bytes have come or a second
// has passed.
ByteArray collect(L& lib, int port, std::size_t want, int chunk) {
    ByteArray got;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(chunk));
    const auto start = Clock::now();
    while (got.size() < want && msSince(start) < 1000) {
        const int n = lib.sio_read(port, buf.data(), chunk);
        EXPECT_LE(n, chunk);
        if (n > 0) {
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return got;
}

void expectTheTemperatureReply(const ByteArray& reply) {
    ASSERT_EQ(reply.size(), 21u) << GetHEXString(reply);
    EXPECT_EQ(GetHEXString(ByteArray(reply.begin(), reply.begin() + 5)), "01 03 10 00 FD");
    // A byte lost, doubled or out of place between reads breaks the CRC.
    EXPECT_TRUE(CheckCRC(reply, static_cast<std::int16_t>(reply.size()))) << GetHEXString(reply);
}

} // namespace

TEST(Win32Line, ThePortTakesTheWindowsSettings) {
    L lib;
    openAsTheWindowDoes(lib, gLinePort);
    EXPECT_EQ(lib.sio_getbaud(gLinePort), gBaud);
    // A pseudo-terminal has no parity and no modem lines: asked for, they are
    // no failure there, and the rate stays.
    EXPECT_EQ(lib.sio_ioctl(gLinePort, Global::BaudToCode(gBaud), 24 | 3 | 4), 0)
        << lib.lastError(gLinePort);
    EXPECT_EQ(lib.sio_DTR(gLinePort, 0), 0);
    EXPECT_EQ(lib.sio_getbaud(gLinePort), gBaud);
    EXPECT_EQ(lib.sio_close(gLinePort), 0);
    EXPECT_FALSE(lib.isOpen(gLinePort));
}

TEST(Win32Line, AReplyReadByteByByteLosesNothing) {
    L lib;
    openAsTheWindowDoes(lib, gLinePort);
    const ByteArray request = readAllTemperatures();
    ASSERT_EQ(lib.sio_write(gLinePort, request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()))
        << lib.lastError(gLinePort);
    expectTheTemperatureReply(collect(lib, gLinePort, 21, 1));
}

TEST(Win32Line, WhatABufferCannotTakeWaitsForTheNextRead) {
    L lib;
    openAsTheWindowDoes(lib, gLinePort);
    const ByteArray request = readAllTemperatures();
    ASSERT_EQ(lib.sio_write(gLinePort, request.data(), static_cast<int>(request.size())), 8);
    // The whole reply is in the driver before the first read.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    expectTheTemperatureReply(collect(lib, gLinePort, 21, 4));
    std::uint8_t more[8];
    EXPECT_EQ(lib.sio_read(gLinePort, more, sizeof more), 0);
}

TEST(Win32Line, AReadWithNothingThereReturnsAtOnce) {
    L lib;
    openAsTheWindowDoes(lib, gLinePort);
    std::uint8_t buf[64];
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(lib.sio_read(gLinePort, buf, sizeof buf), 0);
        slowest = std::max(slowest, msSince(start));
    }
    // The polling tick comes every 50 ms; a read must not eat into it.
    EXPECT_LT(slowest, 10.0);
}

TEST(Win32Line, ARateThePortRefusesIsAnError) {
    L lib;
    openAsTheWindowDoes(lib, gLinePort);
    // Wine sets only the rates that have a termios constant on a
    // pseudo-terminal; 7200 bit/s has none.
    EXPECT_EQ(lib.sio_ioctl(gLinePort, Global::BaudToCode(7200), 3), L::kErrRefused);
    EXPECT_EQ(lib.lastErrorKind(gLinePort), PortError::Refused);
    EXPECT_NE(lib.lastError(gLinePort).find("refused 7200 bit/s"), std::string::npos)
        << lib.lastError(gLinePort);
    EXPECT_EQ(lib.sio_getbaud(gLinePort), gBaud);
}

TEST(Win32Line, ADeviceThatVanishesIsClosedAtOnce) {
    L lib;
    openAsTheWindowDoes(lib, gVanishPort);
    const ByteArray request = readAllTemperatures();
    ASSERT_EQ(lib.sio_write(gVanishPort, request.data(), static_cast<int>(request.size())), 8);
    std::uint8_t buf[64];
    const auto start = Clock::now();
    while (lib.isOpen(gVanishPort) && msSince(start) < 1000) {
        EXPECT_LE(lib.sio_read(gVanishPort, buf, sizeof buf), 21);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(lib.isOpen(gVanishPort)) << "still open a second after the device went";
    EXPECT_EQ(lib.lastErrorKind(gVanishPort), PortError::Vanished);
    EXPECT_NE(lib.lastError(gVanishPort).find("has gone away"), std::string::npos);
    EXPECT_LE(lib.sio_read(gVanishPort, buf, sizeof buf), 0);
    EXPECT_LT(lib.sio_write(gVanishPort, request.data(), 8), 0);
    EXPECT_LT(lib.sio_ioctl(gVanishPort, Global::BaudToCode(gBaud), 3), 0);

    // The device comes back at the same name: the port opens again.
    int opened = -1;
    while ((opened = lib.sio_open(gVanishPort)) != 0 && msSince(start) < 4000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(opened, 0) << lib.lastError(gVanishPort);
    EXPECT_TRUE(lib.isOpen(gVanishPort));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gLinePort = envNumber("TQ80_LINE_PORT");
    gVanishPort = envNumber("TQ80_VANISH_PORT");
    gBaud = envNumber("TQ80_LINE_BAUD");
    if (gLinePort <= 0 || gVanishPort <= 0 || Global::BaudToCode(gBaud) < 0) {
        std::cerr << "Set TQ80_LINE_PORT, TQ80_VANISH_PORT and TQ80_LINE_BAUD: these tests need "
                     "simulators on COM ports (scripts/test-windows.sh starts them).\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
