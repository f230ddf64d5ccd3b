// Round trip of one request (read channel 1: 8 bytes out, 7 back) through
// QtSerialLibrary on a pseudo-terminal against tq80sim, against the physical
// wire time of request and reply at 10 bits a character plus the simulator's
// turnaround. Target: within 1.2 times that plus 2 ms.

#include "modbus/Codec.h"
#include "serial/Global.h"
#include "serial/qt/QtSerialLibrary.h"
#include "sim/LineSettings.h"
#include "testkit/SimProcess.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tq80;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int measure(int baud, int trips) {
    testkit::SimProcess sim(TQ80SIM_PATH, {"--baud", std::to_string(baud), "--temp", "1=25.3"});
    if (!sim.ready()) {
        std::fprintf(stderr, "tq80sim did not start\n");
        return 1;
    }
    setenv("TQ80_PORTS", sim.link().c_str(), 1);
    QtSerialLibrary lib;
    if (lib.sio_open(1) != 0 || lib.sio_ioctl(1, Global::BaudToCode(baud), 3) != 0) {
        std::fprintf(stderr, "cannot open the line: %s\n", lib.lastError(1).c_str());
        return 1;
    }
    const ByteArray request = *FrameRequest("01 03 00 28 00 01");
    const std::size_t replyLength = 7;
    const double charMs = 10.0 * 1000.0 / baud;
    const double wire =
        static_cast<double>(request.size() + replyLength) * charMs + sim::kTurnaroundMs;

    std::vector<double> times;
    std::uint8_t buf[64];
    for (int i = 0; i < trips; ++i) {
        const auto start = Clock::now();
        lib.sio_write(1, request.data(), static_cast<int>(request.size()));
        std::size_t got = 0;
        while (got < replyLength && ms(Clock::now() - start) < 1000) {
            const int n = lib.sio_read(1, buf, sizeof buf);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            }
        }
        times.push_back(ms(Clock::now() - start));
        if (got != replyLength) {
            std::fprintf(stderr, "trip %d: %zu of %zu bytes\n", i, got, replyLength);
            return 1;
        }
        // Frames are separated by more than 3.5 characters of silence.
        const auto quiet = Clock::now();
        while (ms(Clock::now() - quiet) < std::max(2.0, 4 * charMs)) {
        }
    }
    lib.sio_close(1);
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double limit = 1.2 * wire + 2.0;
    std::printf("%6d bit/s: wire %.2f ms, round trip median %.2f ms (min %.2f, max %.2f), "
                "ratio %.3f, target <= %.2f ms: %s\n",
                baud, wire, median, times.front(), times.back(), median / wire, limit,
                median <= limit ? "met" : "MISSED");
    return median <= limit ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int trips = argc > 1 ? std::atoi(argv[1]) : 50;
    int rc = 0;
    for (int baud : {9600, 115200}) {
        rc = std::max(rc, measure(baud, trips));
    }
    return rc;
}
