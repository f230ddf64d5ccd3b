#pragma once

// The service as a whole: the config, one thread per bus polling it, the
// HTTP exporter reading the plant's state and the broker client publishing
// it. The main thread only waits for
// signals: SIGHUP reloads the config, SIGTERM and SIGINT end the service.

#include "poller/PlantState.h"
#include "tq80d/Config.h"
#include "tq80d/Log.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tq80::daemon {

class HttpExporter;
namespace mqtt {
class MqttPublisher;
}

class Daemon {
public:
    // The system's serial ports as tq80ctl numbers them, for a bus given by
    // port number; asked from the buses' threads.
    using SystemPorts = std::function<std::vector<std::string>()>;

    Daemon(std::string configPath, const ConfigEnvironment& environment, Log& log,
           SystemPorts systemPorts);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Reads the config and starts; 2 for a config with problems or a broker
    // client that cannot start (its password or TLS files; each said in the
    // log), 1 when the HTTP address cannot be had, 0 when running.
    int start();
    // Reads the config again. A config with problems is refused, and the one
    // running stays; a bus whose settings did not change goes on polling
    // without a gap, the others are stopped and started anew. A changed mqtt
    // section starts the broker client anew; otherwise it only learns the
    // new stations.
    void reload();
    // The broker hears the bridge go offline first; then every bus ends
    // within its time-out.
    void stop();

    // Blocks the service's signals in every thread started from now on, so
    // that only waitForSignals sees them.
    static void blockSignals();
    // Until SIGTERM or SIGINT; reloads at SIGHUP.
    void waitForSignals();

    const poller::PlantState& state() const { return state_; }

private:
    struct Bus;

    void apply(const PlantConfig& config);
    // The exporter on the config's address; false (said in the log) when the
    // address cannot be had.
    bool serve(const PlantConfig& config);
    // The broker client for the config's mqtt section, started, or none;
    // false (said in the log) when it cannot start.
    bool publish(const PlantConfig& config);
    void stopPublishing();

    std::string configPath_;
    const ConfigEnvironment& environment_;
    Log& log_;
    SystemPorts systemPorts_;
    poller::PlantState state_;
    std::vector<std::unique_ptr<Bus>> buses_;
    std::unique_ptr<HttpExporter> http_;
    std::optional<ListenAddress> listening_;
    // Held only to swap the publisher or to ask it something that never
    // blocks: the buses' threads notify it through this lock.
    mutable std::mutex mqttMutex_;
    std::unique_ptr<mqtt::MqttPublisher> mqtt_;
    std::optional<mqtt::MqttConfig> publishing_;
};

} // namespace tq80::daemon
