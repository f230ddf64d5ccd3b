/*
 * Checks the functions that turn a port name, a mode word and a flow mode into what Win32 takes.
 * No port is opened: the DCBs are local values. setLine and setFlow fill a block and say by their
 * result whether they accepted the arguments. lineRefusal and flowRefusal then compare a block
 * asked for with a block held and return a phrase for what was refused, or an empty string.
 */
#include "serial/win32/CommState.h"

#include "platform/SerialLibrary.h"

#include <gtest/gtest.h>

using namespace tq80;
using namespace tq80::win32serial;

TEST(Win32CommState, PortNamesBecomeDevicePathsThatReachEveryNumber) {
    EXPECT_EQ(devicePath("COM5"), "\\\\.\\COM5");
    EXPECT_EQ(devicePath("COM12"), "\\\\.\\COM12");
    EXPECT_EQ(devicePath("com7"), "\\\\.\\com7");
    EXPECT_EQ(devicePath("\\\\.\\COM3"), "\\\\.\\COM3");
}

TEST(Win32CommState, ModeWordsSetTheLine) {
    // The two low bits choose the data bits (3 is 8, 2 is 7, 0 is 5), 4 adds the second stop bit,
    // 8 turns parity on and 16 beside it makes it even.
    struct Case {
        int mode;
        BYTE byteSize;
        BYTE parity;
        BYTE stopBits;
    } const cases[] = {
        {3, 8, NOPARITY, ONESTOPBIT},     // the defaults
        {31, 8, EVENPARITY, TWOSTOPBITS}, // 24 | 3 | 4
        {11, 8, ODDPARITY, ONESTOPBIT},   // 8 | 3
        {2, 7, NOPARITY, ONESTOPBIT},     {4, 5, NOPARITY, TWOSTOPBITS},
    };
    for (const Case& c : cases) {
        DCB dcb{};
        // Both flags start the wrong way round: in a zeroed block the checks below would pass even
        // if setLine never touched them.
        dcb.fAbortOnError = TRUE;
        dcb.fNull = TRUE;
        ASSERT_TRUE(setLine(dcb, 19200, c.mode)) << c.mode;
        EXPECT_EQ(dcb.BaudRate, 19200u) << c.mode;
        EXPECT_EQ(dcb.ByteSize, c.byteSize) << c.mode;
        EXPECT_EQ(dcb.Parity, c.parity) << c.mode;
        EXPECT_EQ(dcb.fParity != 0, c.parity != NOPARITY) << c.mode;
        EXPECT_EQ(dcb.StopBits, c.stopBits) << c.mode;
        // A binary protocol: no byte dropped, and a line error does not stall reads.
        EXPECT_TRUE(dcb.fBinary) << c.mode;
        EXPECT_FALSE(dcb.fNull) << c.mode;
        EXPECT_FALSE(dcb.fAbortOnError) << c.mode;
    }
}

TEST(Win32CommState, ModeWordsOutsideThoseOfferedLeaveTheBlockAlone) {
    // 16 is the even bit without the parity bit 8, and 40 is 32 | 8; in 3 | 128 a valid low part
    // does not excuse the unknown bit.
    for (int mode : {16, 32, 40, 64, 3 | 128}) {
        DCB dcb{};
        dcb.BaudRate = 1234;
        EXPECT_FALSE(setLine(dcb, 9600, mode)) << mode;
        EXPECT_EQ(dcb.BaudRate, 1234u) << mode;
    }
    DCB dcb{};
    EXPECT_FALSE(setLine(dcb, 0, 3));
}

TEST(Win32CommState, WhatTheDriverDidNotHoldIsNamed) {
    DCB asked{};
    ASSERT_TRUE(setLine(asked, 9600,
                        SerialLibrary::kParityEven | SerialLibrary::kDataBits8 |
                            SerialLibrary::kStopBits2));
    EXPECT_EQ(lineRefusal(asked, asked, false), "");
    EXPECT_EQ(lineName(asked), "9600 bit/s, 8 data bits, even parity, two stop bits");

    DCB close = asked;
    close.BaudRate = 9700; // 1%: what a UART divisor may miss by
    EXPECT_EQ(lineRefusal(asked, close, false), "");
    DCB slow = asked;
    // 400 off 9600 is about 4.2%, too far; the phrase gives the rate asked for, not the one held.
    slow.BaudRate = 9200;
    EXPECT_EQ(lineRefusal(asked, slow, false), "9600 bit/s");

    DCB noParity = asked;
    noParity.Parity = NOPARITY;
    noParity.fParity = FALSE;
    EXPECT_EQ(lineRefusal(asked, noParity, false), "even parity");
    // A line without modem lines holds no parity, and that is no fault there.
    EXPECT_EQ(lineRefusal(asked, noParity, true), "");

    // The third argument excuses lost parity but not a lost stop bit.
    DCB oneStop = asked;
    oneStop.StopBits = ONESTOPBIT;
    EXPECT_EQ(lineRefusal(asked, oneStop, true), "two stop bits");
}

TEST(Win32CommState, FlowModesAndTheLinesTheyLeaveAlone) {
    struct Case {
        int mode;
        bool cts;
        DWORD rts;
        bool xonXoff;
    } const cases[] = {
        {0, false, RTS_CONTROL_DISABLE, false},
        {3, true, RTS_CONTROL_HANDSHAKE, false},
        {12, false, RTS_CONTROL_DISABLE, true},
        {15, true, RTS_CONTROL_HANDSHAKE, true},
    };
    for (const Case& c : cases) {
        DCB dcb{};
        // RTS dropped and DTR raised by the caller before: kept where no
        // handshake drives them.
        ASSERT_TRUE(setFlow(dcb, c.mode, true, false)) << c.mode;
        EXPECT_EQ(dcb.fOutxCtsFlow != 0, c.cts) << c.mode;
        EXPECT_EQ(dcb.fRtsControl, c.rts) << c.mode;
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE)) << c.mode;
        EXPECT_EQ(dcb.fOutX != 0, c.xonXoff) << c.mode;
        EXPECT_EQ(dcb.fInX != 0, c.xonXoff) << c.mode;
        EXPECT_EQ(flowRefusal(dcb, dcb), "") << c.mode;
    }
    DCB dcb{};
    // 7 is 3 | 4 and 1 is half of 3: a handshake takes both of its bits or none.
    EXPECT_FALSE(setFlow(dcb, 7, true, true));
    EXPECT_FALSE(setFlow(dcb, 1, true, true));

    DCB asked{};
    ASSERT_TRUE(setFlow(asked, 3, true, true));
    DCB none{};
    ASSERT_TRUE(setFlow(none, 0, true, true));
    EXPECT_EQ(flowRefusal(asked, none), "RTS/CTS flow control");
    // Turning it off can be refused too, and says so.
    EXPECT_EQ(flowRefusal(none, asked), "to turn flow control off");
    EXPECT_EQ(flowName(none), "to turn flow control off");
}

TEST(Win32CommState, SystemMessagesReadAsASentence) {
    const std::string text = systemMessage(ERROR_FILE_NOT_FOUND);
    // Fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
}
