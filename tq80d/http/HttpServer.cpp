/*
 * Serves the status page, the metrics and the status JSON from one background thread that polls
 * non-blocking sockets. start() binds, listens and creates an eventfd before it launches run();
 * stop() writes to that eventfd, joins the thread and only then closes the two descriptors it was
 * using. In run() a connection goes from Reading to Writing to Lingering, with a new deadline at
 * each step, and answer() builds the whole response between the first two. The snapshot, MQTT and
 * clock callbacks run on that thread, so a slow one delays every client.
 */
#include "tq80d/http/HttpServer.h"

#include "cli/ValueParsers.h"

#include "tq80d/http/HttpRequest.h"
#include "tq80d/http/MetricsText.h"
#include "tq80d/http/StatusJson.h"
#include "tq80d/http/StatusPage.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <list>

namespace tq80::daemon::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    bool allowHeader = false;
};

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 505:
        return "HTTP Version Not Supported";
    }
    return "Error";
}

Response errorResponse(int status) {
    Response r;
    r.status = status;
    r.body = std::to_string(status) + " " + reasonPhrase(status) + "\n";
    r.allowHeader = status == 405;
    return r;
}

// Content-Length is the size of the full body even when withBody is false, so HEAD gets the same
// headers as GET.
std::string serialized(const Response& r, bool withBody) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) +
                      "\r\nContent-Type: " + r.contentType +
                      "\r\nContent-Length: " + std::to_string(r.body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (r.allowHeader) {
        out += "Allow: GET, HEAD\r\n";
    }
    out += "\r\n";
    if (withBody) {
        out += r.body;
    }
    return out;
}

double systemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a request is answered with, as the bytes to send.
std::string answer(const ParsedRequest& request, const HttpServer::Snapshot& snapshot,
                   const HttpServer::Mqtt& mqtt, const HttpServer::Clock& clock) {
    // A refused request has an empty head, so its method is unknown and the error is sent with its
    // body.
    if (request.status != 0) {
        return serialized(errorResponse(request.status), true);
    }
    const RequestHead& head = request.head;
    const bool page = head.path == "/";
    const bool metrics = head.path == "/metrics";
    const bool status = head.path == "/api/status";
    // The path is judged before the method: POST to an unknown path gets 404, POST to / gets 405.
    if (!page && !metrics && !status) {
        return serialized(errorResponse(404), head.method != "HEAD");
    }
    const bool isHead = head.method == "HEAD";
    if (head.method != "GET" && !isHead) {
        return serialized(errorResponse(405), true);
    }
    Response r;
    // An exception from a callback or from building the body ends here as a 500; left to escape,
    // it would end the thread and with it the process. Assigning r anew also drops the content
    // type already set.
    try {
        if (page) {
            r.contentType = "text/html; charset=utf-8";
            r.body = std::string(statusPage());
        } else if (metrics) {
            r.contentType = kMetricsContentType;
            // Calling an empty std::function throws, so an unset mqtt is turned into "no figures"
            // first.
            r.body = metricsText(snapshot(), mqtt ? mqtt() : std::nullopt);
        } else {
            r.contentType = "application/json";
            // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would
            // throw and cost the client the whole answer.
            r.body = statusJson(snapshot(), clock())
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    } catch (const std::exception&) {
        r = errorResponse(500);
    }
    return serialized(r, !isHead);
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// One client's state. An fd of -1 marks a finished connection for removal. There is no destructor
// to close the descriptor, so closeFd has to be called before an entry is dropped.
struct Connection {
    enum class Phase { Reading, Writing, Lingering };
    int fd = -1;
    Phase phase = Phase::Reading;
    std::string received;
    std::string toSend;
    std::size_t sent = 0;
    SteadyClock::time_point deadline;
};

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

// An empty clock is replaced by systemNow, so answer() can call clock_ without a check.
HttpServer::HttpServer(ListenAddress address, Snapshot snapshot, Limits limits, Clock clock)
    : address_(std::move(address))
    , snapshot_(std::move(snapshot))
    , limits_(limits)
    , clock_(clock ? std::move(clock) : Clock(systemNow)) {}

// Destroying a std::thread that is still joinable terminates the process, so the thread is joined
// first.
HttpServer::~HttpServer() {
    stop();
}

std::optional<std::string> HttpServer::start() {
    // A joinable thread is the only mark of a started server; stop() clears it by joining.
    if (thread_.joinable()) {
        return std::nullopt;
    }
    std::string host = address_.host;
    // "[::1]" becomes "::1", the form getaddrinfo reads. The error text for a bad address still
    // shows the host as configured.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string shown = cli::hostPortText(host, address_.port);
    const std::string prefix = "cannot listen on " + shown + ": ";

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only, so no name lookup can block the start; a name such as "localhost" is reported
    // as not being an address.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address_.port);
    if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 ||
        !found) {
        return prefix + "'" + address_.host + "' is not an IPv4 or IPv6 address";
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // errno is saved before the cleanup calls, which may overwrite it.
        const int error = errno;
        ::freeaddrinfo(found);
        return prefix + errnoText(error);
    }
    // A restarted service binds again at once, while its old connections
    // wait out TIME_WAIT; a port that another listener holds stays refused.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
        const int error = errno;
        ::freeaddrinfo(found);
        ::close(fd);
        return prefix + errnoText(error);
    }
    ::freeaddrinfo(found);

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort_ = bound.ss_family == AF_INET6
                     ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                     : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    // listenFd_ is assigned only once this has succeeded; on failure the socket is closed here and
    // the object holds no descriptor.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        const int error = errno;
        ::close(fd);
        return prefix + errnoText(error);
    }
    // Both descriptors are in place before the thread starts, because run() reads them without a
    // lock.
    listenFd_ = fd;
    thread_ = std::thread([this] { run(); });
    return std::nullopt;
}

void HttpServer::stop() {
    if (!thread_.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    // A write cut short by a signal is repeated: if the wake-up were lost, join() could wait
    // forever.
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // Joined before closing, so the thread never polls or accepts on a closed descriptor whose
    // number may have been reused.
    thread_.join();
    closeFd(listenFd_);
    closeFd(wakeFd_);
}

void HttpServer::run() {
    // A list, because polled keeps pointers to its elements, and these stay valid while others are
    // added or erased.
    std::list<Connection> connections;
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    // Out of descriptors, the listening socket stays readable: without a
    // pause the loop would spin on it.
    SteadyClock::time_point acceptPausedUntil;

    for (;;) {
        const auto now = SteadyClock::now();
        // Deadlines first: a client that is too slow is dropped without an
        // answer, whatever it was doing.
        for (auto it = connections.begin(); it != connections.end();) {
            if (now >= it->deadline) {
                closeFd(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }

        fds.clear();
        polled.clear();
        // Slot 0 is the wake-up and slot 1 the listening socket; connections follow from slot 2 in
        // the order of polled, which is why events are read from fds[i + 2].
        fds.push_back({wakeFd_, POLLIN, 0});
        const bool accepting =
            connections.size() < limits_.maxConnections && now >= acceptPausedUntil;
        // poll() skips a negative descriptor, so slot 1 stays in place while nothing is accepted.
        fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
        auto wait = SteadyClock::duration::max();
        for (Connection& c : connections) {
            fds.push_back(
                {c.fd, static_cast<short>(c.phase == Connection::Phase::Writing ? POLLOUT : POLLIN),
                 0});
            polled.push_back(&c);
            wait = std::min(wait, c.deadline - now);
        }
        int timeout = -1;
        if (now < acceptPausedUntil) {
            wait = std::min(wait, acceptPausedUntil - now);
        }
        // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and a busy loop
        // until the deadline. With no connection and no pause, the timeout stays -1 and poll()
        // waits for an event.
        if (wait != SteadyClock::duration::max()) {
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, wait.zero())).count());
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents) {
            break;
        }

        for (std::size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *polled[i];
            const short events = fds[i + 2].revents;
            // Errors and hang-ups count as events as well; the recv or send below then finds out
            // what happened.
            if (!events) {
                continue;
            }
            if (c.phase == Connection::Phase::Reading) {
                char buf[4096];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                if (n <= 0) {
                    closeFd(c.fd);
                    continue;
                }
                c.received.append(buf, static_cast<std::size_t>(n));
                const auto length = headLength(c.received);
                std::optional<ParsedRequest> request;
                // A complete head is judged by its own length, so bytes that came after it do not
                // count against the limit. An incomplete one is refused with 431 once more than
                // maxHeadBytes is held. One read adds at most 4096 bytes, so with the default
                // limit the buffer stays within 12288.
                if (length && *length <= limits_.maxHeadBytes) {
                    request = parseRequestHead(std::string_view(c.received).substr(0, *length));
                } else if (c.received.size() > limits_.maxHeadBytes) {
                    request = ParsedRequest{431, {}};
                }
                if (request) {
                    c.toSend = answer(*request, snapshot_, mqtt_, clock_);
                    c.received.clear();
                    c.received.shrink_to_fit();
                    c.phase = Connection::Phase::Writing;
                    // Taken afresh after answer(), so the time spent building the response is not
                    // charged to the client.
                    c.deadline = SteadyClock::now() + ms(limits_.writeTimeoutMs);
                }
            } else if (c.phase == Connection::Phase::Writing) {
                // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE. A send
                // may take only part: of 10000 bytes with 4000 taken, sent is 4000 and the next
                // pass offers the other 6000.
                const ssize_t n =
                    ::send(c.fd, c.toSend.data() + c.sent, c.toSend.size() - c.sent, MSG_NOSIGNAL);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                if (n < 0) {
                    closeFd(c.fd);
                    continue;
                }
                c.sent += static_cast<std::size_t>(n);
                if (c.sent == c.toSend.size()) {
                    c.toSend.clear();
                    c.toSend.shrink_to_fit();
                    ::shutdown(c.fd, SHUT_WR);
                    // The write side is shut, which tells the client the answer is complete, while
                    // the read side stays open to drain what it still sends.
                    c.phase = Connection::Phase::Lingering;
                    c.deadline = SteadyClock::now() + ms(limits_.lingerMs);
                }
            } else {
                char buf[4096];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                // Data read here is discarded and does not extend the deadline, so a client that
                // keeps sending is still cut off after lingerMs.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    closeFd(c.fd);
                }
            }
        }
        // Closed entries are removed only now, since polled held pointers to them during the loop
        // above.
        connections.remove_if([](const Connection& c) { return c.fd < 0; });

        if (accepting && fds[1].revents) {
            // Several may be waiting; take them all before polling again.
            while (connections.size() < limits_.maxConnections) {
                const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    // Lack of descriptors or memory pauses accepting for 100 ms. Any other
                    // failure, such as EAGAIN once the queue is empty, just ends this batch.
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        acceptPausedUntil = SteadyClock::now() + ms(100);
                    }
                    break;
                }
                Connection c;
                c.fd = fd;
                c.deadline = SteadyClock::now() + ms(limits_.requestTimeoutMs);
                connections.push_back(std::move(c));
            }
        }
    }
    // On the way out, open connections are closed at once, even halfway through an answer.
    for (Connection& c : connections) {
        closeFd(c.fd);
    }
}

} // namespace tq80::daemon::http
