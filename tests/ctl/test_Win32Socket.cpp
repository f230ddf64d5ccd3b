// The gateway's connection on Winsock, against servers of the test's own on
// loopback, in real time: each case is bounded to a second or so.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "ctl/win32/Win32Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace tq80::ctl::test {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class Win32SocketTest : public testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

// A listening socket on a free loopback port of the family.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    std::uint16_t port = 0;

    Listener(int family, int backlog) {
        s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_storage a{};
        int len = 0;
        if (family == AF_INET6) {
            auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
            a6.sin6_family = AF_INET6;
            a6.sin6_addr = in6addr_loopback;
            len = sizeof a6;
        } else {
            auto& a4 = reinterpret_cast<sockaddr_in&>(a);
            a4.sin_family = AF_INET;
            a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof a4;
        }
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), len), 0) << WSAGetLastError();
        EXPECT_EQ(::listen(s, backlog), 0) << WSAGetLastError();
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                        : reinterpret_cast<sockaddr_in&>(a).sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (s != INVALID_SOCKET) {
            ::closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    SOCKET accept() { return ::accept(s, nullptr, nullptr); }
};

// Receives exactly n bytes on a blocking socket.
std::vector<std::uint8_t> take(SOCKET s, int n) {
    std::vector<std::uint8_t> got(static_cast<std::size_t>(n));
    int have = 0;
    while (have < n) {
        const int r = ::recv(s, reinterpret_cast<char*>(got.data()) + have, n - have, 0);
        if (r <= 0) {
            got.resize(static_cast<std::size_t>(have));
            break;
        }
        have += r;
    }
    return got;
}

// Collects what arrives until want bytes have, or the connection is gone, or
// a second has passed; the count of the last receive in last.
std::vector<std::uint8_t> collect(Win32Socket& socket, std::size_t want, int& last) {
    std::vector<std::uint8_t> got;
    const auto start = Clock::now();
    last = 0;
    while (got.size() < want && msSince(start) < 1000) {
        socket.waitForInput(1000 - msSince(start), 1);
        std::uint8_t buf[64];
        last = socket.receive(buf, sizeof buf);
        if (last < 0) {
            break;
        }
        got.insert(got.end(), buf, buf + last);
    }
    return got;
}

const std::vector<std::uint8_t> kRequest{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
const std::vector<std::uint8_t> kReply{0x01, 0x03, 0x02, 0x00, 0xFD, 0x78, 0x25};

TEST_F(Win32SocketTest, ConnectsOverIpv4AndIpv6LoopbackAndCarriesBytesBothWays) {
    for (const auto& [family, host] : {std::pair{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}}) {
        SCOPED_TRACE(host);
        Listener server(family, 4);
        std::vector<std::uint8_t> heard;
        std::thread peer([&] {
            const SOCKET c = server.accept();
            heard = take(c, static_cast<int>(kRequest.size()));
            ::send(c, reinterpret_cast<const char*>(kReply.data()), static_cast<int>(kReply.size()),
                   0);
            take(c, 1); // until the client closes
            ::closesocket(c);
        });
        Win32Socket socket;
        ASSERT_TRUE(socket.connect(host, server.port, 1000)) << socket.failure();
        EXPECT_TRUE(socket.isOpen());
        std::uint8_t none[8];
        EXPECT_EQ(socket.receive(none, sizeof none), 0) << "nothing has come yet";
        EXPECT_EQ(socket.send(kRequest.data(), static_cast<int>(kRequest.size()), 1000),
                  static_cast<int>(kRequest.size()));
        int last = 0;
        EXPECT_EQ(collect(socket, kReply.size(), last), kReply);
        socket.close();
        EXPECT_FALSE(socket.isOpen());
        peer.join();
        EXPECT_EQ(heard, kRequest);
    }
}

TEST_F(Win32SocketTest, ARefusedConnectionSaysNothingListensThere) {
    Listener gone(AF_INET, 1);
    const std::uint16_t port = gone.port;
    gone.close();
    Win32Socket socket;
    const auto start = Clock::now();
    EXPECT_FALSE(socket.connect("127.0.0.1", port, 1000));
    EXPECT_LT(msSince(start), 900.0) << "refused, not timed out";
    EXPECT_EQ(socket.failure(), "connection refused: nothing listens on port " +
                                    std::to_string(port) +
                                    " of 127.0.0.1 (is it the gateway's Modbus TCP port?)");
    EXPECT_FALSE(socket.isOpen());
    std::uint8_t buf[4];
    EXPECT_LT(socket.receive(buf, sizeof buf), 0);
    EXPECT_LT(socket.send(buf, sizeof buf, 100), 0);
}

// A listening socket that nobody accepts on, its queue full: a connection
// attempt gets no answer.
TEST_F(Win32SocketTest, AConnectionThatGetsNoAnswerGivesUpAtTheTimeOut) {
    Listener quiet(AF_INET, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quiet.port);
    std::vector<SOCKET> fillers;
    for (int i = 0; i < 3; ++i) {
        const SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonBlocking = 1;
        ::ioctlsocket(c, FIONBIO, &nonBlocking);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Win32Socket socket;
    const auto start = Clock::now();
    EXPECT_FALSE(socket.connect("127.0.0.1", quiet.port, 300));
    const double ms = msSince(start);
    EXPECT_EQ(socket.failure(), "no answer within 300 ms (give a longer --connect-timeout if the "
                                "gateway is slow)");
    EXPECT_GE(ms, 290.0);
    EXPECT_LT(ms, 1000.0);
    for (const SOCKET c : fillers) {
        ::closesocket(c);
    }
}

// The gateway sends part of a reply and then resets or closes the connection:
// the part is taken, and the loss is seen at once, for good, by the next
// receive or send.
TEST_F(Win32SocketTest, AConnectionResetOrClosedMidReplyIsLostAtOnce) {
    enum class Next { Receive, Send };
    struct Case {
        const char* what;
        bool reset;
        Next next;
        // The failure, or with the system's words after it when they follow.
        const char* failure;
        bool wordsFollow;
    };
    // Wine passes a reset to a receive as a close (a count of 0), where
    // Windows gives WSAECONNRESET: the receive after a reset is lost at once
    // either way, and the send after it shows the system's words.
    const Case cases[] = {
        {"closed, then receive", false, Next::Receive, "the gateway closed the connection", false},
        {"reset, then send", true, Next::Send, "the connection failed: ", true},
        {"reset, then receive", true, Next::Receive, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener server(AF_INET, 4);
        std::thread peer([&] {
            const SOCKET s = server.accept();
            // Closed with part of the request unread, a socket resets its
            // connection instead of ending it.
            take(s, static_cast<int>(kRequest.size()) - (c.reset ? 2 : 0));
            ::send(s, reinterpret_cast<const char*>(kReply.data()), 3, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::closesocket(s);
        });
        Win32Socket socket;
        ASSERT_TRUE(socket.connect("127.0.0.1", server.port, 1000)) << socket.failure();
        ASSERT_EQ(socket.send(kRequest.data(), static_cast<int>(kRequest.size()), 1000),
                  static_cast<int>(kRequest.size()));
        int last = 0;
        EXPECT_EQ(collect(socket, 3, last),
                  std::vector<std::uint8_t>(kReply.begin(), kReply.begin() + 3));
        peer.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        if (c.next == Next::Send) {
            EXPECT_LT(socket.send(kRequest.data(), static_cast<int>(kRequest.size()), 1000), 0);
        } else {
            EXPECT_TRUE(collect(socket, 1, last).empty());
            EXPECT_LT(last, 0);
        }
        EXPECT_LT(msSince(start), 200.0);
        EXPECT_FALSE(socket.isOpen());
        if (c.wordsFollow) {
            EXPECT_EQ(socket.failure().rfind(c.failure, 0), 0u) << socket.failure();
            EXPECT_GT(socket.failure().size(), std::string(c.failure).size()) << socket.failure();
        } else {
            EXPECT_EQ(socket.failure(), c.failure);
        }
        std::cout << "  " << c.what << ": " << socket.failure() << "\n";
        const std::string said = socket.failure();
        EXPECT_EQ(socket.waitForInput(1000, 1), InputSource::Wait::Ready);
        std::uint8_t buf[4];
        EXPECT_LT(socket.receive(buf, sizeof buf), 0);
        EXPECT_LT(socket.send(kRequest.data(), static_cast<int>(kRequest.size()), 100), 0);
        EXPECT_EQ(socket.failure(), said) << "the first reason stays";
    }
}

TEST_F(Win32SocketTest, AWaitForAReplyEndsAtItsTimeWhenNothingComes) {
    Listener server(AF_INET, 4);
    Win32Socket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", server.port, 1000)) << socket.failure();
    // The wait is cut into steps, so that Ctrl-C is seen; each step ends in time.
    const auto start = Clock::now();
    EXPECT_EQ(socket.waitForInput(5, 1), InputSource::Wait::TimedOut);
    EXPECT_LT(msSince(start), 200.0);
    std::uint8_t buf[4];
    EXPECT_EQ(socket.receive(buf, sizeof buf), 0);
    EXPECT_TRUE(socket.isOpen());
}

TEST_F(Win32SocketTest, AHostThatCannotBeFoundSaysSo) {
    Win32Socket socket;
    EXPECT_FALSE(socket.connect("tq80-no-such-host.invalid", 502, 1000));
    EXPECT_EQ(socket.failure().rfind("cannot find the host tq80-no-such-host.invalid: ", 0), 0u)
        << socket.failure();
}

TEST_F(Win32SocketTest, ASocketNeverConnectedIsNotConnected) {
    Win32Socket socket;
    std::uint8_t buf[4];
    EXPECT_FALSE(socket.isOpen());
    EXPECT_LT(socket.receive(buf, sizeof buf), 0);
    EXPECT_EQ(socket.failure(), "not connected");
    EXPECT_LT(socket.send(buf, sizeof buf, 100), 0);
    socket.close();
}

} // namespace
} // namespace tq80::ctl::test
