// Click "读取CH1" and time until CH1 shows the value, against the designed
// timeline: the request and reply on the wire (10 bits a character) with the
// simulator's turnaround, then at most one 50 ms polling tick to drain the
// reply, the 100 ms end of burst and the 300 ms reply timer.
//
// The burst ends on the first polling tick that finds more than 100 ms since
// the tick that drained the reply; with ticks exactly 50 ms apart that is the
// third tick, 150 ms on. The exact timeline is therefore drain + 150 + 300, and
// the figure is printed against both.
// Each repetition of ClickToField is one click (default 20,
// --benchmark_repetitions); its median is held to the target. Then idle CPU
// with the port open, and resident memory, as counters of IdleWithPortOpen.

#include "bench/TargetReporter.h"
#include "sim/LineSettings.h"
#include "testkit/RealPlatform.h"
#include "testkit/SimProcess.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

using namespace tq80;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long residentKiB() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

// Runs the event loop, sleeping between events, for ms.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

frmMain* window = nullptr;

const double kWire = (8 + 7) * 10.0 * 1000.0 / 9600 + sim::kTurnaroundMs;

void ClickToField(benchmark::State& state) {
    auto* read = window->findChild<QAbstractButton*>("Command8");
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        read->click();
        while (window->text("CH1") != "25.3" && t.elapsed() < 3000) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        if (window->text("CH1") != "25.3") {
            state.SkipWithError("CH1 did not show 25.3 within 3 s");
            break;
        }
        // A pause of random length, so that clicks fall at every phase of
        // the polling timer.
        state.PauseTiming();
        runFor(100 + static_cast<int>(QRandomGenerator::global()->bounded(50)));
        state.ResumeTiming();
    }
    const double designed = kWire + 50 + 100 + 300;
    state.counters["designed_ms"] = designed;
    // The drain tick lands uniformly in its 50 ms.
    state.counters["exact_mean_ms"] = kWire + 25 + 150 + 300;
    state.counters["limit_ms"] = 1.05 * designed;
}

void IdleWithPortOpen(benchmark::State& state) {
    double share = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        QElapsedTimer idle;
        idle.start();
        runFor(5000);
        share = (cpuSeconds() - cpu0) / (static_cast<double>(idle.elapsed()) / 1000.0);
    }
    state.counters["cpu_pct"] = share * 100.0;
    state.counters["rss"] =
        benchmark::Counter(1024.0 * static_cast<double>(residentKiB()),
                           benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

BENCHMARK(ClickToField)->Apply(bench::timedByHand);
BENCHMARK(IdleWithPortOpen)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    testkit::SimProcess sim(TQ80SIM_PATH, {"--temp", "1=25.3"});
    if (!sim.ready()) {
        std::fprintf(stderr, "tq80sim did not start\n");
        return 1;
    }
    setenv("TQ80_PORTS", sim.link().c_str(), 1);
    testkit::RealPlatform real("tq80-bench");
    Platform& platform = real.platform;
    real.settings.setValue("tq80-bench", "Config", "Baudrate", "5");
    frmMain shown(platform);
    shown.Show();
    shown.findChild<QAbstractButton*>("cmdOpenPort")->click();
    if (!shown.comm()->PortOpen()) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }
    shown.setText("Slaveaddr", "1");
    window = &shown;

    bench::TargetReporter reporter("median", "designed_ms");
    const int status = bench::runBenchmarks(argc, argv, 20, reporter);
    const double mean = reporter.figure("ClickToField/iterations:1/manual_time", "mean");
    if (mean > 0) {
        std::printf("ClickToField: mean %.1f ms, %.3f times the exact mean %.1f ms\n", mean,
                    mean / (kWire + 25 + 150 + 300), kWire + 25 + 150 + 300);
    }
    shown.close();
    window = nullptr;
    return status;
}
