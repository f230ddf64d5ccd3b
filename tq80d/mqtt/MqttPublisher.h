#pragma once

// tq80d's broker client: it publishes the plant's latest state, its
// availability, its events and Home Assistant's discovery to one MQTT broker.
//
// It runs on a thread of its own and never holds up the poll: notify() and
// setLayout() only wake that thread, which copies the buses changed since its
// last look and publishes from them (PlantMessages says what). While the
// broker is away nothing is kept for later; each message that could not be
// sent counts as dropped, and after every connect
// the current state and availability of every station are published again,
// retained, with the discovery. Reconnecting waits 1 s, doubled after each
// failure up to 30 s.
//
// The log callback is called on the caller's thread from start() and on the
// publisher's thread afterwards; it must not call back into the publisher.

#include "poller/PlantState.h"
#include "tq80d/mqtt/MqttConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq80::daemon::mqtt {

enum class LogLevel { Info, Warning, Error };
using LogSink = std::function<void(LogLevel, const std::string&)>;
// The buses changed since the count `seen` (0: all of them), setting `seen`
// to the count now: PlantState::changedSince.
using SnapshotSource = std::function<std::vector<poller::BusStatus>(std::uint64_t& seen)>;

class MqttPublisher {
public:
    MqttPublisher(MqttConfig config, SnapshotSource source, LogSink log);
    ~MqttPublisher(); // stop()
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Reads the password file and checks the TLS files, then starts the
    // thread, which connects. nullopt when started; otherwise why not, in
    // words (nothing was started). A password file that its group or others
    // can read is warned about through the log, and used.
    std::optional<std::string> start();
    // Publishes the bridge's offline (retained), disconnects and joins the
    // thread. Idempotent.
    void stop();

    // New readings are in the snapshot: publish what they change. Never
    // blocks. Without it the publisher still looks once a second.
    void notify();

    // The stations to publish from now on, after a reload. A station of the
    // previous layout (or of the snapshots so far) that is not in it has its
    // discovery, state and availability cleared with empty retained
    // payloads. Never blocks.
    void setLayout(const std::vector<poller::PlantState::Layout>& layout);

    // For tq80_mqtt_connected: the broker accepted the connection.
    bool connected() const;
    // For tq80_mqtt_messages_dropped_total: messages not handed to the
    // broker (it was away, refused them, or the connection went before it
    // confirmed them).
    std::uint64_t messagesDropped() const;
    // Messages the broker has confirmed (QoS 1 and 2) or that were sent (0).
    std::uint64_t messagesPublished() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tq80::daemon::mqtt
