// A full detection scan through the real window and serial layer: port 1 is
// a pseudo-terminal where nothing answers, ports 2 to 16 are missing. Wall
// time from the click to "检测完成!" against the designed sum of the waits:
// 300 ms before the first probe; on port 1 each of the eight rates 300 to
// 38400 with its reply wait (1200, 600, 300, 150, then 100 ms) and 10 ms to
// the next; 56000 fails at once; then 10 ms for each further port.
// Each repetition is one scan (default 3, --benchmark_repetitions); the
// slowest is held to the target.

#include "bench/TargetReporter.h"
#include "testkit/RealPlatform.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace tq80;

namespace {

frmMain* window = nullptr;

void Scan(benchmark::State& state) {
    auto* button = window->findChild<QAbstractButton*>("Command1");
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        emit button->clicked(false);
        while (window->detector() != nullptr && t.elapsed() < 20000) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        if (window->detector() != nullptr) {
            state.SkipWithError("the scan did not end within 20 s");
            break;
        }
    }
    const double waits = 1200 + 600 + 300 + 150 + 4 * 100;
    const double designed = 300 + waits + 8 * 10 + 15 * 10 + 10;
    state.counters["designed_ms"] = designed;
    state.counters["limit_ms"] = 1.05 * designed;
}

BENCHMARK(Scan)->Apply(bench::timedByHand);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    std::string ports = ptsname(master);
    for (int p = 2; p <= 16; ++p) {
        ports += ":/dev/tq80-bench-missing-" + std::to_string(p);
    }
    setenv("TQ80_PORTS", ports.c_str(), 1);

    testkit::RealPlatform real("tq80-bench");
    Platform& platform = real.platform;
    frmMain scanning(platform);
    scanning.Load();
    window = &scanning;

    bench::TargetReporter reporter("max", "designed_ms");
    const int status = bench::runBenchmarks(argc, argv, 3, reporter);
    window = nullptr;
    close(master);
    return status;
}
