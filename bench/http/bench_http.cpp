// A Prometheus scrape of a plant of 16 buses of 16 stations: the whole HTTP
// round trip over loopback, from connecting to the server's close, with the
// snapshot's copy, the families and their text. Target: the median under
// 20 ms. Each repetition is one scrape (default 50, --benchmark_repetitions);
// RenderOnly times the text alone, to tell the two apart.

#include "bench/TargetReporter.h"
#include "tq80d/http/HttpServer.h"
#include "tq80d/http/MetricsText.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

using namespace tq80;
using Clock = std::chrono::steady_clock;

namespace {

// Every value is computed from the bus, station and channel numbers, so each run starts from the
// same plant and its times can be compared.
std::vector<poller::BusStatus> plant() {
    std::vector<poller::BusStatus> buses;
    for (int b = 0; b < 16; ++b) {
        poller::BusStatus bus;
        bus.name = "bus-" + std::to_string(b + 1);
        bus.up = true;
        bus.roundSeconds = 0.48;
        // Spreads the durations evenly over 0 to 39 ms in 1 ms steps, 25 of each, since 1000 / 40
        // = 25.
        for (int i = 0; i < 1000; ++i) {
            bus.durations.add(0.001 * (i % 40));
        }
        for (int s = 1; s <= 16; ++s) {
            poller::StationStatus st;
            st.station = s;
            st.state = poller::StationState::Ok;
            for (int ch = 0; ch < 8; ++ch) {
                // Gives neighbouring channels different values: bus 0, station 1, channel 0 is 217
                // and channel 1 is 220. The range is 202 to 493, well inside an int16_t.
                st.tenths[ch] = static_cast<std::int16_t>(200 + 17 * s + 3 * ch - b);
            }
            st.moduleTenths = 312;
            st.lastReadingUnixSeconds = 1700000000.25 + s;
            st.requests = 123456;
            st.failures = {12, 3, 1, 0, 2};
            st.deviceChanges = 1;
            bus.stations.push_back(st);
        }
        buses.push_back(bus);
    }
    return buses;
}

// The plant as the service holds it: copied under a lock at each scrape.
struct Plant {
    std::mutex mutex;
    std::vector<poller::BusStatus> buses = plant();
    std::vector<poller::BusStatus> snapshot() {
        // The returned copy is made before the guard is released, so the caller then works on its
        // own vector without the lock.
        std::lock_guard lock(mutex);
        return buses;
    }
};

// Counts the bytes of the whole answer, status line and headers included. A failed connect gives
// 0, which the caller's size check catches.
std::size_t scrape(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t got = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[65536];
        ssize_t n;
        // Nothing parses a content length: the answer ends when recv gives 0 at the server's
        // close, or -1 on an error. A server that kept the connection open would block here.
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return got;
}

void Scrape256Stations(benchmark::State& state) {
    // Declared before the server, so that it is destroyed after it: the server's callback holds a
    // reference to p.
    Plant p;
    // Port 0 lets the system pick a free port, which server.port() gives once start() has
    // succeeded.
    daemon::http::HttpServer server(daemon::ListenAddress{"127.0.0.1", 0},
                                    [&p] { return p.snapshot(); });
    if (const auto error = server.start()) {
        state.SkipWithError(error->c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        bytes = scrape(server.port());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // A failed or cut-off scrape would be a very fast one and would improve the median, so a
        // short answer ends the run as an error instead.
        if (bytes < 100000) {
            state.SkipWithError("short answer");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["limit_ms"] = 20;
}

void RenderOnly(benchmark::State& state) {
    Plant p;
    for (auto _ : state) {
        const auto start = Clock::now();
        // DoNotOptimize keeps the compiler from dropping the unused text. The snapshot's copy lies
        // inside the timed span, as it does in a scrape.
        benchmark::DoNotOptimize(daemon::http::metricsText(p.snapshot()));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

BENCHMARK(Scrape256Stations)->Apply(bench::timedByHand);
BENCHMARK(RenderOnly)->Apply(bench::timedByHand);

} // namespace

int main(int argc, char** argv) {
    bench::TargetReporter reporter("median", "");
    return bench::runBenchmarks(argc, argv, 50, reporter);
}
