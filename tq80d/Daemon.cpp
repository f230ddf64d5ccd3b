/*
 * Runs the service's life: a config is loaded, the HTTP server, the bus threads and the MQTT
 * publisher are brought in line with it, and signals drive later reloads and the end. The bus
 * threads share one plant state, whose change hook notifies the publisher, while the HTTP server
 * takes snapshots of it. Starting and reloading take the same three steps in the same order, each
 * comparing the new config with what is running. A mutex guards the publisher's pointer because
 * other threads reach it, and blockSignals has to come before the threads start.
 */
#include "tq80d/Daemon.h"

#include "cli/ValueParsers.h"
#include "ctl/link/Waiter.h"
#include "poller/BusPoller.h"
#include "poller/SystemLines.h"
#include "tq80d/http/HttpServer.h"
#include "tq80d/mqtt/MqttPublisher.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tq80::daemon {

namespace {

double unixNowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::vector<poller::PlantState::Layout> layoutOf(const PlantConfig& config) {
    std::vector<poller::PlantState::Layout> layout;
    for (const poller::BusConfig& bus : config.buses) {
        layout.push_back({bus.name, bus.stations});
    }
    return layout;
}

// A gateway wins over a serial path, and the port number is what remains, as in "port 3 at 9600
// bit/s".
std::string lineText(const poller::BusConfig& bus) {
    if (bus.gateway) {
        return "gateway " + bus.gateway->address() +
               (bus.gateway->framing == adu::Framing::Rtu ? " (RTU over TCP)" : " (Modbus TCP)");
    }
    if (!bus.serialPath.empty()) {
        return bus.serialPath + " at " + std::to_string(bus.line.baud) + " bit/s";
    }
    return "port " + std::to_string(bus.portNumber) + " at " + std::to_string(bus.line.baud) +
           " bit/s";
}

std::string addressText(const ListenAddress& a) {
    return cli::hostPortText(a.host, a.port);
}

} // namespace

// One bus's poll on its own thread, with everything it stands on: nothing of
// it is shared with another bus but the plant's state and the log.
struct Daemon::Bus {
    Bus(poller::BusConfig c, poller::PlantState& state, Log& log, const SystemPorts& ports)
        : config(std::move(c))
        , lines(ports) {
        // Lets a wait inside a poll end early once a stop is asked for. Relaxed order is enough,
        // as the flag carries no other data with it.
        waiter.interruption = [this] { return stopping.load(std::memory_order_relaxed); };
        // Takes the member config, since the parameter c has been moved from by now.
        poll =
            std::make_unique<poller::BusPoller>(config, state, lines, waiter, log, unixNowSeconds);
        // Started last: the thread uses poll, and through it the lines and the waiter, from its
        // first moment.
        thread = std::thread([this] { poll->run(stopping); });
    }
    void askToStop() { stopping = true; }
    void join() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // A std::thread destroyed while joinable ends the process, so the join is needed here;
    // destroying a Bus therefore blocks until its poll returns.
    ~Bus() {
        askToStop();
        join();
    }

    poller::BusConfig config;
    std::atomic<bool> stopping{false};
    ctl::SteadyWaiter waiter;
    poller::SystemLines lines;
    std::unique_ptr<poller::BusPoller> poll;
    std::thread thread;
};

class HttpExporter {
public:
    HttpExporter(const ListenAddress& address, const poller::PlantState& state,
                 http::HttpServer::Mqtt mqtt)
        : server_(address, [&state] { return state.snapshot(); }) {
        server_.setMqtt(std::move(mqtt));
    }
    // Empty when it serves, else why not.
    std::optional<std::string> start() { return server_.start(); }
    void stop() { server_.stop(); }

private:
    http::HttpServer server_;
};

Daemon::Daemon(std::string configPath, const ConfigEnvironment& environment, Log& log,
               SystemPorts systemPorts)
    : configPath_(std::move(configPath))
    , environment_(environment)
    , log_(log)
    , systemPorts_(std::move(systemPorts)) {
    // Runs on the bus threads. The lock keeps the publisher from being swapped out during notify,
    // and a null pointer means there is nobody to tell.
    state_.onChange([this] {
        std::lock_guard lock(mqttMutex_);
        if (mqtt_) {
            mqtt_->notify();
        }
    });
}

// The threads must end before the members go: mqttMutex_ is destroyed ahead of buses_, and the
// change hook still locks it.
Daemon::~Daemon() {
    stop();
}

int Daemon::start() {
    const ConfigResult result = loadConfig(configPath_, environment_);
    if (!result.config) {
        for (const ConfigProblem& p : result.problems) {
            log_.line(problemLine(configPath_, p));
        }
        return 2;
    }
    // Comes before the buses, so an address that cannot be had ends the start with no bus thread
    // running.
    if (!serve(*result.config)) {
        return 1;
    }
    apply(*result.config);
    if (!publish(*result.config)) {
        stop();
        return 2;
    }
    std::size_t stations = 0;
    for (const auto& bus : result.config->buses) {
        stations += bus.stations.size();
    }
    log_.line("tq80d " TQ80_VERSION " started: " + std::to_string(result.config->buses.size()) +
              " buses, " + std::to_string(stations) + " stations, config " + configPath_);
    return 0;
}

void Daemon::reload() {
    const ConfigResult result = loadConfig(configPath_, environment_);
    if (!result.config) {
        log_.line("reload refused: " + configPath_ + " has " +
                  std::to_string(result.problems.size()) +
                  (result.problems.size() == 1 ? " problem" : " problems") +
                  "; the running config stays");
        for (const ConfigProblem& p : result.problems) {
            log_.line(problemLine(configPath_, p));
        }
        return;
    }
    // The results are not looked at: a failed address or broker is in the log by then, and the
    // buses change over all the same.
    serve(*result.config);
    apply(*result.config);
    publish(*result.config);
    log_.line("reloaded " + configPath_);
}

void Daemon::apply(const PlantConfig& config) {
    // Buses that are gone or changed are all asked to stop at once, so that
    // the reload takes one time-out, not one a bus.
    std::vector<std::unique_ptr<Bus>> kept;
    std::vector<std::unique_ptr<Bus>> ending;
    for (auto& bus : buses_) {
        const auto same =
            std::find_if(config.buses.begin(), config.buses.end(),
                         [&](const poller::BusConfig& c) { return c.name == bus->config.name; });
        // The whole bus config is compared, so an interval going from 1s to 2s restarts the bus. A
        // renamed bus counts as one gone and one new.
        if (same != config.buses.end() && *same == bus->config) {
            kept.push_back(std::move(bus));
        } else {
            bus->askToStop();
            log_.line(
                bus->config.name + ": stopped, " +
                (same == config.buses.end() ? "no longer in the config" : "its settings changed"));
            ending.push_back(std::move(bus));
        }
    }
    // Joins the ended threads here, before the layout changes and before a new Bus may open the
    // same line.
    ending.clear();

    // A changed bus starts afresh: what it knew of its stations came from
    // another line or other settings.
    std::vector<poller::PlantState::Layout> layout;
    for (const auto& bus : kept) {
        layout.push_back({bus->config.name, bus->config.stations});
    }
    // Two layouts in a row: if hall-a goes from 9600 to 19200 baud, the first leaves it out and
    // the second brings it back under the same name with nothing carried over.
    state_.setLayout(layout);
    state_.setLayout(layoutOf(config));

    // Holds only moved-from null pointers by now, so no running bus is stopped here.
    buses_.clear();
    for (const poller::BusConfig& c : config.buses) {
        // Entries already taken from kept are null, hence the test of b before its name is read.
        // Walking the config puts buses_ in the config's order.
        const auto old = std::find_if(kept.begin(), kept.end(),
                                      [&](const auto& b) { return b && b->config.name == c.name; });
        if (old != kept.end()) {
            buses_.push_back(std::move(*old));
        } else {
            log_.line(c.name + ": polling " + std::to_string(c.stations.size()) +
                      (c.stations.size() == 1 ? " station" : " stations") + " on " + lineText(c));
            buses_.push_back(std::make_unique<Bus>(c, state_, log_, systemPorts_));
        }
    }
}

bool Daemon::serve(const PlantConfig& config) {
    // Two empty optionals are equal as well, so no section before and none now is also nothing to
    // do.
    if (config.prometheus == listening_) {
        return true;
    }
    if (!config.prometheus) {
        if (http_) {
            http_->stop();
            http_.reset();
            log_.line("no longer serving metrics");
        }
        listening_.reset();
        return true;
    }
    // The old address is let go first: the new one may be the same port on
    // another address.
    if (http_) {
        http_->stop();
    }
    auto next = std::make_unique<HttpExporter>(
        *config.prometheus, state_, [this]() -> std::optional<http::MqttFigures> {
            std::lock_guard lock(mqttMutex_);
            if (!mqtt_) {
                return std::nullopt;
            }
            return http::MqttFigures{mqtt_->connected(), mqtt_->messagesDropped()};
        });
    if (const auto failed = next->start()) {
        log_.line(*failed);
        // The new address failed, so the old server is started again on its own. listening_ keeps
        // the old address, and the next reload sees a difference and tries the new one again.
        if (http_ && !http_->start()) {
            log_.line("still serving on " + addressText(*listening_));
            return false;
        }
        http_.reset();
        listening_.reset();
        return false;
    }
    http_ = std::move(next);
    listening_ = config.prometheus;
    log_.line("serving metrics and the status page on http://" + addressText(*config.prometheus) +
              "/");
    return true;
}

bool Daemon::publish(const PlantConfig& config) {
    // Same section, or none both times: the session at the broker stays up and just the stations
    // are passed on.
    if (config.mqtt == publishing_) {
        std::lock_guard lock(mqttMutex_);
        if (mqtt_) {
            mqtt_->setLayout(layoutOf(config));
        }
        return true;
    }
    // One client id is one session at the broker: the old client says its
    // offline before the new one says online.
    stopPublishing();
    if (!config.mqtt) {
        return true;
    }
    auto next = std::make_unique<mqtt::MqttPublisher>(
        *config.mqtt, [this](std::uint64_t& seen) { return state_.changedSince(seen); },
        [this](mqtt::LogLevel, const std::string& text) { log_.line(text); });
    if (const auto failed = next->start()) {
        log_.line("cannot publish to MQTT: " + *failed);
        return false;
    }
    next->setLayout(layoutOf(config));
    log_.line("publishing to MQTT at " + mqtt::brokerUrl(config.mqtt->broker) + " as " +
              config.mqtt->clientId);
    // Set only after a successful start, so a section that failed still differs at the next reload
    // and is tried again.
    publishing_ = config.mqtt;
    std::lock_guard lock(mqttMutex_);
    mqtt_ = std::move(next);
    return true;
}

void Daemon::stopPublishing() {
    std::unique_ptr<mqtt::MqttPublisher> old;
    {
        std::lock_guard lock(mqttMutex_);
        // Leaves mqtt_ null, so bus threads that report a change from here on skip the notify.
        old = std::move(mqtt_);
    }
    // Outside the lock: stopping waits for the broker, the buses must not.
    if (old) {
        old->stop();
    }
    publishing_.reset();
}

void Daemon::stop() {
    stopPublishing();
    // Asking every bus before joining any lets their last waits overlap: three buses with 300ms
    // each take about 300ms, not 900ms.
    for (auto& bus : buses_) {
        bus->askToStop();
    }
    buses_.clear();
    // A second call finds no publisher, buses or server and does nothing, which the destructor
    // relies on after an earlier stop.
    if (http_) {
        http_->stop();
        http_.reset();
    }
}

namespace {

// Those that the main thread waits for; every other thread has them blocked.
sigset_t serviceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void Daemon::blockSignals() {
    const sigset_t set = serviceSignals();
    // A new thread inherits its creator's mask, and sigwait needs the signals blocked; otherwise
    // their default action would end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Daemon::waitForSignals() {
    const sigset_t set = serviceSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            continue;
        }
        if (signal == SIGHUP) {
            log_.line("SIGHUP: reading " + configPath_ + " again");
            // Runs on this same thread, so a signal arriving meanwhile stays pending until the
            // next sigwait; several SIGHUPs in that time merge into one.
            reload();
            continue;
        }
        log_.line(std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") + ": stopping");
        stop();
        log_.line("stopped");
        return;
    }
}

} // namespace tq80::daemon
