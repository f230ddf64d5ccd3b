// tq80d publishing to a broker as a user runs it: the real program against
// tq80sim's gateways and Debian's mosquitto, each on its own loopback port.

#include "testkit/Process.h"
#include "testkit/SimProcess.h"
#include "testkit/TempDir.h"
#include "tests/daemon/DaemonProgram.h"
#include "tests/daemon/MqttBroker.h"
#include "tq80d/mqtt/Payloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tq80::daemon::mqtt::testing::Broker;
using tq80::daemon::mqtt::testing::freeLoopbackPort;
using tq80::daemon::mqtt::testing::Subscriber;
using tq80::testkit::ErrorOutput;
using tq80::testkit::Process;
using tq80::testkit::SimProcess;
using tq80::testkit::TempDir;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tq80::daemon::testing::httpGet;
using tq80::daemon::testing::sample;
using tq80::daemon::testing::Tq80d;
using tq80::daemon::testing::writeFile;

// A gateway on a port of its own that it takes again when it comes back.
class Gateway {
public:
    // The result of start() is not reported here, so a test has to ask ready() before it relies on
    // the gateway.
    explicit Gateway(std::vector<std::string> plant)
        : plant_(std::move(plant)) {
        start();
    }
    // Starts the simulator on the same port each time, with up to 50 attempts and a pause of 100
    // ms after each failure, so it gives up after at least five seconds. False means that no
    // attempt became ready.
    bool start() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(port_)};
            args.insert(args.end(), plant_.begin(), plant_.end());
            sim_ = std::make_unique<SimProcess>(TQ80SIM_PATH, args, SimProcess::Link::AsGiven);
            if (sim_->ready()) {
                return true;
            }
            std::this_thread::sleep_for(100ms); // the port may be held a moment
        }
        return false;
    }
    // At once, as a power cut takes it.
    void kill() {
        ::kill(sim_->pid(), SIGKILL);
        // Waits until the process is gone, so that a following start() does not compete with it
        // for the port.
        sim_->process().waitExit(2000);
    }
    bool ready() const { return sim_ && sim_->ready(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    std::vector<std::string> plant_;
    // Chosen once and kept for the object's life, so the address written into tq80d's config still
    // holds after a restart. Being a member initializer, it is set before the constructor's body
    // calls start().
    int port_ = freeLoopbackPort();
    std::unique_ptr<SimProcess> sim_;
};

// Station and channel count from 1 here, but the JSON arrays count from 0: 2:8 is read back as
// temperatures[7] of station 2, and the sensor error 2:5 as index 4.
const std::vector<std::string> kPlant = {"--stations", "1-2",      "--temp",         "1:1=25.3",
                                         "--temp",     "2:8=-7.5", "--sensor-error", "2:5"};

// One failed request is enough for quarantine, and a request waits at most 100 ms. The tests of a
// dying gateway depend on both to see a station go offline quickly.
std::string busText(const std::string& name, const Gateway& gw, const std::string& stations,
                    int intervalMs) {
    return "  - name: " + name + "\n    tcp: " + gw.address() + "\n    stations: " + stations +
           "\n    interval: " + std::to_string(intervalMs) +
           "ms\n    timeout: 100ms\n    quarantine_after: 1\n";
}

// The simulated temperatures stand still, so every-reading is needed for states to keep coming.
// Prefix and discovery keys are left at their defaults, which the topics expected below rely on.
// The text ends inside the mqtt section, so a caller can append more indented keys to it.
std::string mqttText(const Broker& broker, const std::string& clientId) {
    return "mqtt:\n  broker: mqtt://127.0.0.1:" + std::to_string(broker.port()) +
           "\n  client_id: " + clientId + "\n  publish: every-reading\n";
}

class Tq80dOnABroker : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test's body from running against a gateway that is not
    // there.
    void SetUp() override { ASSERT_TRUE(gateway_.ready()); }
    // One bus, hall-a, of stations on the gateway.
    void configure(const std::string& stations = "1-2", int intervalMs = 200) {
        // Writes the same path each time, so a test can call it again while tq80d runs and then
        // send SIGHUP to have the new text read.
        writeFile(config_, "buses:\n" + busText("hall-a", gateway_, stations, intervalMs) +
                               mqttText(broker_, "hall") +
                               "prometheus:\n  listen: 127.0.0.1:" + std::to_string(http_) + "\n");
    }
    // Empty when the metrics page cannot be read. A station that has no counter yet adds 0 to the
    // sum instead.
    std::optional<double> requestsTotal() {
        const auto m = httpGet(http_, "/metrics");
        if (!m) {
            return std::nullopt;
        }
        double total = 0;
        for (int station : {1, 2}) {
            total += sample(*m, "tq80_requests_total{bus=\"hall-a\",station=\"" +
                                    std::to_string(station) + "\"}")
                         .value_or(0);
        }
        return total;
    }
    // Requests per second over a while, from tq80d's own counters.
    double requestRate(std::chrono::milliseconds over) {
        const auto a = requestsTotal();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(over);
        const auto b = requestsTotal();
        // Divides by the time that really passed, since the sleep may overrun and the second page
        // takes time to fetch.
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // A failed fetch gives a rate of 0, so a caller has to rule out 0 before dividing by it.
        return a && b ? (*b - *a) / s : 0;
    }

    Broker broker_;
    Gateway gateway_{kPlant};
    TempDir dir_;
    int http_ = freeLoopbackPort();
    // Uses dir_, so it must stay declared after it: members are initialized in the order of their
    // declaration.
    std::string config_ = dir_.file("plant.yaml");
};

// These names follow from configure(): bus hall-a, client id hall and the default prefix tq80. A
// change there has to be made here too.
const std::string kState1 = "tq80/hall-a/1/state";
const std::string kState2 = "tq80/hall-a/2/state";
const std::string kAvailability1 = "tq80/hall-a/1/availability";
const std::string kBridge = "tq80/bridge/hall/availability";

TEST_F(Tq80dOnABroker, EveryStateIsThePlantsAndASensorErrorIsNull) {
    configure();
    // Subscribes before tq80d starts, so the first messages are heard as well.
    Subscriber sub(broker_.port());
    Tq80d d(config_);
    ASSERT_TRUE(
        sub.waitUntil([&] { return sub.last().count(kState1) && sub.last().count(kState2); }, 10s))
        << d.log();
    // Messages go on arriving, so the checks below read one copy instead of a map that changes
    // under them.
    const auto last = sub.lastCopy();
    const json one = json::parse(last.at(kState1));
    const json two = json::parse(last.at(kState2));
    EXPECT_DOUBLE_EQ(one["temperatures"][0].get<double>(), 25.3);
    EXPECT_EQ(one["sensor_error"], json(std::vector<bool>(8, false)));
    EXPECT_DOUBLE_EQ(two["temperatures"][7].get<double>(), -7.5);
    EXPECT_TRUE(two["temperatures"][4].is_null()) << two;
    EXPECT_EQ(two["sensor_error"][4], true);
    EXPECT_EQ(two["sensor_error"][3], false);
    EXPECT_EQ(last.at(kBridge), "online");
    EXPECT_EQ(last.at(kAvailability1), "online");

    const auto metrics = httpGet(http_, "/metrics").value_or("");
    EXPECT_EQ(sample(metrics, "tq80_mqtt_connected"), 1) << metrics;
    // Asks only that the counter is on the page. The optional is true for any value, 0 included.
    EXPECT_TRUE(sample(metrics, "tq80_mqtt_messages_dropped_total")) << metrics;
}

TEST_F(Tq80dOnABroker, TheBridgeIsOfflineWhenTq80dIsKilledAndWhenItStops) {
    configure();
    Subscriber sub(broker_.port());
    {
        Tq80d d(config_);
        ASSERT_TRUE(sub.waitFor(kBridge, "online")) << d.log();
        // SIGKILL leaves the program no chance to say goodbye, so offline can only come from the
        // broker, which publishes the will of a client whose connection breaks.
        d.signal(SIGKILL);
        EXPECT_TRUE(sub.waitFor(kBridge, "offline", 5s)) << "the broker's last will";
    }
    Tq80d d(config_);
    // The last word heard on this topic was the offline of the killed run, so this online belongs
    // to the second run.
    ASSERT_TRUE(sub.waitFor(kBridge, "online")) << d.log();
    // A clean MQTT disconnect makes the broker discard the will, so here tq80d has to publish
    // offline itself before it leaves.
    d.signal(SIGTERM);
    ASSERT_TRUE(sub.waitFor(kBridge, "offline", 5s)) << d.log();
    EXPECT_EQ(d.process().waitExit(5000), 0) << d.log();
}

TEST_F(Tq80dOnABroker, AStationIsOfflineWithinTwoIntervalsOfItsGatewayDyingAndBackAfter) {
    constexpr int kIntervalMs = 300;
    configure("1-2", kIntervalMs);
    Subscriber sub(broker_.port());
    Tq80d d(config_);
    ASSERT_TRUE(sub.waitFor(kAvailability1, "online")) << d.log();
    // Taken before the kill, so the wait for the process to end counts against the limit too.
    const auto died = Clock::now();
    gateway_.kill();
    // The wait is far longer than the limit of 600 ms checked next, so a slow result fails with
    // its measured time instead of a bare timeout.
    ASSERT_TRUE(sub.waitFor(kAvailability1, "offline", 5s)) << d.log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - died);
    EXPECT_LE(took.count(), 2 * kIntervalMs) << d.log();
    EXPECT_EQ(sub.lastCopy().at(kBridge), "online") << "the bridge itself is fine";

    // The gateway returns on its old port, so tq80d must find it again with no change to its
    // config.
    ASSERT_TRUE(gateway_.start());
    EXPECT_TRUE(sub.waitFor(kAvailability1, "online", 10s)) << d.log();
}

TEST_F(Tq80dOnABroker, AfterTheBrokerRestartsStatesAreRetainedAndThePollNeverSlowed) {
    configure("1-2", 100);
    Tq80d d(config_);
    {
        Subscriber sub(broker_.port());
        // The baseline must not start before stations are polled and published, or the startup
        // would lower the rate it is compared with.
        ASSERT_TRUE(sub.waitUntil([&] { return sub.last().count(kState2); }, 10s)) << d.log();
    }
    const double before = requestRate(3000ms);
    broker_.stop();
    // Measured with the broker gone, over the same time as the baseline. A publisher that blocked
    // the poll would show as a lower rate.
    const double during = requestRate(3000ms);
    const auto metrics = httpGet(http_, "/metrics").value_or("");
    EXPECT_EQ(sample(metrics, "tq80_mqtt_connected"), 0) << metrics;
    // Messages that cannot be sent are dropped and counted, so an absent broker does not go
    // unnoticed.
    EXPECT_GT(sample(metrics, "tq80_mqtt_messages_dropped_total").value_or(0), 0) << metrics;
    // Keeps the division below from dividing by zero, and fails if the metrics page could not be
    // read.
    ASSERT_GT(before, 0) << d.log();
    // A tenth less is allowed for timing noise: 20 requests a second before would need at least 18
    // during the outage.
    EXPECT_GE(during / before, 0.9) << during << " against " << before;

    broker_.start();
    ASSERT_TRUE(broker_.running());
    // A broker without persistence forgot everything: what a new subscriber
    // finds retained was published again after the reconnect.
    {
        // Once a state came after the reconnect, what is retained is there.
        Subscriber sub(broker_.port());
        // The long wait leaves tq80d time to notice the broker and connect again.
        ASSERT_TRUE(sub.waitUntil([&] { return sub.last().count(kState2); }, 40s)) << d.log();
    }
    // A second, new subscriber is needed: a broker marks a message as retained when it delivers it
    // because of a new subscription, not when it passes on a live one.
    Subscriber late(broker_.port());
    ASSERT_TRUE(late.waitUntil(
        [&] {
            int retained = 0;
            for (const auto& m : late.all()) {
                // Adds 1 for a retained message on one of the four topics. Live states that arrive
                // meanwhile are not marked and do not count.
                retained += m.retained && (m.topic == kState1 || m.topic == kState2 ||
                                           m.topic == kAvailability1 || m.topic == kBridge);
            }
            return retained >= 4;
        },
        10s))
        << d.log();
    EXPECT_EQ(late.lastCopy().at(kBridge), "online");
}

TEST_F(Tq80dOnABroker, AReloadThatRemovesAStationClearsItsDiscovery) {
    configure("1-2");
    Subscriber sub(broker_.port());
    Tq80d d(config_);
    // Only the client id is set; the other values are defaults, as in the text from mqttText(), so
    // the topics computed here match those that the program uses.
    tq80::daemon::mqtt::MqttConfig shape;
    shape.clientId = "hall";
    const auto gone = tq80::daemon::mqtt::stationDiscoveryTopics(shape, "hall-a", 2);
    const auto kept = tq80::daemon::mqtt::stationDiscoveryTopics(shape, "hall-a", 1);
    ASSERT_FALSE(gone.empty());
    // Builds a condition for waitUntil: each topic was heard, and its last payload is empty, or
    // not, as asked. The flag is captured by value because the parameter is gone once the outer
    // lambda returns, while the topic lists outlive the wait.
    const auto all = [&](const std::vector<std::string>& topics, bool empty) {
        return [&, empty] {
            for (const auto& t : topics) {
                const auto it = sub.last().find(t);
                // A topic that was never heard fails either way, so silence does not pass for a
                // cleared topic.
                if (it == sub.last().end() || it->second.empty() != empty) {
                    return false;
                }
            }
            return true;
        };
    };
    // The discovery of station 2 has to be seen first, or its clearing after the reload would
    // prove nothing.
    ASSERT_TRUE(sub.waitUntil(all(gone, false), 10s)) << d.log();
    configure("1");
    d.signal(SIGHUP);
    ASSERT_TRUE(d.logs("reloaded")) << d.log();
    // An empty retained payload is how MQTT deletes a retained message, and Home Assistant removes
    // the entity on receiving it.
    EXPECT_TRUE(sub.waitUntil(all(gone, true), 5s)) << d.log();
    EXPECT_TRUE(sub.waitUntil(all(kept, false), 1s)) << "station 1 stays";
    EXPECT_EQ(sub.lastCopy()[kState2], "");

    // Nothing of station 2 is left retained for a newcomer.
    Subscriber late(broker_.port());
    ASSERT_TRUE(late.waitUntil([&] { return late.last().count(kState1); }, 5s));
    // Absence cannot be waited for, so this gives any leftover of station 2 a moment to arrive
    // before the check.
    std::this_thread::sleep_for(200ms);
    for (const auto& t : gone) {
        EXPECT_EQ(late.lastCopy().count(t), 0u) << t;
    }
}

TEST_F(Tq80dOnABroker, AReloadThatChangesTheMqttSectionRestartsTheClient) {
    configure();
    Subscriber sub(broker_.port());
    Tq80d d(config_);
    ASSERT_TRUE(sub.waitFor(kBridge, "online")) << d.log();
    // The client id changes from hall to hall2, and with it the bridge's own topic. The bus stays
    // as it was.
    writeFile(config_,
              "buses:\n" + busText("hall-a", gateway_, "1-2", 200) + mqttText(broker_, "hall2"));
    d.signal(SIGHUP);
    ASSERT_TRUE(d.logs("reloaded")) << d.log();
    // The old id's topic must not stay online after the change, since nothing would correct it
    // later. The new id then announces itself on its own topic.
    EXPECT_TRUE(sub.waitFor(kBridge, "offline")) << d.log();
    EXPECT_TRUE(sub.waitFor("tq80/bridge/hall2/availability", "online")) << d.log();
}

// A broker client that cannot start is a config's problem: said, and exit 2.
TEST_F(Tq80dOnABroker, AMissingPasswordFileEndsItWithExit2AndWhy) {
    const std::string absent = dir_.file("absent-password");
    // The added keys are indented to continue the mqtt section, which is why mqttText() has to
    // come last.
    writeFile(config_, "buses:\n" + busText("hall-a", gateway_, "1-2", 200) +
                           mqttText(broker_, "hall") +
                           "  username: tq80d\n  password_file: " + absent + "\n");
    const auto run = tq80::testkit::runProgram(TQ80D_PATH, {config_}, 5000ms);
    EXPECT_EQ(run.code, 2) << run.err;
    // The message must carry the path and the system's own reason, so a user can see which file to
    // put right.
    EXPECT_NE(run.err.find("cannot publish to MQTT: cannot read the MQTT password file " + absent +
                           ": No such file or directory"),
              std::string::npos)
        << run.err;
    // The program must give up before it reports that it has started.
    EXPECT_EQ(run.err.find("started"), std::string::npos) << run.err;
}

TEST(Tq80dTwoOnOneBroker, DifferentClientIdsAndBusesKeepToTheirOwnTopics) {
    Broker broker;
    Gateway a(kPlant), b({"--station", "9"});
    ASSERT_TRUE(a.ready() && b.ready());
    TempDir dir;
    // Neither config has a prometheus section, so the two programs share nothing but the broker.
    writeFile(dir.file("a.yaml"),
              "buses:\n" + busText("hall-a", a, "1-2", 200) + mqttText(broker, "a"));
    writeFile(dir.file("b.yaml"),
              "buses:\n" + busText("hall-b", b, "9", 200) + mqttText(broker, "b"));
    Subscriber sub(broker.port());
    Tq80d da(dir.file("a.yaml"));
    Tq80d db(dir.file("b.yaml"));
    ASSERT_TRUE(sub.waitFor("tq80/bridge/a/availability", "online")) << da.log();
    ASSERT_TRUE(sub.waitFor("tq80/bridge/b/availability", "online")) << db.log();
    ASSERT_TRUE(sub.waitFor("tq80/hall-b/9/availability", "online")) << db.log();
    ASSERT_TRUE(sub.waitUntil([&] { return sub.last().count(kState1); }, 10s)) << da.log();

    // One of them stops: its bridge says offline, the other's topics are
    // untouched and still fresh.
    const std::size_t heard = sub.allCopy().size();
    da.signal(SIGTERM);
    ASSERT_EQ(da.process().waitExit(5000), 0) << da.log();
    ASSERT_TRUE(sub.waitFor("tq80/bridge/a/availability", "offline")) << da.log();
    ASSERT_TRUE(sub.waitUntil(
        [&] {
            int fresh = 0;
            // Counts from the number of messages heard before the stop signal, so older states of
            // station 9 do not pass as fresh.
            for (std::size_t i = heard; i < sub.all().size(); ++i) {
                fresh += sub.all()[i].topic == "tq80/hall-b/9/state";
            }
            return fresh >= 2;
        },
        5s))
        << db.log();
    const auto messages = sub.allCopy();
    // Every topic is one instance's: its bus's or its bridge's, by the names
    // that topics and discovery's node ids are made of.
    const auto of = [](const std::string& topic, const std::string& bus, const std::string& id) {
        // In turn a bus's topics, its stations' discovery, the bridge's topic and the bridge's
        // discovery. The separator at the end of each mark matters: without it a short id such as
        // a would also match longer ids that begin with it.
        for (const std::string& mark : {"tq80/" + bus + "/", "/tq80_" + bus + "_",
                                        "tq80/bridge/" + id + "/", "/tq80d_" + id + "/"}) {
            if (topic.find(mark) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    for (const auto& m : messages) {
        // For two bools, != is an exclusive or: it fails when neither instance owns the topic and
        // also when both do.
        EXPECT_TRUE(of(m.topic, "hall-a", "a") != of(m.topic, "hall-b", "b"))
            << "a topic of neither or both: " << m.topic;
    }
    const auto last = sub.lastCopy();
    EXPECT_EQ(last.at("tq80/bridge/b/availability"), "online");
    EXPECT_EQ(last.at("tq80/hall-b/9/availability"), "online");
    // An empty payload here would mean that the retained state had been cleared, which is meant
    // for removed stations and not for a stop.
    EXPECT_EQ(last.at(kState1).empty(), false) << "a clean stop leaves the last state retained";
}

} // namespace
