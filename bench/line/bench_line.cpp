// Round trip of one request (read channel 1: 8 bytes out, 7 back) through
// QtSerialLibrary on a pseudo-terminal against tq80sim, against the physical
// wire time of request and reply at 10 bits a character plus the simulator's
// turnaround. Target: the median within 1.2 times that plus 2 ms.
//
// Each repetition is one round trip (default 50, --benchmark_repetitions),
// timed by hand from the write to the last byte of the reply; the silence
// between frames lies outside the time.

#include "bench/TargetReporter.h"
#include "modbus/Codec.h"
#include "serial/Global.h"
#include "serial/qt/QtSerialLibrary.h"
#include "sim/LineSettings.h"
#include "testkit/SimProcess.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace tq80;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One simulator and the line to it, kept across the repetitions.
struct Line {
    explicit Line(int baud)
        : sim(TQ80SIM_PATH, {"--baud", std::to_string(baud), "--temp", "1=25.3"}) {
        if (!sim.ready()) {
            error = "tq80sim did not start";
            return;
        }
        // The library takes its ports from TQ80_PORTS when it is made.
        setenv("TQ80_PORTS", sim.link().c_str(), 1);
        lib = std::make_unique<QtSerialLibrary>();
        if (lib->sio_open(1) != 0 || lib->sio_ioctl(1, Global::BaudToCode(baud), 3) != 0) {
            error = "cannot open the line: " + lib->lastError(1);
        }
    }
    ~Line() {
        if (lib) {
            lib->sio_close(1);
        }
    }

    testkit::SimProcess sim;
    std::unique_ptr<QtSerialLibrary> lib;
    std::string error;
};

std::map<int, std::unique_ptr<Line>> lines;

void RoundTrip(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    auto& line = lines[baud];
    if (!line) {
        line = std::make_unique<Line>(baud);
    }
    if (!line->error.empty()) {
        state.SkipWithError(line->error.c_str());
        return;
    }
    const ByteArray request = *FrameRequest("01 03 00 28 00 01");
    const std::size_t replyLength = 7;
    const double charMs = 10.0 * 1000.0 / baud;
    const double wire =
        static_cast<double>(request.size() + replyLength) * charMs + sim::kTurnaroundMs;

    std::uint8_t buf[64];
    for (auto _ : state) {
        const auto start = Clock::now();
        line->lib->sio_write(1, request.data(), static_cast<int>(request.size()));
        std::size_t got = 0;
        while (got < replyLength && ms(Clock::now() - start) < 1000) {
            const int n = line->lib->sio_read(1, buf, sizeof buf);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (got != replyLength) {
            const std::string what =
                std::to_string(got) + " of " + std::to_string(replyLength) + " bytes";
            state.SkipWithError(what.c_str());
            break;
        }
        // Frames are separated by more than 3.5 characters of silence; its
        // CPU time is not the round trip's.
        state.PauseTiming();
        const auto quiet = Clock::now();
        while (ms(Clock::now() - quiet) < std::max(2.0, 4 * charMs)) {
        }
        state.ResumeTiming();
    }
    state.counters["wire_ms"] = wire;
    state.counters["limit_ms"] = 1.2 * wire + 2.0;
}

BENCHMARK(RoundTrip)->ArgName("bps")->Arg(9600)->Arg(115200)->Apply(bench::timedByHand);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::TargetReporter reporter("median", "wire_ms");
    const int status = bench::runBenchmarks(argc, argv, 50, reporter);
    lines.clear();
    return status;
}
