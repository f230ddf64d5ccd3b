// Click "读取CH1" and time until CH1 shows the value, against the designed
// timeline: the request and reply on the wire (10 bits a character) with the
// simulator's turnaround, then at most one 50 ms polling tick to drain the
// reply, the 100 ms end of burst and the 300 ms reply timer.
//
// The burst ends on the first polling tick that finds more than 100 ms since
// the tick that drained the reply; with ticks exactly 50 ms apart that is the
// third tick, 150 ms on. The exact timeline is therefore drain + 150 + 300, and
// the figure is printed against both.
// Then idle CPU with the port open, and resident memory.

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

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int clicks = argc > 1 ? std::atoi(argv[1]) : 20;

    testkit::SimProcess sim(TQ80SIM_PATH, {"--temp", "1=25.3"});
    if (!sim.ready()) {
        std::fprintf(stderr, "tq80sim did not start\n");
        return 1;
    }
    setenv("TQ80_PORTS", sim.link().c_str(), 1);
    testkit::RealPlatform real("tq80-bench");
    Platform& platform = real.platform;
    real.settings.setValue("tq80-bench", "Config", "Baudrate", "5");
    frmMain window(platform);
    window.Show();
    window.findChild<QAbstractButton*>("cmdOpenPort")->click();
    if (!window.comm()->PortOpen()) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }
    window.setText("Slaveaddr", "1");
    auto* read = window.findChild<QAbstractButton*>("Command8");

    const double wire = (8 + 7) * 10.0 * 1000.0 / 9600 + sim::kTurnaroundMs;
    const double designed = wire + 50 + 100 + 300;
    const double exactMean = wire + 25 + 150 + 300; // the drain tick lands uniformly in 50 ms
    std::vector<double> times;
    for (int i = 0; i < clicks; ++i) {
        QElapsedTimer t;
        t.start();
        read->click();
        while (window.text("CH1") != "25.3" && t.elapsed() < 3000) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        // A pause of random length, so that clicks fall at every phase of
        // the polling timer.
        runFor(100 + static_cast<int>(QRandomGenerator::global()->bounded(50)));
    }
    double sum = 0;
    for (double t : times) {
        sum += t;
    }
    const double mean = sum / static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("click to field at 9600 bit/s over %d clicks: median %.1f ms, mean %.1f (min %.1f, "
                "max %.1f)\n",
                clicks, median, mean, times.front(), times.back());
    std::printf(
        "  against wire + 50 + 100 + 300 = %.1f ms: ratio %.3f (median), target <= 1.05: %s\n",
        designed, median / designed, median / designed <= 1.05 ? "met" : "MISSED");
    std::printf("  against the exact mean wire + 25 + 150 + 300 = %.1f ms: ratio %.3f (mean)\n",
                exactMean, mean / exactMean);

    const double cpu0 = cpuSeconds();
    QElapsedTimer idle;
    idle.start();
    runFor(5000);
    const double share = (cpuSeconds() - cpu0) / (static_cast<double>(idle.elapsed()) / 1000.0);
    std::printf("idle with the port open: %.2f%% of one core; resident memory %ld KiB\n",
                share * 100.0, residentKiB());
    window.close();
    return 0;
}
