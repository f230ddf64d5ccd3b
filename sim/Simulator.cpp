/*
 * Builds what one run needs and serves until a stop signal. The device models share one DeviceBus,
 * and the bus, the fault injector, the log, the signal mask and gStop go to a GatewayServer when
 * --listen is given, otherwise to a PtyServer. Signals are set up before the log, terminal or
 * socket is opened, so a stop during that time stays pending until the server waits.
 */
#include "sim/Simulator.h"

#include "sim/DeviceBus.h"
#include "sim/DeviceModel.h"
#include "sim/FaultPlan.h"
#include "sim/FrameLog.h"
#include "sim/GatewayServer.h"
#include "sim/PtyAlias.h"
#include "sim/PtyLine.h"
#include "sim/PtyServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace tq80::sim {

namespace {

volatile std::sig_atomic_t gStop = 0;

extern "C" void onStopSignal(int) {
    gStop = 1;
}

// SIGINT, SIGTERM and SIGHUP only get through inside ppoll, so a stop request
// is never lost between a check of the flag and the wait; the mask to wait
// with.
sigset_t catchStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigset_t waitMask;
    // Blocks the signals before their handlers are installed, and also hands back the earlier
    // mask, from which the wait mask is made.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    // Whatever the parent blocked, the stop signals get through while we wait.
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Otherwise a write to a connection the client has closed would kill the process; ignored, it
    // fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    return waitMask;
}

} // namespace

ExitCode serve(const SimOptions& options) {
    // One device per station, each with its own state; distinct seeds give
    // them distinct identifiers.
    const std::uint32_t seed = options.seed.value_or(std::random_device{}());
    // Held by pointer so that each model keeps its address as the vector grows: the bus refers to
    // the models, and this vector owns them.
    std::vector<std::unique_ptr<DeviceModel>> models;
    DeviceBus bus;
    for (std::size_t i = 0; i < options.stations.size(); ++i) {
        // Seed 7 with three stations gives 7, 8 and 9.
        models.push_back(std::make_unique<DeviceModel>(seed + static_cast<std::uint32_t>(i)));
        options.configure(*models.back(), options.stations[i]);
        bus.attach(*models.back());
    }
    FaultInjector faults(options.faultRate, options.faults,
                         options.seed.value_or(std::random_device{}()));
    const sigset_t waitMask = catchStopSignals();

    FrameLog log;
    if (!options.logFile.empty() && !log.open(options.logFile)) {
        std::fprintf(stderr, "tq80sim: cannot open the log %s: %s\n", options.logFile.c_str(),
                     std::strerror(errno));
        return kExitServeFailed;
    }
    const auto summary = [&](ExitCode status) {
        if (options.faultRate > 0) {
            std::fprintf(stderr, "tq80sim: %llu replies, faults: %s\n",
                         static_cast<unsigned long long>(faults.replies()),
                         faults.summary().c_str());
        }
        return status;
    };
    if (!options.listen.empty()) {
        GatewayServer gateway(options, bus, faults, log, waitMask, gStop);
        if (!gateway.listen()) {
            return kExitServeFailed;
        }
        // Printed only once the gateway listens, and flushed because stdout to a pipe is buffered
        // and a waiting reader would not see the line.
        std::printf("%s\n", gateway.address().c_str());
        std::fflush(stdout);
        return summary(gateway.run());
    }

    auto pty = openPty(options.line);
    if (!pty) {
        return kExitServeFailed;
    }
    PtyAlias link;
    // The link is made before the path is printed, so whoever reads that line finds the link too.
    if (!options.link.empty() && !link.make(options.link, pty->path)) {
        return kExitServeFailed;
    }
    std::printf("%s\n", pty->path.c_str());
    std::fflush(stdout);

    PtyServer server(*pty, link, options.link, bus, log, options.noiseAtWrongRate, faults, waitMask,
                     gStop);
    return summary(server.run());
}

} // namespace tq80::sim
