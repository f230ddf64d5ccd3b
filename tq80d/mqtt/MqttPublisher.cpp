/*
 * Runs one thread that owns the mosquitto client and drives its network loop by hand. run()
 * connects, then waits on the broker's socket and an eventfd together; work() takes a snapshot of
 * the plant, lets PlantMessages choose what to send, and passes it to publish(). A failed or lost
 * session goes through closeSession() and backoffWait() back to a new connect. Other threads reach
 * in only through the atomics, the layout under its mutex and the eventfd, so the client itself
 * needs no lock.
 */
#include "tq80d/mqtt/MqttPublisher.h"

#include "tq80d/mqtt/MqttFiles.h"
#include "tq80d/mqtt/Payloads.h"
#include "tq80d/mqtt/PlantMessages.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tq80::daemon::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

// How long the connection may be silent before a ping. A broker gives a client up after one and a
// half times this, 45 s, and then sends out the last will.
constexpr int kKeepaliveSeconds = 30;
// A connect (TCP, TLS and the broker's CONNACK) that takes longer is given up.
constexpr int kConnectSeconds = 10;
// The waits run 1, 2, 4, 8, 16 and then 30 s, where they stay until a broker accepts a connect.
constexpr int kFirstBackoffSeconds = 1;
constexpr int kLastBackoffSeconds = 30;
// Messages handed to the library and not yet confirmed: beyond this the
// broker is not keeping up, and new ones are dropped rather than queued.
constexpr std::uint64_t kMaxUnconfirmed = 4096;
// The publisher looks at the snapshot this often even when not notified:
// the heartbeat and a forgotten notify() both rely on it.
constexpr int kLookMs = 1000;

// The library's set-up is for the whole process, so it runs once however many publishers are
// started and from whichever thread.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

struct MqttPublisher::Impl {
    Impl(MqttConfig c, SnapshotSource s, LogSink l)
        : config(std::move(c))
        , messages(config)
        , source(std::move(s))
        , log(std::move(l)) {}

    MqttConfig config;
    // Built from the member config, because the constructor's c has been moved from by then.
    // Members are built in the order they are declared, so config must stay above this one.
    PlantMessages messages;
    SnapshotSource source;
    LogSink log;
    std::string password;
    bool havePassword = false;

    std::thread thread;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> connectedFlag{false};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> published{0};

    std::mutex layoutMutex;
    // Holds only the latest layout: one that comes before the last was taken replaces it.
    std::optional<std::vector<poller::PlantState::Layout>> pendingLayout;

    // The publisher's thread alone from here on.
    mosquitto* client = nullptr;
    // True from the moment a connect is under way. connectedFlag follows only when the broker has
    // accepted the session.
    bool socketOpen = false;
    bool republishAll = false;
    bool rediscover = false;
    int backoffSeconds = kFirstBackoffSeconds;
    std::string lastLibraryError;
    // Counts up in publish() and down in onPublish(). What is left when a session ends is added to
    // dropped.
    std::uint64_t unconfirmed = 0;
    // The message id of the goodbye that farewell() waits for.
    std::optional<int> stopMid;
    bool stopMidDone = false;
    // The plant's count of changes at the last look.
    std::uint64_t seen = 0;
    std::string failureNoted;
    // Set inside the connect callback and acted on by run(), which makes no further library calls
    // on the session until it is closed.
    std::optional<std::string> refused;
    Clock::time_point connectStarted{};

    void say(LogLevel level, const std::string& text) {
        if (log) {
            log(level, text);
        }
    }

    // Runs on the caller's thread before the publisher's thread exists. Gives the reason when
    // something fails, and then leaves client null or as it was, so the destructor never frees it
    // twice.
    std::optional<std::string> prepare() {
        if (!config.passwordFile.empty()) {
            auto read = readPasswordFile(config.passwordFile, [this](const std::string& text) {
                say(LogLevel::Warning, text);
            });
            if (!read) {
                return read.error();
            }
            password = *read;
            havePassword = true;
        }
        if (auto why = unreadableTlsFile(config)) {
            return why;
        }
        initLibrary();
        // Left from an earlier start() that has since been stopped.
        if (client) {
            mosquitto_destroy(client);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
            wakeFd = -1;
        }
        // true asks for a clean session, and this is the pointer that the callbacks get back as
        // self.
        client = mosquitto_new(config.clientId.c_str(), true, this);
        if (!client) {
            return "cannot make an MQTT client: " + std::string(std::strerror(errno));
        }
        if (auto why = configure()) {
            mosquitto_destroy(client);
            client = nullptr;
            return why;
        }
        // Nonblocking, so that a read with no wake-up pending returns at once and cannot hold the
        // thread.
        wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0) {
            mosquitto_destroy(client);
            client = nullptr;
            return "cannot make the MQTT publisher's wake-up: " + std::string(std::strerror(errno));
        }
        return std::nullopt;
    }

    // Everything a client of a new session needs; also after
    // mosquitto_reinitialise, which is how a lost session's queue goes.
    std::optional<std::string> configure() {
        mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION,
                             config.protocol == ProtocolVersion::V5 ? MQTT_PROTOCOL_V5
                                                                    : MQTT_PROTOCOL_V311);
        const std::string will = bridgeAvailabilityTopic(config);
        // Has to be set before the connect, since the will travels in the CONNECT packet. It is
        // retained, so that a subscriber who comes later also learns that the bridge is gone.
        if (mosquitto_will_set(client, will.c_str(), static_cast<int>(std::strlen(kOffline)),
                               kOffline, config.qos, true) != MOSQ_ERR_SUCCESS) {
            return "cannot set the MQTT last will on " + will;
        }
        if (!config.username.empty() &&
            mosquitto_username_pw_set(client, config.username.c_str(),
                                      havePassword ? password.c_str() : nullptr) !=
                MOSQ_ERR_SUCCESS) {
            return std::string("cannot use the MQTT user name and password");
        }
        if (config.broker.tls) {
            // The library wants a CA file or a directory of CAs, so without a ca_file the system's
            // directory is given.
            const char* ca = config.caFile.empty() ? nullptr : config.caFile.c_str();
            const char* caPath = ca ? nullptr : "/etc/ssl/certs";
            const int rc = mosquitto_tls_set(
                client, ca, caPath, config.certFile.empty() ? nullptr : config.certFile.c_str(),
                config.keyFile.empty() ? nullptr : config.keyFile.c_str(), nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                return std::string("cannot use the MQTT TLS files: ") + mosquitto_strerror(rc);
            }
        }
        // A lambda without captures can serve as a C callback. The client's loop is driven by
        // run(), so the callbacks for connects, publishes and messages come on the publisher's
        // thread and may touch its fields without a lock.
        mosquitto_connect_callback_set(client, [](mosquitto*, void* self, int rc) {
            static_cast<Impl*>(self)->onConnect(rc);
        });
        mosquitto_publish_callback_set(client, [](mosquitto*, void* self, int mid) {
            static_cast<Impl*>(self)->onPublish(mid);
        });
        mosquitto_message_callback_set(client,
                                       [](mosquitto*, void* self, const mosquitto_message* m) {
                                           static_cast<Impl*>(self)->onMessage(m);
                                       });
        mosquitto_log_callback_set(client, [](mosquitto*, void* self, int level, const char* t) {
            // Keeps the latest error or warning only; failedConnect() takes the detail of a TLS
            // failure from it.
            if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) && t) {
                static_cast<Impl*>(self)->lastLibraryError = t;
            }
        });
        return std::nullopt;
    }

    // The broker's answer to a connect. The flag must be set before the first publish(), which
    // drops everything while it is false.
    void onConnect(int rc) {
        if (rc != 0) {
            // The session is closed by the loop, outside the library's call.
            const char* why = config.protocol == ProtocolVersion::V5 ? mosquitto_reason_string(rc)
                                                                     : mosquitto_connack_string(rc);
            refused = "the MQTT broker at " + hostAndPort(config.broker) +
                      " refused the connection: " + why;
            return;
        }
        connectedFlag = true;
        failureNoted.clear();
        backoffSeconds = kFirstBackoffSeconds;
        say(LogLevel::Info, "connected to the MQTT broker at " + hostAndPort(config.broker) +
                                " as " + config.clientId);
        // Retained like the will, so it replaces the offline state that an earlier session may
        // have left on the topic.
        publish(bridgeAvailabilityTopic(config), kOnline, true);
        if (config.homeassistant) {
            const std::string status = homeAssistantStatusTopic(config);
            // Lets onMessage() hear when Home Assistant comes up.
            mosquitto_subscribe(client, nullptr, status.c_str(), config.qos);
        }
        republishAll = true;
        // A whole look at once, inside the callback, so that subscribers need not wait for the
        // timer.
        work(true);
    }

    // Called when the library is done with a message: for QoS 0 once it is sent, for QoS 1 and 2
    // once the broker has confirmed it.
    void onPublish(int mid) {
        // The count is unsigned and would wrap to a huge number below 0, after which publish()
        // would drop everything.
        if (unconfirmed > 0) {
            --unconfirmed;
        }
        ++published;
        if (stopMid && *stopMid == mid) {
            stopMidDone = true;
        }
    }

    void onMessage(const mosquitto_message* m) {
        // The payload has a length and no closing zero, so the length is tested before the bytes
        // are compared. run() tests rediscover after reading, so the look follows in the same
        // turn.
        if (config.homeassistant && m->topic && homeAssistantStatusTopic(config) == m->topic &&
            m->payloadlen == 6 && std::memcmp(m->payload, "online", 6) == 0) {
            rediscover = true;
        }
    }

    // A failure is said once until it changes or a connect succeeds: a
    // broker away for a day is not a day of log lines.
    void noteFailure(const std::string& text) {
        // The callers put the wait into the text, so a lasting failure is said with 1, 2, 4, 8, 16
        // and 30 s, and then no more while it stays the same.
        if (text != failureNoted) {
            say(LogLevel::Error, text);
            failureNoted = text;
        }
    }

    // Must run outside the library's callbacks, since it resets the client that would be calling.
    // Warns only if the session had been accepted; a failed connect has its own message.
    void closeSession() {
        if (connectedFlag) {
            say(LogLevel::Warning,
                "lost the MQTT broker at " + hostAndPort(config.broker) + "; reconnecting");
        }
        connectedFlag = false;
        socketOpen = false;
        // These were handed over but never confirmed, and the reset below throws them away. The
        // next connect publishes the current state again.
        dropped += unconfirmed;
        unconfirmed = 0;
        mosquitto_disconnect(client);
        // A fresh session: nothing of the old one's queue is sent later.
        mosquitto_reinitialise(client, config.clientId.c_str(), true, this);
        // The reset also clears the will, the login, the TLS files and the callbacks, so they are
        // set anew before the next connect.
        if (auto why = configure()) {
            say(LogLevel::Error, *why);
        }
    }

    // Hands one message to the library; counts it dropped when the broker
    // is away or behind.
    bool publish(const std::string& topic, const std::string& payload, bool retain,
                 int* mid = nullptr) {
        // Both cases count as dropped and return at once, so a broker that is away or slow never
        // holds up a look at the plant.
        if (!connectedFlag || unconfirmed >= kMaxUnconfirmed) {
            ++dropped;
            return false;
        }
        const int rc =
            mosquitto_publish(client, mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), config.qos, retain);
        if (rc != MOSQ_ERR_SUCCESS) {
            ++dropped;
            return false;
        }
        ++unconfirmed;
        return true;
    }

    // Whether there was a new layout to take.
    bool takeLayout() {
        std::optional<std::vector<poller::PlantState::Layout>> next;
        {
            std::lock_guard lock(layoutMutex);
            // Only the swap happens under the lock. setLayout on the messages runs after it, so a
            // caller of MqttPublisher::setLayout never waits for that work.
            next.swap(pendingLayout);
        }
        if (next) {
            messages.setLayout(*next);
        }
        return next.has_value();
    }

    // One look at the plant: what changed since the last look is published.
    // A wake-up for a reading looks at the buses changed since the last look
    // only; a whole look (every station: the heartbeat, a reconnect, a new
    // layout) is the timer's.
    void work(bool whole) {
        // takeLayout() has to stand first: with whole on the left and true, it would not be called
        // and the new layout would stay pending.
        whole = takeLayout() || whole;
        const auto send = [this](const std::string& topic, const std::string& payload,
                                 bool retain) { publish(topic, payload, retain); };
        // Stations dropped while the broker was away are cleared after the
        // connect.
        if (connectedFlag) {
            messages.clearDropped(send);
        }
        PlantMessages::Look how;
        how.connected = connectedFlag;
        // The request outlives a time without a broker: it is acted on, and cleared below, only
        // while connected.
        how.republish = republishAll && connectedFlag;
        how.discover = config.homeassistant && connectedFlag && (how.republish || rediscover);
        if (connectedFlag) {
            republishAll = false;
            rediscover = false;
        }
        if (how.discover) {
            const Discovery bridge = bridgeDiscovery(config);
            publish(bridge.topic, bridge.payload, true);
        }
        how.whole = whole;
        // 0 asks for everything since the start. What since holds after the call becomes the mark
        // for the next look.
        std::uint64_t since = how.everyStation() ? 0 : seen;
        // Without a source the look still runs, on an empty plant.
        const std::vector<poller::BusStatus> buses = source ? source(since) : decltype(buses){};
        seen = since;
        messages.look(buses, how, Clock::now(), send);
    }

    // Waits on the wake-up alone (the broker is away) for up to ms.
    bool waitWake(int ms) {
        pollfd p{wakeFd, POLLIN, 0};
        const int n = ::poll(&p, 1, ms);
        if (n > 0) {
            std::uint64_t count;
            // One read takes the whole count: three notify() calls before it make one wake-up, not
            // three.
            [[maybe_unused]] const auto r = ::read(wakeFd, &count, sizeof count);
            return true;
        }
        return false;
    }

    void tryConnect() {
        // Otherwise an error of an earlier attempt could be given as the reason for this one.
        lastLibraryError.clear();
        // Without waiting for the TCP connect, which the loop finishes: a
        // broker whose address swallows packets must not hold up a stop.
        const int rc = mosquitto_connect_async(client, config.broker.host.c_str(),
                                               config.broker.port, kKeepaliveSeconds);
        if (rc == MOSQ_ERR_SUCCESS) {
            socketOpen = true;
            // The start of the kConnectSeconds that run() allows for the broker's answer.
            connectStarted = Clock::now();
            return;
        }
        failedConnect(libraryError(rc), rc == MOSQ_ERR_TLS);
    }

    void failedConnect(std::string why, bool tls) {
        // For a TLS broker the library's own message tells more than its return code, so it is
        // used whenever there is one.
        if (tls || (config.broker.tls && !lastLibraryError.empty())) {
            std::string detail = lastLibraryError;
            // OpenSSL puts the reason last: "SSL routines::certificate verify failed" becomes
            // "certificate verify failed". A text without :: is kept whole.
            const auto colon = detail.rfind("::");
            if (colon != std::string::npos) {
                detail = detail.substr(colon + 2);
            }
            why = "TLS failed: " + (detail.empty() ? why : detail);
            if (detail.find("certificate verify failed") != std::string::npos) {
                why += std::string(" (the broker's certificate is not signed by ") +
                       (config.caFile.empty() ? "a CA of the system"
                                              : "the CA of ca_file " + config.caFile) +
                       ", or names another host)";
            }
        }
        // Names the wait that comes next, so it has to be said before backoffWait() doubles the
        // number.
        noteFailure("cannot connect to the MQTT broker at " + hostAndPort(config.broker) + ": " +
                    why + "; trying again in " + std::to_string(backoffSeconds) + " s");
        closeSession();
    }

    // The wait before the next connect; the looks go on meanwhile (their
    // messages count as dropped), and each wait is twice the last.
    void backoffWait() {
        const auto until = Clock::now() + std::chrono::seconds(backoffSeconds);
        // Doubled after until is fixed, so this wait still uses the old value: from 16 the next is
        // 30, not 32.
        backoffSeconds = std::min(backoffSeconds * 2, kLastBackoffSeconds);
        while (!stopping && Clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            // Slices of at most one second. A slice that runs out gives a whole look; a wake-up
            // looks at the changes only, or ends the wait when stop() sent it.
            const bool woken = waitWake(static_cast<int>(std::clamp<long long>(left, 0, kLookMs)));
            if (!stopping) {
                work(!woken);
            }
        }
    }

    // Call it straight after the failed call, before anything else can change errno.
    std::string libraryError(int rc) const {
        return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                    : std::string(mosquitto_strerror(rc));
    }

    // Each turn connects if need be, waits, lets the library read, write and do its upkeep, then
    // deals with failures, and looks at the plant last. Every failure closes the session and waits
    // before the next turn connects again.
    void run() {
        auto nextLook = Clock::now();
        while (!stopping) {
            if (!socketOpen) {
                tryConnect();
                if (!socketOpen) {
                    backoffWait();
                    continue;
                }
                // Makes the first look due at once.
                nextLook = Clock::now();
            }
            const int sock = mosquitto_socket(client);
            // POLLOUT only while something waits to be sent. A socket can nearly always be written
            // to, so asking every time would make poll return at once and the loop spin.
            const short events =
                static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0));
            pollfd fds[2] = {{sock, events, 0}, {wakeFd, POLLIN, 0}};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - Clock::now())
                    .count();
            // A look that is overdue gives a negative time, which poll would take as waiting
            // without end; the clamp makes it 0.
            const int n = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, kLookMs)));
            int rc = MOSQ_ERR_SUCCESS;
            // Errors and hang-ups go through the read as well, so that the library finds the
            // failure and returns its code.
            if (n > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
                rc = mosquitto_loop_read(client, 1);
            }
            if (rc == MOSQ_ERR_SUCCESS && !refused && mosquitto_want_write(client)) {
                rc = mosquitto_loop_write(client, 1);
            }
            if (rc == MOSQ_ERR_SUCCESS && !refused) {
                // Sends the keepalive pings and checks that they are answered. The poll above
                // lasts at most a second, so this runs often enough.
                rc = mosquitto_loop_misc(client);
            }
            // Covers a connect that hangs at any stage, since connectedFlag turns true only with
            // the broker's acceptance.
            if (rc == MOSQ_ERR_SUCCESS && !refused && !connectedFlag &&
                Clock::now() - connectStarted > std::chrono::seconds(kConnectSeconds)) {
                failedConnect("no answer within " + std::to_string(kConnectSeconds) + " s", false);
                backoffWait();
                continue;
            }
            // Tested before rc, so that a refusal is told in the broker's words even when the read
            // that brought it also returned an error.
            if (refused) {
                noteFailure(*refused + "; trying again in " + std::to_string(backoffSeconds) +
                            " s");
                refused.reset();
                closeSession();
                backoffWait();
                continue;
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                // A session that was up is reported as lost by closeSession() and tried again
                // after 1 s. One that never came up counts as a failed connect, with the longer
                // waits.
                if (connectedFlag) {
                    closeSession();
                    backoffSeconds = kFirstBackoffSeconds;
                } else {
                    failedConnect(libraryError(rc), rc == MOSQ_ERR_TLS);
                }
                backoffWait();
                continue;
            }
            bool woken = false;
            if (n > 0 && (fds[1].revents & POLLIN)) {
                std::uint64_t count;
                [[maybe_unused]] const auto r = ::read(wakeFd, &count, sizeof count);
                woken = true;
            }
            const bool due = Clock::now() >= nextLook;
            if (woken || due || rediscover) {
                // While the connect is still under way the wake-up is only taken off the eventfd;
                // onConnect() makes a whole look anyway.
                if (connectedFlag) {
                    work(due);
                    // Out now, not at the next turn of the loop.
                    if (mosquitto_want_write(client)) {
                        mosquitto_loop_write(client, 1);
                    }
                }
                // Moves on even when not connected, or the overdue time would keep the poll at 0
                // ms.
                if (due) {
                    nextLook = Clock::now() + std::chrono::milliseconds(kLookMs);
                }
            }
        }
        farewell();
    }

    // A clean stop: the bridge says offline itself, and waits a moment for
    // the broker to have it.
    void farewell() {
        // A proper disconnect makes the broker discard the last will, so the offline state has to
        // be published by hand first.
        if (connectedFlag) {
            int mid = 0;
            stopMid.reset();
            stopMidDone = false;
            if (publish(bridgeAvailabilityTopic(config), kOffline, true, &mid)) {
                stopMid = mid;
                const auto until = Clock::now() + std::chrono::seconds(2);
                // Two seconds at most, in polls of 100 ms. onPublish() sets the flag from within
                // the library calls below, so the loop has to go on serving the socket.
                while (!stopMidDone && Clock::now() < until) {
                    const int sock = mosquitto_socket(client);
                    pollfd p{
                        sock,
                        static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)),
                        0};
                    ::poll(&p, 1, 100);
                    int rc = MOSQ_ERR_SUCCESS;
                    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
                        rc = mosquitto_loop_read(client, 1);
                    }
                    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(client)) {
                        rc = mosquitto_loop_write(client, 1);
                    }
                    if (rc != MOSQ_ERR_SUCCESS) {
                        break;
                    }
                }
            }
            mosquitto_disconnect(client);
            // No further turn of the loop follows, so the disconnect is pushed out here.
            mosquitto_loop_write(client, 1);
        }
        connectedFlag = false;
        socketOpen = false;
    }
};

// Only stores what it is given. The files, the client and the thread wait for start().
MqttPublisher::MqttPublisher(MqttConfig config, SnapshotSource source, LogSink log)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(source), std::move(log))) {}

MqttPublisher::~MqttPublisher() {
    // The thread uses the client and the eventfd, so it must have ended before either is freed.
    stop();
    if (impl_->client) {
        mosquitto_destroy(impl_->client);
    }
    if (impl_->wakeFd >= 0) {
        ::close(impl_->wakeFd);
    }
}

std::optional<std::string> MqttPublisher::start() {
    // Already running: nothing is done and it counts as a success.
    if (impl_->thread.joinable()) {
        return std::nullopt;
    }
    if (auto why = impl_->prepare()) {
        return why;
    }
    // Cleared before the thread begins, or a start() after a stop() would leave the loop at once.
    impl_->stopping = false;
    impl_->thread = std::thread([this] { impl_->run(); });
    return std::nullopt;
}

// Returns when the thread has ended, which can take the two seconds of farewell().
void MqttPublisher::stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    // Set before the wake-up, so that the thread finds it true when the poll returns.
    impl_->stopping = true;
    notify();
    impl_->thread.join();
}

void MqttPublisher::notify() {
    // There is no eventfd before the first start(), and the call then does nothing. A write adds
    // one to the count, so a wake-up sent before the thread waits is not lost.
    if (impl_->wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto w = ::write(impl_->wakeFd, &one, sizeof one);
    }
}

void MqttPublisher::setLayout(const std::vector<poller::PlantState::Layout>& layout) {
    {
        std::lock_guard lock(impl_->layoutMutex);
        // Given before start(), a layout stays here until the first work() takes it.
        impl_->pendingLayout = layout;
    }
    notify();
}

bool MqttPublisher::connected() const {
    return impl_->connectedFlag;
}

// Counts over the object's life and is not reset by a reconnect or a restart. It includes what was
// refused at once and what a lost session left unconfirmed.
std::uint64_t MqttPublisher::messagesDropped() const {
    return impl_->dropped;
}

std::uint64_t MqttPublisher::messagesPublished() const {
    return impl_->published;
}

} // namespace tq80::daemon::mqtt
