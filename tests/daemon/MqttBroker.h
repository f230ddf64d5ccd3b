/*
 * Runs a real broker as a child process and listens to it over libmosquitto, so tests see what
 * actually travels over MQTT. A Broker chooses ports, writes the config and waits until the port
 * accepts connections; a Subscriber is then pointed at that port. The subscriber's callbacks run
 * on the library's network thread and store each message under a mutex, while the test thread
 * sleeps on a condition variable until its predicate holds. Stopping and starting the broker
 * reuses the same ports and config file.
 */
#pragma once

// Debian's mosquitto, started by a test on a free loopback port with its own
// config in a temporary folder, and a subscriber that keeps what it heard.

#include "testkit/Process.h"
#include "testkit/TempDir.h"
#include "tests/daemon/LoopbackPort.h"

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq80::daemon::mqtt::testing {

using daemon::testing::freeLoopbackPort;

// Success shows only that something listens on the port, since no MQTT is exchanged. The probing
// connection is closed at once.
inline bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

class Broker {
public:
    // extra: lines of mosquitto.conf for a second listener (TLS) and the
    // like; a "%PORT2%" in them is a second free port.
    explicit Broker(const std::string& extra = "") {
        // A free port is only free at the moment it was looked up, and another process can take it
        // before mosquitto binds it. Each attempt therefore picks new ports and rewrites the
        // config.
        for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
            port_ = freeLoopbackPort();
            port2_ = freeLoopbackPort();
            std::string more = extra;
            // Replaces every occurrence. The search can restart from the beginning because the
            // digits put in never contain the seven-character token.
            for (auto at = more.find("%PORT2%"); at != std::string::npos;
                 at = more.find("%PORT2%")) {
                more.replace(at, 7, std::to_string(port2_));
            }
            // The stream is a temporary that closes at the end of this statement, so the file is
            // complete before start() reads it. With per-listener settings, allow_anonymous holds
            // just for the listener above it, and a listener in more has to bring its own. When
            // started as root, mosquitto would switch to another user unless the config names
            // root.
            std::ofstream(dir_.file("mosquitto.conf"))
                << "per_listener_settings true\n"
                << (getuid() == 0 ? "user root\n" : "") << "persistence false\n"
                << "log_dest stderr\n"
                << "listener " << port_ << " 127.0.0.1\n"
                << "allow_anonymous true\n"
                << more;
            start();
        }
        if (!running()) {
            throw std::runtime_error("mosquitto did not start");
        }
    }

    int port() const { return port_; }
    int port2() const { return port2_; }
    const testkit::TempDir& dir() const { return dir_; }

    // Returns once the port accepts, the process has ended or five seconds have passed, so the
    // caller has to ask running() for the outcome. After stop() it brings the broker back on the
    // same port.
    void start() {
        process_.emplace("mosquitto", std::vector<std::string>{"-c", dir_.file("mosquitto.conf")},
                         testkit::EnvironmentChanges{}, testkit::ErrorOutput::Discard);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until && !accepts(port_)) {
            // A broker that exits early, for example because its port was taken, ends the wait at
            // once. The reset makes running() false, which sends the constructor to its next
            // attempt.
            if (process_->waitExit(0)) {
                process_.reset();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void stop() {
        if (process_) {
            process_->stop();
            process_.reset();
        }
    }
    // Both halves are needed: a process may exist before its port is open, and an open port may
    // belong to someone else when no process is held.
    bool running() const { return process_.has_value() && accepts(port_); }

private:
    // Declared before process_ and so destroyed after it: the config folder outlives the Process
    // object that uses it.
    testkit::TempDir dir_;
    int port_ = 0;
    int port2_ = 0;
    std::optional<testkit::Process> process_;
};

struct Message {
    std::string topic;
    std::string payload;
    // The flag as delivered: a broker sets it on a stored message sent to a new subscription,
    // while a message that arrives live normally has it false even when published with retain.
    bool retained = false;
};

// Subscribed to everything on the broker's plain listener; keeps every
// message and the last payload of each topic.
class Subscriber {
public:
    // Blocks until the broker has acknowledged the subscription, or for five seconds at most, so
    // that messages a test publishes afterwards are not missed.
    explicit Subscriber(int port, const std::string& filter = "#")
        : filter_(filter) {
        mosquitto_lib_init();
        // Without an id the library makes one up, which it allows only together with a clean
        // session. The last argument comes back as self in each callback.
        client_ = mosquitto_new(nullptr, true, this);
        // Subscribing here rather than once after connecting also covers a reconnect, since a
        // clean session forgets its subscriptions when the broker restarts.
        mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0) {
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
            }
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = true;
            s->changed_.notify_all();
        });
        mosquitto_message_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard lock(s->mutex_);
                // The library owns m only for the length of the callback, so everything is copied.
                // The payload carries a length and no terminator.
                Message message{m->topic,
                                std::string(static_cast<const char*>(m->payload),
                                            static_cast<std::size_t>(m->payloadlen)),
                                m->retain};
                // Has to come before the move below, which may leave message's strings empty.
                s->last_[message.topic] = message.payload;
                s->all_.push_back(std::move(message));
                s->changed_.notify_all();
            });
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        // From here on the callbacks may run on another thread, which is why they are all set
        // before this call.
        mosquitto_loop_start(client_);
        waitUntil([&] { return subscribed_; }, std::chrono::seconds(5));
    }
    ~Subscriber() {
        mosquitto_disconnect(client_);
        // Not forced: the loop ends at the disconnect, and a thread cancelled
        // while it reads a message leaks that message.
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }

    // Hands the message over with QoS 1 and does not wait for delivery. It also comes back to this
    // subscriber when the filter matches its topic.
    void publish(const std::string& topic, const std::string& payload, bool retain = false) {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain);
    }

    // Waits (real time, on the broker) until f holds for what was heard;
    // f runs under the lock, on last() and all().
    bool waitUntil(const std::function<bool()>& f, std::chrono::milliseconds within) {
        // The predicate is tested before the first sleep, so a message that is already here
        // counts. It must not call lastCopy() or allCopy(), which would lock the same
        // non-recursive mutex again.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, f);
    }
    bool waitFor(const std::string& topic, const std::string& payload,
                 std::chrono::milliseconds within = std::chrono::seconds(10)) {
        // Looks at the newest payload only: a value that is overwritten before the predicate runs
        // is not seen. Use all() for a passing value.
        return waitUntil(
            [&] {
                const auto it = last_.find(topic);
                return it != last_.end() && it->second == payload;
            },
            within);
    }
    // Only inside waitUntil's f, or after it.
    const std::map<std::string, std::string>& last() const { return last_; }
    const std::vector<Message>& all() const { return all_; }
    // Takes the lock and copies, for use outside waitUntil while messages may still be arriving.
    std::map<std::string, std::string> lastCopy() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    std::vector<Message> allCopy() {
        std::lock_guard lock(mutex_);
        return all_;
    }

private:
    std::string filter_;
    mosquitto* client_ = nullptr;
    // Guards subscribed_, last_ and all_, which the network thread writes and the test thread
    // reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::map<std::string, std::string> last_;
    std::vector<Message> all_;
};

} // namespace tq80::daemon::mqtt::testing
