// The publisher against a real broker: Debian's mosquitto on a loopback port
// of the test, a subscriber of the test, and a fixture plant.

#include "tests/daemon/HomeAssistantSchema.h"
#include "tests/daemon/MqttBroker.h"
#include "tq80d/mqtt/MqttPublisher.h"
#include "tq80d/mqtt/Payloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>

namespace tq80::daemon::mqtt {
namespace {

using namespace std::chrono_literals;
using poller::StationState;
using testing::Broker;
using testing::Subscriber;

// line1: 1 answers, 2 has channel 2 in sensor error, 3 is quarantined;
// line2: 5 answers.
void fillPlant(poller::PlantState& plant) {
    // The layout has to come first, since the updates below only fill stations that it has put on
    // the buses. Its order matters too: the tests reach stations by index, so at(2) on line1 is
    // station 3.
    plant.setLayout({{"line1", {1, 2, 3}}, {"line2", {5}}});
    plant.update("line1", [](poller::BusStatus& bus) {
        for (auto& s : bus.stations) {
            // Station 3 gets no readings and no time, only its state, so it stands for a station
            // that has nothing to publish but its availability.
            if (s.station == 3) {
                s.state = StationState::Quarantined;
            } else {
                s.state = s.station == 2 ? StationState::SensorError : StationState::Ok;
                // Values are tenths of a degree, so 210 is 21.0. The last channel carries the
                // station number (281 for station 1, 282 for station 2), so a payload published
                // under the wrong station would differ from the expected one.
                s.tenths = {210, 220, 230, 240,
                            250, 260, 270, static_cast<std::int16_t>(280 + s.station)};
                if (s.station == 2) {
                    // Channel 2 is index 1. An empty optional means no value, and the state
                    // payload must show it as null.
                    s.tenths[1].reset();
                }
                s.moduleTenths = 315;
                s.lastReadingUnixSeconds = 1798715461.438;
            }
            // The callback writes the fields directly, so it has to raise the version by hand, for
            // the quarantined station as well.
            ++s.version;
        }
    });
    plant.update("line2", [](poller::BusStatus& bus) {
        auto& s = bus.stations.at(0);
        s.state = StationState::Ok;
        // A negative and a zero value are in here on purpose: -15 is -1.5 degrees, and 0 is a real
        // reading of 0.0, not a missing one.
        s.tenths = {-15, 0, 1, 2, 3, 4, 5, 6};
        s.lastReadingUnixSeconds = 1798715462.001;
        ++s.version;
    });
}

// Collects what the publisher logs so that a test can search it while the publisher is still
// running; every access takes the mutex. The mutex also makes a Log impossible to copy, so it
// cannot itself be stored in a std::function, and the tests pass a lambda that refers to it.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void operator()(LogLevel, const std::string& text) {
        std::lock_guard lock(mutex);
        lines.push_back(text);
    }
    // Looks for the words within one logged line at a time; a text split over two log calls is not
    // found.
    bool has(const std::string& words) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines) {
            if (l.find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Builds a copy under the lock, so the result can be streamed into a failure message while
    // more lines arrive.
    std::string all() {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& l : lines) {
            text += l + "\n";
        }
        return text;
    }
};

// Some callers pass port 0: they use the config only to build topic names and do not connect with
// it.
MqttConfig configFor(int port, const std::string& clientId = "tq80d-test") {
    MqttConfig config;
    config.broker = {false, "127.0.0.1", static_cast<std::uint16_t>(port)};
    config.clientId = clientId;
    return config;
}

// The publishers are locals of the test bodies, so they are destroyed before the fixture's plant
// and log, which their callbacks reach through this. A publisher kept as a member would have to be
// declared after both.
class MqttBroker : public ::testing::Test {
protected:
    void SetUp() override { fillPlant(plant); }

    // start() returns an error or nothing, so a false result means success. The expectation does
    // not end the test, and *error is only evaluated when there is one.
    std::unique_ptr<MqttPublisher> startPublisher(const MqttConfig& config) {
        // The counter is passed on by reference because it belongs to the publisher: each
        // publisher follows the plant from its own position.
        auto publisher = std::make_unique<MqttPublisher>(
            config, [this](std::uint64_t& seen) { return plant.changedSince(seen); },
            [this](LogLevel level, const std::string& text) { log(level, text); });
        const auto error = publisher->start();
        EXPECT_FALSE(error) << *error;
        return publisher;
    }

    Broker broker;
    poller::PlantState plant;
    Log log;
};

// Contains the default client id of configFor; the two must be changed together.
const std::string kBridge = "tq80/bridge/tq80d-test/availability";

// Every retained topic of the plant: the broker sends a new subscriber its
// retained messages in any order, so a test waits for them all.
std::vector<std::string> retainedTopics(const poller::PlantState& plant) {
    const MqttConfig config = configFor(0);
    std::vector<std::string> topics = {kBridge, bridgeDiscovery(config).topic};
    for (const auto& bus : plant.snapshot()) {
        for (const auto& s : bus.stations) {
            // A station that does not answer has no state topic, and waiting for one would only
            // run into the timeout. Its availability and discovery topics are still expected.
            if (s.answers()) {
                topics.push_back(stationTopic(config, bus.name, s.station, "state"));
            }
            topics.push_back(stationTopic(config, bus.name, s.station, "availability"));
            for (const std::string& t : stationDiscoveryTopics(config, bus.name, s.station)) {
                topics.push_back(t);
            }
        }
    }
    return topics;
}

// Checks only that each topic has been seen, not its payload. The live containers last() and all()
// are read only inside a waitUntil condition; elsewhere the tests take lastCopy() or allCopy().
// Keep to that, as messages go on arriving in the meantime.
bool hasAll(Subscriber& sub, const std::vector<std::string>& topics) {
    return sub.waitUntil(
        [&] {
            return std::all_of(topics.begin(), topics.end(),
                               [&](const std::string& t) { return sub.last().count(t) > 0; });
        },
        5s);
}

TEST_F(MqttBroker, EveryStationsStateAndAvailabilityAreRetained) {
    auto publisher = startPublisher(configFor(broker.port()));
    {
        // This subscriber only waits until the plant has been published. Without it the later one
        // could connect too early and receive live messages, which do not carry the retained flag
        // and would fail the check further down.
        Subscriber first(broker.port());
        ASSERT_TRUE(first.waitFor("tq80/line2/5/availability", "online")) << log.all();
        ASSERT_TRUE(first.waitFor("tq80/line1/3/availability", "offline"));
    }
    EXPECT_TRUE(publisher->connected());

    // A subscriber that comes later has it all from the broker's retained messages.
    Subscriber later(broker.port());
    ASSERT_TRUE(hasAll(later, retainedTopics(plant)));
    const auto last = later.lastCopy();
    for (const auto& bus : plant.snapshot()) {
        for (const auto& s : bus.stations) {
            const std::string base = "tq80/" + bus.name + "/" + std::to_string(s.station) + "/";
            // The quarantined station must have no state topic at all, not an empty or null state.
            // The at() calls below cannot throw, because hasAll has already seen these topics.
            EXPECT_EQ(last.count(base + "state"), s.answers() ? 1u : 0u) << base;
            if (s.answers()) {
                EXPECT_EQ(last.at(base + "state"), *statePayload(s)) << base;
            }
            EXPECT_EQ(last.at(base + "availability"), s.answers() ? "online" : "offline") << base;
        }
    }
    EXPECT_EQ(last.at(kBridge), "online");
    // A broker sets the retained flag on what it sends from its store to a new subscription, and
    // an MQTT 3.1.1 subscriber gets live messages without it. The flag on each message therefore
    // shows that it came from the store.
    for (const auto& m : later.allCopy()) {
        EXPECT_TRUE(m.retained) << m.topic;
    }

    // A sensor error is null, never a number.
    const auto state = nlohmann::json::parse(last.at("tq80/line1/2/state"));
    // Index 1 is the channel that fillPlant emptied on station 2; channel 1 beside it keeps its
    // 210 tenths, which is 21.0.
    EXPECT_TRUE(state["temperatures"][1].is_null());
    EXPECT_EQ(state["sensor_error"][1], true);
    EXPECT_EQ(state["temperatures"][0], 21.0);

    // Every discovery payload of every station and the bridge is retained and
    // passes the schema.
    int sensors = 0;
    int bridges = 0;
    for (const auto& [topic, payload] : last) {
        if (topic.rfind("homeassistant/sensor/", 0) == 0) {
            ++sensors;
            // The check returns a list of problems. Comparing it with an empty list, rather than
            // testing for emptiness, prints the problems when it fails.
            EXPECT_EQ(testing::discoveryProblems("sensor", payload), std::vector<std::string>{})
                << topic;
        } else if (topic.rfind("homeassistant/binary_sensor/", 0) == 0) {
            ++bridges;
            EXPECT_EQ(testing::discoveryProblems("binary_sensor", payload),
                      std::vector<std::string>{})
                << topic;
        }
    }
    // All four stations count, the quarantined one too: 4 stations with 9 sensors each make 36
    // topics.
    EXPECT_EQ(sensors, 4 * 9);
    EXPECT_EQ(bridges, 1);

    // A clean stop: the bridge says offline itself.
    publisher->stop();
    // After an orderly MQTT disconnect the broker discards the last will, so this offline has to
    // be published by stop() itself. The will has its own test, in which the process is killed.
    EXPECT_TRUE(later.waitFor(kBridge, "offline", 3s));
    EXPECT_FALSE(publisher->connected());
}

TEST_F(MqttBroker, ChangesArePublishedAndEventsSaid) {
    auto publisher = startPublisher(configFor(broker.port()));
    Subscriber sub(broker.port());
    ASSERT_TRUE(sub.waitFor("tq80/line1/1/availability", "online")) << log.all();
    const std::size_t heard = sub.allCopy().size();

    // One update with two kinds of change: station 1 has a new value, which must bring a new
    // state, and station 3 leaves quarantine, which must bring both an availability and an event.
    plant.update("line1", [](poller::BusStatus& bus) {
        auto& s = bus.stations.at(0);
        s.tenths[0] = 199;
        s.lastReadingUnixSeconds = 1798715471.5;
        ++s.version;
        auto& q = bus.stations.at(2);
        q.state = StationState::Ok;
        q.tenths = {1, 2, 3, 4, 5, 6, 7, 8};
        q.lastReadingUnixSeconds = 1798715471.5;
        ++q.version;
    });
    // The plant knows nothing of the publisher here, so the test calls notify() after an update,
    // in the place of the poller.
    publisher->notify();
    EXPECT_TRUE(sub.waitUntil(
        [&] {
            // The subscriber may already hold the older state with 21.0, so it is not enough that
            // the topic exists; the wait is for the new value, 199 tenths, as 19.9.
            const auto it = sub.last().find("tq80/line1/1/state");
            return it != sub.last().end() && it->second.find("19.9") != std::string::npos;
        },
        2s));
    EXPECT_TRUE(sub.waitFor("tq80/line1/3/availability", "online", 2s));
    ASSERT_TRUE(sub.waitUntil([&] { return sub.last().count("tq80/line1/3/event") > 0; }, 2s));
    const auto event = nlohmann::json::parse(sub.lastCopy().at("tq80/line1/3/event"));
    EXPECT_EQ(event["kind"], "back");

    // A new poll with the same readings (a new version) publishes no state:
    // on-change, and the heartbeat is a minute away.
    const auto before = sub.allCopy();
    // Only a request counter and the version change. The station is reported as changed, yet its
    // readings are the same.
    plant.update("line2", [](poller::BusStatus& bus) {
        ++bus.stations.at(0).requests;
        ++bus.stations.at(0).version;
    });
    publisher->notify();
    // That something is not sent cannot be waited for, so the test gives it a fixed time and then
    // looks only at the messages that came after the copy in before.
    std::this_thread::sleep_for(300ms);
    for (std::size_t i = before.size(); i < sub.allCopy().size(); ++i) {
        EXPECT_NE(sub.allCopy()[i].topic, "tq80/line2/5/state");
    }
    EXPECT_GT(sub.allCopy().size(), heard);
    EXPECT_EQ(publisher->messagesDropped(), 0u);
}

TEST_F(MqttBroker, EveryReadingPublishesEachNewReadingAndTheHeartbeatRepeats) {
    MqttConfig config = configFor(broker.port());
    config.publish = PublishMode::EveryReading;
    auto publisher = startPublisher(config);
    // Subscribed to this one topic, so that the number of messages received is the number of
    // states of station 5.
    Subscriber sub(broker.port(), "tq80/line2/5/state");
    ASSERT_TRUE(sub.waitUntil([&] { return !sub.all().empty(); }, 5s)) << log.all();
    for (int i = 1; i <= 3; ++i) {
        plant.update("line2", [&](poller::BusStatus& bus) {
            // Only the time of the reading moves, by one second a round; the temperatures stay as
            // they were.
            bus.stations.at(0).lastReadingUnixSeconds = 1798715462.001 + i;
            ++bus.stations.at(0).version;
        });
        publisher->notify();
        // The same values, a new reading: published each time.
        ASSERT_TRUE(sub.waitUntil([&] { return sub.all().size() == 1u + i; }, 2s)) << i;
    }
    // The first publisher must be gone before the next part, or its states would be counted among
    // the heartbeats.
    publisher.reset();

    MqttConfig onChange = configFor(broker.port(), "tq80d-beat");
    onChange.heartbeatSeconds = 1;
    auto beating = startPublisher(onChange);
    Subscriber beat(broker.port(), "tq80/line2/5/state");
    // Unchanged readings, and still a state at least every heartbeat.
    EXPECT_TRUE(beat.waitUntil([&] { return beat.all().size() >= 4; }, 5s));
}

TEST_F(MqttBroker, AfterTheBrokerRestartsTheStatesComeBackRetained) {
    auto publisher = startPublisher(configFor(broker.port()));
    {
        Subscriber sub(broker.port());
        ASSERT_TRUE(sub.waitFor("tq80/line2/5/availability", "online")) << log.all();
    }
    broker.stop();
    const auto downUntil = std::chrono::steady_clock::now() + 1500ms;
    // The poll goes on meanwhile: the publisher never holds up its caller.
    std::chrono::nanoseconds slowest{0};
    int round = 0;
    while (std::chrono::steady_clock::now() < downUntil) {
        plant.update("line2", [&](poller::BusStatus& bus) {
            // Each round has its own value, 10.0, 10.1, 10.2 and so on, so the state seen after
            // the restart tells which round it came from.
            bus.stations.at(0).tenths[0] = static_cast<std::int16_t>(100 + round);
            bus.stations.at(0).lastReadingUnixSeconds = 1798715500.0 + round;
            ++bus.stations.at(0).version;
        });
        // Times both calls that a poller would make and keeps the slowest round, so a single
        // blocked call is enough to fail the check. The layout passed is the one already in force.
        const auto t0 = std::chrono::steady_clock::now();
        publisher->notify();
        publisher->setLayout({{"line1", {1, 2, 3}}, {"line2", {5}}});
        slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
        ++round;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(slowest, 100ms);
    EXPECT_FALSE(publisher->connected());
    // With the broker away messages are dropped and counted. A count of zero would mean that they
    // had been queued, or that nothing had been tried.
    EXPECT_GT(publisher->messagesDropped(), 0u);

    broker.start(); // no persistence: the broker has forgotten every retained message
    ASSERT_TRUE(broker.running());
    const std::string latest = std::to_string((100 + round - 1) / 10.0).substr(0, 4);
    Subscriber sub(broker.port());
    // The publisher has to notice by itself that the broker is back and connect again, hence the
    // longer wait here than for the topics after it.
    EXPECT_TRUE(sub.waitFor(kBridge, "online", 15s)) << log.all();
    EXPECT_TRUE(sub.waitFor("tq80/line2/5/availability", "online", 5s));
    EXPECT_TRUE(sub.waitFor("tq80/line1/3/availability", "offline", 5s));
    ASSERT_TRUE(sub.waitUntil([&] { return sub.last().count("tq80/line2/5/state") > 0; }, 5s));
    EXPECT_TRUE(publisher->connected());
    // The current state, not a backlog of the outage's.
    EXPECT_EQ(nlohmann::json::parse(sub.lastCopy().at("tq80/line2/5/state"))["temperatures"][0],
              (100 + round - 1) / 10.0);
    // The outage made dozens of new values, and a publisher that queued them would deliver many
    // states here. Exactly one is allowed; the comparison adds 1 for each match.
    int states = 0;
    for (const auto& m : sub.allCopy()) {
        states += m.topic == "tq80/line2/5/state";
    }
    EXPECT_EQ(states, 1);
    // And retained: a subscriber after the reconnect has it too.
    Subscriber later(broker.port());
    EXPECT_TRUE(later.waitUntil([&] { return later.last().count("tq80/line2/5/state") > 0; }, 5s));
}

TEST_F(MqttBroker, ALayoutWithoutAStationClearsItsTopics) {
    auto publisher = startPublisher(configFor(broker.port()));
    Subscriber sub(broker.port());
    ASSERT_TRUE(sub.waitFor("tq80/line1/2/availability", "online")) << log.all();
    const auto removedTopics = stationDiscoveryTopics(configFor(0), "line1", 2);
    // The station's discovery must have arrived before the layout changes, or the test would not
    // show that something published was cleared.
    ASSERT_TRUE(sub.waitUntil([&] { return sub.last().count(removedTopics.back()) > 0; }, 5s));

    // The plant is changed before the publisher is told, so that the publisher no longer finds
    // station 2 in it. The plant's new layout is also what retainedTopics uses further down.
    plant.setLayout({{"line1", {1, 3}}, {"line2", {5}}});
    publisher->setLayout({{"line1", {1, 3}}, {"line2", {5}}});
    for (const std::string& topic : removedTopics) {
        // In MQTT an empty retained message deletes the stored one. A connected subscriber sees it
        // as an empty payload, which is what is awaited here.
        EXPECT_TRUE(sub.waitFor(topic, "", 3s)) << topic;
    }
    EXPECT_TRUE(sub.waitFor("tq80/line1/2/state", "", 3s));
    EXPECT_TRUE(sub.waitFor("tq80/line1/2/availability", "", 3s));

    // The broker keeps nothing of it, and everything of the others.
    Subscriber later(broker.port());
    EXPECT_TRUE(hasAll(later, retainedTopics(plant)));
    // The retained messages of one subscription come in one burst.
    std::this_thread::sleep_for(200ms);
    for (const auto& [topic, payload] : later.lastCopy()) {
        // State and discovery topics name the station in different ways, so both forms are
        // checked. The closing slash keeps a station such as 21 from matching.
        EXPECT_EQ(topic.find("line1/2/"), std::string::npos) << topic;
        EXPECT_EQ(topic.find("tq80_line1_2/"), std::string::npos) << topic;
    }
}

TEST_F(MqttBroker, HomeAssistantsOnlineBringsTheDiscoveryAgain) {
    auto publisher = startPublisher(configFor(broker.port()));
    const std::string topic = stationDiscoveryTopics(configFor(0), "line2", 5).front();
    // Only sensor topics, so the bridge's own binary_sensor discovery does not enter the count.
    Subscriber sub(broker.port(), "homeassistant/sensor/#");
    ASSERT_TRUE(sub.waitUntil([&] { return sub.last().count(topic) > 0; }, 5s)) << log.all();
    // Seeing one topic does not mean that the rest have come. The pause lets the first round of
    // discovery finish, as late messages would otherwise be counted as sent again.
    std::this_thread::sleep_for(200ms);
    const std::size_t before = sub.allCopy().size();
    sub.publish("homeassistant/status", "online");
    // All 36 sensor payloads must come a second time, on top of those counted before.
    EXPECT_TRUE(sub.waitUntil([&] { return sub.all().size() >= before + 4 * 9; }, 3s))
        << sub.allCopy().size() - before;
}

TEST_F(MqttBroker, TheLastWillSaysOfflineWhenThePublisherIsKilled) {
    // The publisher needs a process of its own, because only the death of the process closes the
    // connection without a disconnect. It is created after the fork, since threads of the parent
    // would not exist in the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MqttPublisher publisher(
            configFor(broker.port()),
            [this](std::uint64_t& seen) { return plant.changedSince(seen); }, nullptr);
        if (publisher.start()) {
            // _exit ends the child without running destructors or the rest of the test program,
            // which would otherwise act a second time on the broker that the parent is still
            // using.
            _exit(2);
        }
        for (;;) {
            pause();
        }
    }
    Subscriber sub(broker.port());
    // The result is kept and asserted only after the child has been killed and reaped; an
    // assertion here would return early and leave the child running.
    const bool online = sub.waitFor(kBridge, "online");
    // SIGKILL cannot be caught, so the child gets no chance to say offline itself and the message
    // must be the broker's, from the will.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(online);
    EXPECT_TRUE(sub.waitFor(kBridge, "offline", 5s));
}

TEST_F(MqttBroker, FilesThatCannotBeUsedAreRefusedAtStart) {
    const testkit::TempDir dir;
    const std::string password = dir.file("password");
    std::ofstream(password) << "secret\n";
    struct Case {
        const char* what;
        std::function<void(MqttConfig&)> change;
        const char* words;
    };
    const Case cases[] = {
        {"no CA",
         [&](MqttConfig& c) {
             c.broker.tls = true;
             c.caFile = dir.file("none.pem");
         },
         "cannot read the MQTT CA file"},
        {"no key",
         [&](MqttConfig& c) {
             c.broker.tls = true;
             // Any readable file will do as the certificate here. The refusal must name the
             // missing key, so the test also holds that files are checked for reading before their
             // content matters.
             c.certFile = password;
             c.keyFile = dir.file("none.key");
         },
         "cannot read the MQTT client key"},
        {"no password file",
         [&](MqttConfig& c) {
             c.username = "u";
             c.passwordFile = dir.file("none");
         },
         "cannot read the MQTT password file"},
    };
    for (const Case& c : cases) {
        // A fresh config for each case, pointing at a running broker, so the refusal can only come
        // from the one file that was changed.
        MqttConfig config = configFor(broker.port());
        c.change(config);
        MqttPublisher publisher(
            config, [](std::uint64_t&) { return std::vector<poller::BusStatus>{}; }, nullptr);
        const auto error = publisher.start();
        ASSERT_TRUE(error) << c.what;
        EXPECT_NE(error->find(c.words), std::string::npos) << *error;
        // The message must contain the path as well, so that the user sees which file is meant.
        EXPECT_NE(error->find(dir.path()), std::string::npos) << *error;
    }
}

TEST_F(MqttBroker, APasswordFileReadableByOthersIsWarnedAbout) {
    const testkit::TempDir dir;
    const std::string password = dir.file("password");
    std::ofstream(password) << "secret\n";
    // 0600 is for the owner alone, 0640 adds the group and 0604 adds others; either addition alone
    // must bring the warning. A failure prints the mode in decimal: 416 for 0640 and 388 for 0604.
    for (const mode_t mode : {0600, 0640, 0604}) {
        chmod(password.c_str(), mode);
        MqttConfig config = configFor(broker.port());
        config.username = "u";
        config.passwordFile = password;
        // A log for each mode, so that a warning from one round is not found in the next. It is
        // declared before the publisher and so outlives it.
        Log seen;
        MqttPublisher publisher(
            config, [](std::uint64_t&) { return std::vector<poller::BusStatus>{}; },
            [&](LogLevel level, const std::string& text) { seen(level, text); });
        // Such a file is warned about, not refused: start() must still succeed. The log is read
        // straight afterwards, so the warning has to be given during start().
        EXPECT_FALSE(publisher.start());
        EXPECT_EQ(seen.has("can be read by its group or others"), mode != 0600) << mode;
    }
}

} // namespace
} // namespace tq80::daemon::mqtt

namespace tq80::daemon::mqtt {
namespace {

TEST_F(MqttBroker, Mqtt5SpeaksTheSame) {
    MqttConfig config = configFor(broker.port());
    config.protocol = ProtocolVersion::V5;
    auto publisher = startPublisher(config);
    Subscriber sub(broker.port());
    EXPECT_TRUE(hasAll(sub, retainedTopics(plant))) << log.all();
    // Index 1 is line2 and its only station is 5, so this compares the payload with that station's
    // current state.
    EXPECT_EQ(sub.lastCopy().at("tq80/line2/5/state"),
              *statePayload(plant.snapshot()[1].stations[0]));
}

// A CA of the test's own, the broker's certificate for 127.0.0.1 and a
// client's, both signed by it, and a second CA that signed neither.
class Certificates {
public:
    // The order matters: the extension file and the CA must exist before the server certificate is
    // signed. The address goes into subjectAltName because a client that connects to an IP address
    // checks it there.
    Certificates() {
        std::ofstream(dir_.file("server.ext")) << "subjectAltName=IP:127.0.0.1\n";
        ca("ca");
        ca("other-ca");
        signedBy("server", "127.0.0.1", "server.ext");
        signedBy("client", "tq80d-test", "");
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    void run(const std::vector<std::string>& args) {
        // A failed or hanging openssl ends in an exception out of the constructor, so no test goes
        // on with half a set of certificates.
        const auto done = testkit::runProgram("openssl", args, std::chrono::seconds(30));
        if (done.code != 0) {
            throw std::runtime_error("openssl failed: " + done.err);
        }
    }
    // Makes a self-signed certificate with its key. The key is left unencrypted by -nodes, as
    // nobody is there to type a passphrase.
    void ca(const std::string& name) {
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "2", "-subj", "/CN=" + name, "-keyout", file(name + ".key"), "-out",
             file(name + ".pem")});
    }
    // Works in two steps: a key with a signing request, then the certificate signed by ca.pem. The
    // second CA is not used here, so a client that relies on it must reject the server.
    void signedBy(const std::string& name, const std::string& cn, const std::string& ext) {
        run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=" + cn, "-keyout", file(name + ".key"), "-out", file(name + ".csr")});
        std::vector<std::string> args = {"x509",
                                         "-req",
                                         "-in",
                                         file(name + ".csr"),
                                         "-CA",
                                         file("ca.pem"),
                                         "-CAkey",
                                         file("ca.key"),
                                         "-CAcreateserial",
                                         "-days",
                                         "2",
                                         "-out",
                                         file(name + ".pem")};
        // openssl x509 does not take extensions over from the request by default, so they are
        // given again at signing. The client has none and passes an empty name.
        if (!ext.empty()) {
            args.insert(args.end(), {"-extfile", file(ext)});
        }
        run(args);
    }

    testkit::TempDir dir_;
};

class MqttTls : public ::testing::Test {
protected:
    // The second listener asks for TLS with a client certificate, while broker.port() stays the
    // plain one for the subscribers. The configuration names files of certs, so certs must be
    // declared before broker: members are built in the order of declaration.
    MqttTls()
        : broker("listener %PORT2% 127.0.0.1\n"
                 "allow_anonymous true\n"
                 "require_certificate true\n"
                 "cafile " +
                 certs.file("ca.pem") + "\ncertfile " + certs.file("server.pem") + "\nkeyfile " +
                 certs.file("server.key") + "\n") {
        fillPlant(plant);
    }

    // Only the CA that the client relies on varies; the client's own certificate is valid in both
    // tests, so a failure comes from the check of the server.
    MqttConfig tlsConfig(const std::string& ca) {
        MqttConfig config = configFor(broker.port2());
        config.broker.tls = true;
        config.caFile = certs.file(ca);
        config.certFile = certs.file("client.pem");
        config.keyFile = certs.file("client.key");
        return config;
    }

    Certificates certs;
    Broker broker;
    poller::PlantState plant;
    Log log;
};

TEST_F(MqttTls, WithTheTestsCaAndAClientCertificateItPublishes) {
    MqttPublisher publisher(
        tlsConfig("ca.pem"), [this](std::uint64_t& seen) { return plant.changedSince(seen); },
        [this](LogLevel level, const std::string& text) { log(level, text); });
    ASSERT_FALSE(publisher.start());
    // The subscriber uses the plain listener of the same broker, so whatever it receives from the
    // publisher has come in through the TLS one.
    Subscriber sub(broker.port());
    EXPECT_TRUE(hasAll(sub, retainedTopics(plant))) << log.all();
    EXPECT_TRUE(publisher.connected());
}

TEST_F(MqttTls, AWrongCaIsRefusedWithAClearMessage) {
    MqttPublisher publisher(
        tlsConfig("other-ca.pem"), [this](std::uint64_t& seen) { return plant.changedSince(seen); },
        [this](LogLevel level, const std::string& text) { log(level, text); });
    // start() succeeds although the CA is the wrong one: the file can be read, and the mismatch
    // shows only in the handshake, which is reported through the log.
    ASSERT_FALSE(publisher.start());
    Subscriber sub(broker.port());
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Waits only for the key words and then checks the full message on a copy, so that a wrong
    // wording fails with the whole log shown instead of a bare timeout.
    while (!log.has("certificate verify failed") && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    const std::string said = log.all();
    EXPECT_NE(said.find("cannot connect to the MQTT broker at 127.0.0.1:" +
                        std::to_string(broker.port2()) + ": TLS failed: certificate verify failed"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("ca_file " + certs.file("other-ca.pem")), std::string::npos) << said;
    EXPECT_FALSE(publisher.connected());
    // Not even the bridge's availability may have reached the broker.
    EXPECT_EQ(sub.lastCopy().count(kBridge), 0u);
}

} // namespace
} // namespace tq80::daemon::mqtt

namespace tq80::daemon::mqtt {
namespace {

// A listener that takes only user hall with its password.
class MqttPassword : public ::testing::Test {
protected:
    // Writes the broker's user file and returns its path. It is static and takes the directory as
    // an argument because it runs while the fixture is still being constructed.
    static std::string users(const testkit::TempDir& dir) {
        const std::string path = dir.file("users");
        const auto done =
            testkit::runProgram("mosquitto_passwd", {"-b", "-c", path, "hall", "right horse"},
                                std::chrono::seconds(10));
        if (done.code != 0) {
            throw std::runtime_error("mosquitto_passwd failed: " + done.err);
        }
        return path;
    }
    // users(dir) runs while broker is being initialised, so dir has to be declared before broker.
    // The order of the members below must stay as it is.
    MqttPassword()
        : broker("listener %PORT2% 127.0.0.1\nallow_anonymous false\npassword_file " + users(dir) +
                 "\n") {
        fillPlant(plant);
    }

    MqttConfig withPassword(const std::string& password) {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before a publisher can read it. The newline at the end is not part of the
        // password.
        std::ofstream(dir.file("password")) << password << "\n";
        // Owner only, so that the warning about readable password files does not appear; the first
        // test below checks for that.
        chmod(dir.file("password").c_str(), 0600);
        MqttConfig config = configFor(broker.port2());
        config.username = "hall";
        config.passwordFile = dir.file("password");
        return config;
    }

    testkit::TempDir dir;
    Broker broker;
    poller::PlantState plant;
    Log log;
};

TEST_F(MqttPassword, TheFilesPasswordLetsItIn) {
    MqttPublisher publisher(
        withPassword("right horse"),
        [this](std::uint64_t& seen) { return plant.changedSince(seen); },
        [this](LogLevel level, const std::string& text) { log(level, text); });
    ASSERT_FALSE(publisher.start());
    Subscriber sub(broker.port());
    EXPECT_TRUE(sub.waitFor(kBridge, "online")) << log.all();
    EXPECT_FALSE(log.has("group or others")) << log.all();
}

TEST_F(MqttPassword, AWrongPasswordIsRefusedInWords) {
    MqttPublisher publisher(
        withPassword("wrong horse"),
        [this](std::uint64_t& seen) { return plant.changedSince(seen); },
        [this](LogLevel level, const std::string& text) { log(level, text); });
    // A wrong password is no error at start: the file is readable, and only the broker's answer to
    // the connection can tell, so the test waits for the log.
    ASSERT_FALSE(publisher.start());
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!log.has("refused") && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    // The message must name the broker's address and port and give its reason in words, not as a
    // bare number.
    EXPECT_TRUE(log.has("the MQTT broker at 127.0.0.1:" + std::to_string(broker.port2()) +
                        " refused the connection: Connection Refused: not authorised"))
        << log.all();
    EXPECT_FALSE(publisher.connected());
}

} // namespace
} // namespace tq80::daemon::mqtt
