// The real server on loopback ports of the kernel's choosing (port 0), with
// real sockets: each test is bounded to a few seconds of real time.

#include "tests/daemon/StatusFixture.h"
#include "tq80d/http/HttpServer.h"
#include "tq80d/http/MetricsText.h"
#include "tq80d/http/StatusPage.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

namespace tq80::daemon::http {
namespace {

using Clock = std::chrono::steady_clock;

// A blocking TCP client on loopback that owns one socket for its lifetime. A connection stays open
// until the object goes out of scope, which is how tests keep an idle or stalled peer beside
// another request.
class Client {
public:
    // A failed connect is only recorded, so a test can expect a refusal as well as a success. The
    // kernel completes a connect from the listen queue, so connected() does not mean the server
    // has accepted the connection yet.
    explicit Client(std::uint16_t port, int family = AF_INET) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            a.sin6_addr = in6addr_loopback;
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }

    // True only if the kernel took all the bytes. MSG_NOSIGNAL turns a write to a connection the
    // server has closed into a plain error; without it SIGPIPE would end the whole test program.
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes, or what came by the deadline.
    std::string readAll(int timeoutMs = 3000) {
        std::string out;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Reset here so that closed() speaks of the latest readAll() alone: it stays false when
        // the deadline ends the read, which tells a silent open connection from a closed one.
        closed_ = false;
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            // The time left is worked out anew on each pass, so many small pieces share one
            // deadline. It is clamped at 0 because the clock may pass the end after the loop's
            // test, and poll takes a negative timeout as no limit.
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) {
                break;
            }
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // 0 is an orderly close and -1 an error such as a reset, which a server can cause by
            // closing with input unread. Both count as closed.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    bool closed() const { return closed_; }
    // Takes nothing out of the socket, so an answer stays unread. A close by the peer also makes
    // this true, not just data.
    bool readable(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// The status stays 0 when the answer does not begin as HTTP/1.1, so a missing answer fails any
// comparison with a real code.
struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    bool closed = false;
};

// One request on one connection, read until the server closes it. If the server kept the
// connection open, each call would last the full 3 seconds of readAll() and come back with closed
// false.
Reply ask(std::uint16_t port, const std::string& request) {
    Client c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    const std::string all = c.readAll();
    Reply r;
    r.closed = c.closed();
    // The head ends before the blank line and so lacks its last line break. Without a blank line
    // the whole text is the head and the body is empty.
    const auto end = all.find("\r\n\r\n");
    r.head = all.substr(0, end);
    r.body = end == std::string::npos ? "" : all.substr(end + 4);
    // In "HTTP/1.1 200 OK" the code is the 3 characters from offset 9, hence at least 12
    // characters.
    if (all.rfind("HTTP/1.1 ", 0) == 0 && all.size() >= 12) {
        r.status = std::stoi(all.substr(9, 3));
    }
    return r;
}

// The line break before the name ties it to the start of a line, so "Type" would not match inside
// "Content-Type". The name goes into the pattern as it is and must hold no regex characters.
// "(none)" stands for a missing header and equals no value the tests expect.
std::string header(const Reply& r, const std::string& name) {
    const std::regex re("\r\n" + name + ": ([^\r]*)", std::regex::icase);
    std::smatch m;
    return std::regex_search(r.head, m, re) ? m[1].str() : std::string("(none)");
}

// Starts a server over the fixture's plant before each test. The server's callback reads plant
// without a lock, so a test may change it only while no request is being answered.
class Served : public ::testing::Test {
protected:
    void SetUp() override { startWith({}); }
    void startWith(HttpServer::Limits limits) {
        // The old server goes before the new one is made. The new one gets a port of its own, so
        // clients must be made after this call.
        server_.reset();
        server_ = std::make_unique<HttpServer>(
            ListenAddress{"127.0.0.1", 0},
            [this] {
                ++snapshots;
                // The lambda returns by value, so each snapshot is a copy and later changes to
                // plant do not reach it.
                return plant;
            },
            limits, [] { return testing::kFixtureNow; });
        const auto error = server_->start();
        ASSERT_FALSE(error) << *error;
        port = server_->port();
        ASSERT_NE(port, 0);
    }

    std::vector<poller::BusStatus> plant = testing::fixturePlant();
    std::atomic<int> snapshots{0};
    std::uint16_t port = 0;
    // Declared last and so destroyed first: the server is gone before plant and snapshots, which
    // its callback uses through this.
    std::unique_ptr<HttpServer> server_;
};

TEST_F(Served, AnswersEachRouteAndRefusesTheRest) {
    struct Case {
        std::string request;
        int status;
        std::string contentType;
    };
    const std::string html = "text/html; charset=utf-8";
    const std::string text = "text/plain; charset=utf-8";
    // Some rows differ in one detail only. A query is ignored in finding the route, but a trailing
    // slash makes another path. A POST without a body is refused for its method (405), one that
    // announces 5 bytes for its body (413). The NUL row gives its length, 19, since a plain
    // literal would end after "GET /": 5 characters, the NUL, 9 for " HTTP/1.1" and 4 for the line
    // breaks.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200, html},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200, kMetricsContentType},
        {"GET /metrics?name[]=x HTTP/1.0\r\n\r\n", 200, kMetricsContentType},
        {"GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n", 200, "application/json"},
        {"GET /nothing HTTP/1.1\r\n\r\n", 404, text},
        {"GET /metrics/ HTTP/1.1\r\n\r\n", 404, text},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, text},
        {"DELETE / HTTP/1.1\r\n\r\n", 405, text},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 413, text},
        {"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413, text},
        {"GET /metrics HTTP/2.0\r\n\r\n", 505, text},
        {"garbage\r\n\r\n", 400, text},
        {"GET /metrics\r\n\r\n", 400, text},
        {"GET  /metrics HTTP/1.1\r\n\r\n", 400, text},
        {"GET metrics HTTP/1.1\r\n\r\n", 400, text},
        {"G(T / HTTP/1.1\r\n\r\n", 400, text},
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400, text},
        {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, text},
        {std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), 400, text},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 431, text},
    };
    for (const Case& c : cases) {
        const Reply r = ask(port, c.request);
        EXPECT_EQ(r.status, c.status) << c.request.substr(0, 60);
        EXPECT_EQ(header(r, "Content-Type"), c.contentType) << c.request.substr(0, 60);
        // Compared with the bytes that came, so an answer cut short fails here.
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(r.body.size()));
        EXPECT_TRUE(r.closed) << c.request.substr(0, 60);
        if (c.status == 405) {
            EXPECT_EQ(header(r, "Allow"), "GET, HEAD");
        }
    }
}

TEST_F(Served, TheBodiesAreTheMetricsTheStatusAndThePage) {
    // The expected text is made from a fresh fixture, not from what the server holds. The two can
    // be equal because the text depends on the plant's data alone.
    EXPECT_EQ(ask(port, "GET /metrics HTTP/1.1\r\n\r\n").body,
              metricsText(testing::fixturePlant()));
    const Reply status = ask(port, "GET /api/status HTTP/1.1\r\n\r\n");
    const auto doc = nlohmann::json::parse(status.body);
    EXPECT_EQ(doc["time"], testing::kFixtureNow);
    EXPECT_EQ(doc["buses"][0]["stations"][1]["state"], "sensor error");
    EXPECT_EQ(ask(port, "GET / HTTP/1.1\r\n\r\n").body, statusPage());
}

TEST_F(Served, HeadGivesTheHeadersOfGetWithoutTheBody) {
    for (const char* path : {"/", "/metrics", "/api/status"}) {
        const Reply get = ask(port, std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        const Reply head = ask(port, std::string("HEAD ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(head.status, 200) << path;
        // The whole head is compared, so HEAD must announce the Content-Length of the body that
        // GET would send. The fixed clock and unchanged plant keep the two answers alike.
        EXPECT_EQ(head.head, get.head) << path;
        EXPECT_EQ(head.body, "") << path;
        EXPECT_NE(get.body, "") << path;
    }
}

TEST_F(Served, EveryScrapeReadsTheLatestState) {
    // The key ends in the space before the value and the searches add the line's end, so "25.3\n"
    // cannot match a longer number such as 25.31.
    const std::string key = "tq80_temperature_celsius{bus=\"line-a\",station=\"1\",channel=\"1\"} ";
    EXPECT_NE(ask(port, "GET /metrics HTTP/1.1\r\n\r\n").body.find(key + "25.3\n"),
              std::string::npos);
    plant[0].stations[0].tenths[0] = 261; // set between requests, from the test's thread
    EXPECT_NE(ask(port, "GET /metrics HTTP/1.1\r\n\r\n").body.find(key + "26.1\n"),
              std::string::npos);
    // Two scrapes, two snapshots: a cached answer would leave the count at 1.
    EXPECT_EQ(snapshots.load(), 2);
    ask(port, "GET / HTTP/1.1\r\n\r\n");
    ask(port, "GET /nothing HTTP/1.1\r\n\r\n");
    EXPECT_EQ(snapshots.load(), 2); // the page and a refusal need no snapshot
}

TEST_F(Served, ClientsThatSendNothingOrHalfDoNotHoldUpAnother) {
    Client silent(port);
    Client half(port);
    ASSERT_TRUE(silent.connected() && half.connected());
    // Stops in the middle of the request line, so the server has bytes but nothing it can answer.
    // Both clients connect before the one that is timed and stay open throughout.
    half.send("GET /metrics HT");
    const auto t0 = Clock::now();
    EXPECT_EQ(ask(port, "GET /metrics HTTP/1.1\r\n\r\n").status, 200);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
}

TEST_F(Served, AClientThatDoesNotReadItsAnswerDoesNotHoldUpAnother) {
    // Big enough that the answer cannot all wait in the sockets' buffers.
    poller::BusStatus big = plant[0];
    // Station 1 has 8 temperatures and 8 error flags, so 4000 copies add 64,000 lines for these
    // two families alone.
    for (int i = 0; i < 4000; ++i) {
        big.stations.push_back(plant[0].stations[0]);
    }
    plant = {big};
    Client reader(port);
    ASSERT_TRUE(reader.send("GET /metrics HTTP/1.1\r\n\r\n"));
    // Its answer is written (the text is made first, in one go) and stalls.
    ASSERT_TRUE(reader.readable(10000));
    // The clock starts once the first answer has begun, so the time to make the big text is not
    // counted. The second request is for the page, which needs no snapshot and so does not make
    // that text again.
    const auto t0 = Clock::now();
    EXPECT_EQ(ask(port, "GET / HTTP/1.1\r\n\r\n").status, 200);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
}

TEST_F(Served, ASlowClientIsDroppedAtItsDeadline) {
    HttpServer::Limits limits;
    limits.requestTimeoutMs = 200;
    startWith(limits);
    Client slow(port);
    // The blank line that ends a head is left out, so the request never becomes complete.
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\n"));
    const auto t0 = Clock::now();
    // An empty result alone could also mean that readAll() ran out of time; closed() shows that
    // the server ended the connection, and without an answer.
    EXPECT_EQ(slow.readAll(3000), "");
    EXPECT_TRUE(slow.closed());
    // Less than the 200 ms limit, because the server may start counting at the connect, before t0
    // is taken.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(150));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(Served, AnEndlessHeadIsRefusedAndItsConnectionClosed) {
    Client c(port);
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n"));
    // Far more than the head may hold; the server stops reading it at its
    // limit, so sending may stall or fail once it has answered.
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    // Each line is 1012 bytes, so at most 64,768 bytes go out. A failed send ends the loop and is
    // no failure of the test.
    for (int i = 0; i < 64 && c.send(line); ++i) {
    }
    const std::string all = c.readAll();
    EXPECT_EQ(all.substr(0, 12), "HTTP/1.1 431");
    EXPECT_TRUE(c.closed());
}

TEST_F(Served, StopIsPromptWithClientsConnected) {
    Client silent(port);
    Client half(port);
    half.send("GET / HTTP/1.1\r\n");
    const auto t0 = Clock::now();
    server_->stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(silent.readAll(1000), "");
    EXPECT_TRUE(silent.closed());
    // With the listening socket gone, the kernel refuses a new connection to the same port.
    EXPECT_FALSE(Client(port).connected());
}

TEST_F(Served, PrometheusOwnCheckerAcceptsTheMetrics) {
    const std::string body = ask(port, "GET /metrics HTTP/1.1\r\n\r\n").body;
    ASSERT_FALSE(body.empty());
    // The body goes to promtool's standard input, and pclose ends that input, waits and gives the
    // exit status. If promtool is not on the PATH the shell exits with 127 and the test fails.
    FILE* check = ::popen("promtool check metrics", "w");
    ASSERT_NE(check, nullptr);
    std::fwrite(body.data(), 1, body.size(), check);
    // promtool prints each name it would lint; exit 0 is a clean bill.
    EXPECT_EQ(::pclose(check), 0);
}

std::vector<poller::BusStatus> noPlant() {
    return {};
}

TEST(HttpServerStart, SaysInWordsWhyItCannotListen) {
    HttpServer first(ListenAddress{"127.0.0.1", 0}, noPlant);
    ASSERT_FALSE(first.start());
    const std::string port = std::to_string(first.port());
    // The first server is still listening, so its port is certain to be taken.
    HttpServer second(ListenAddress{"127.0.0.1", first.port()}, noPlant);
    const auto inUse = second.start();
    ASSERT_TRUE(inUse);
    EXPECT_EQ(*inUse, "cannot listen on 127.0.0.1:" + port + ": Address already in use");

    // A host name is not looked up, 256 is beyond an IPv4 octet, g is no hex digit and the last
    // one lacks its closing bracket.
    for (const char* host : {"plant-host", "", "127.0.0.256", "::g", "[::1"}) {
        HttpServer bad(ListenAddress{host, 0}, noPlant);
        const auto error = bad.start();
        ASSERT_TRUE(error) << host;
        EXPECT_NE(error->find("is not an IPv4 or IPv6 address"), std::string::npos) << *error;
    }
}

TEST(HttpServerStart, ServesOnIpv6Loopback) {
    HttpServer server(ListenAddress{"::1", 0}, noPlant);
    const auto error = server.start();
    // Only the lack of an IPv6 loopback skips the test; any other error fails it below.
    if (error && error->find("Cannot assign requested address") != std::string::npos) {
        GTEST_SKIP() << "no IPv6 loopback here: " << *error;
    }
    ASSERT_FALSE(error) << *error;
    Client c(server.port(), AF_INET6);
    ASSERT_TRUE(c.connected());
    c.send("GET /api/status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.readAll().substr(0, 15), "HTTP/1.1 200 OK");

    // Brackets around an IPv6 address are accepted when both are there.
    HttpServer bracketed(ListenAddress{"[::1]", 0}, noPlant);
    EXPECT_FALSE(bracketed.start());
}

// A control room may have no internet: the page must stand alone.
TEST(StatusPage, NeedsNothingFromElsewhere) {
    const std::string page(statusPage());
    // "//" also catches addresses without a scheme. It rules out line comments in the page's
    // script as well.
    for (const char* outside : {"http:", "https:", "//", "src=", "href=", "url(", "@import"}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
    // The path is relative, so the browser resolves it against the page's own address. These
    // strings are matched letter for letter, so a change of spelling in the page must be made here
    // too.
    EXPECT_NE(page.find("fetch(\"api/status\""), std::string::npos);
    EXPECT_NE(page.find("setTimeout(refresh, 1000)"), std::string::npos);
}

} // namespace
} // namespace tq80::daemon::http
