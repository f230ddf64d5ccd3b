#pragma once

// The service's read-only HTTP side: the status page at /, Prometheus's
// /metrics and /api/status, for GET and HEAD.
//
// One thread serves every client with poll(): no client can hold up another
// or the poll, each connection's bytes are bounded (a head of a few KiB, no
// body), and each has a deadline for its request and one for its answer.
// Every answer closes its connection. The plant is read through a callback
// that returns a copy, so the plant's lock is never held while a page is
// written.

#include "poller/PlantState.h"
#include "tq80d/Config.h"
#include "tq80d/http/MetricsText.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tq80::daemon::http {

class HttpServer {
public:
    using Snapshot = std::function<std::vector<poller::BusStatus>()>;
    // Seconds since the Unix epoch; the system's clock unless a test sets one.
    using Clock = std::function<double()>;

    struct Limits {
        // The request line and headers together.
        std::size_t maxHeadBytes = 8192;
        // From the connection to the end of its request's head.
        int requestTimeoutMs = 5000;
        // For the whole answer to be taken by the client.
        int writeTimeoutMs = 10000;
        // After an answer, how long what the client still sends is read and
        // dropped, so that closing does not reset the connection under the
        // answer before the client has read it.
        int lingerMs = 1000;
        // Clients served at once; more wait in the kernel's queue.
        std::size_t maxConnections = 64;
    };

    HttpServer(ListenAddress address, Snapshot snapshot, Limits limits, Clock clock = {});
    HttpServer(ListenAddress address, Snapshot snapshot)
        : HttpServer(std::move(address), std::move(snapshot), Limits{}) {}
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts serving. Empty when it serves; otherwise what went
    // wrong, in words, for the log: "cannot listen on 127.0.0.1:9580:
    // Address already in use". Starting a started server does nothing.
    std::optional<std::string> start();
    // Closes the listening socket and every connection, and returns once the
    // thread has ended.
    void stop();

    // The broker client's figures for /metrics, asked at each scrape; none
    // while nothing is published. Set before start().
    using Mqtt = std::function<std::optional<MqttFigures>()>;
    void setMqtt(Mqtt mqtt) { mqtt_ = std::move(mqtt); }

    // The port it listens on, once started: the kernel's choice for port 0.
    std::uint16_t port() const { return boundPort_; }

private:
    void run();

    ListenAddress address_;
    Snapshot snapshot_;
    Limits limits_;
    Clock clock_;
    Mqtt mqtt_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t boundPort_ = 0;
    std::thread thread_;
};

} // namespace tq80::daemon::http
