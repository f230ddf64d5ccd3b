// The mqtt section of tq80d's config: what it gives, and every mistake named
// by its line and key.

#include "tq80d/mqtt/MqttConfig.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <ostream>

namespace tq80::daemon::mqtt {
namespace {

// Feeds short YAML texts to parseMqttSection and checks both outcomes: a config holding the given
// values and defaults, or an empty optional with the problems that explain it. parse() loads the
// text and passes on its mqtt node, so a problem's line counts from the top of the test's own
// text. Problems go into a vector owned by the caller. Two tables hold texts with a single mistake
// and expect exactly one problem from each, so the rest of the text must stay valid. Good broker
// URLs skip YAML and go straight to parseBrokerUrl.
std::optional<MqttConfig> parse(const std::string& yaml, std::vector<ConfigProblem>& problems) {
    const YAML::Node document = YAML::Load(yaml);
    return parseMqttSection(document["mqtt"], problems);
}

TEST(MqttConfig, AFullSectionGivesEveryKey) {
    std::vector<ConfigProblem> problems;
    const auto config = parse("mqtt:\n"
                              "  broker: mqtt://127.0.0.1:1883\n"
                              "  client_id: tq80d-hall\n"
                              "  prefix: tq80\n"
                              "  qos: 1\n"
                              "  publish: on-change\n"
                              "  heartbeat: 60s\n"
                              "  homeassistant: true\n",
                              problems);
    // The streamed message is evaluated only when the assertion fails, so at(0) does not touch the
    // empty vector of a good parse. A refusal that named no problem would throw here.
    ASSERT_TRUE(config) << problems.at(0).key << ": " << problems.at(0).message;
    EXPECT_EQ(config->broker, (BrokerAddress{false, "127.0.0.1", 1883}));
    EXPECT_EQ(config->clientId, "tq80d-hall");
    EXPECT_EQ(config->prefix, "tq80");
    EXPECT_EQ(config->qos, 1);
    EXPECT_EQ(config->publish, PublishMode::OnChange);
    EXPECT_EQ(config->heartbeatSeconds, 60);
    EXPECT_TRUE(config->homeassistant);
    // Neither discovery_prefix nor protocol is in the text above, so these last two are the
    // defaults.
    EXPECT_EQ(config->discoveryPrefix, "homeassistant");
    EXPECT_EQ(config->protocol, ProtocolVersion::V311);
}

TEST(MqttConfig, TlsUserAndTheOtherChoices) {
    std::vector<ConfigProblem> problems;
    const auto config = parse("mqtt:\n"
                              "  broker: mqtts://[::1]\n"
                              "  qos: 2\n"
                              "  publish: every-reading\n"
                              "  heartbeat: 1.5m\n"
                              "  homeassistant: no\n"
                              "  discovery_prefix: ha/site\n"
                              "  protocol: 5\n"
                              "  ca_file: /etc/tq80d/ca.pem\n"
                              "  cert_file: /etc/tq80d/client.pem\n"
                              "  key_file: /etc/tq80d/client.key\n"
                              "  username: hall\n"
                              "  password_file: /etc/tq80d/mqtt.password\n",
                              problems);
    ASSERT_TRUE(config) << problems.at(0).key << ": " << problems.at(0).message;
    // No port is given, so the scheme picks it: 8883 for mqtts. The brackets only fence the IPv6
    // address within the URL and are not part of the host.
    EXPECT_EQ(config->broker, (BrokerAddress{true, "::1", 8883}));
    EXPECT_EQ(config->qos, 2);
    EXPECT_EQ(config->publish, PublishMode::EveryReading);
    // A fraction is allowed before the unit: 1.5 minutes times 60 is 90 seconds.
    EXPECT_EQ(config->heartbeatSeconds, 90);
    // The YAML word no counts as false here, as well as the plain true and false.
    EXPECT_FALSE(config->homeassistant);
    EXPECT_EQ(config->discoveryPrefix, "ha/site");
    EXPECT_EQ(config->protocol, ProtocolVersion::V5);
    EXPECT_EQ(config->caFile, "/etc/tq80d/ca.pem");
    EXPECT_EQ(config->certFile, "/etc/tq80d/client.pem");
    EXPECT_EQ(config->keyFile, "/etc/tq80d/client.key");
    EXPECT_EQ(config->username, "hall");
    EXPECT_EQ(config->passwordFile, "/etc/tq80d/mqtt.password");
    // No client id given: one of this host, usable in a topic.
    EXPECT_EQ(config->clientId.rfind("tq80d", 0), 0u);
    // The id becomes one level of the bridge's availability topic. A slash would split that level,
    // and + and # are MQTT's wildcards. Dots and spaces are kept out too, so a dotted host name
    // cannot go in as it stands.
    EXPECT_EQ(config->clientId.find_first_of("/+# ."), std::string::npos);
}

struct Mistake {
    const char* yaml; // the lines under "mqtt:", after "  broker: mqtt://h" on line 2
    int line;
    const char* key;
    const char* words; // a part of the message
};

// The row's key, for the test's name.
void PrintTo(const Mistake& m, std::ostream* os) {
    *os << m.key;
}

class MqttConfigMistake : public testing::TestWithParam<Mistake> {};

TEST_P(MqttConfigMistake, IsNamedByLineAndKey) {
    const Mistake& m = GetParam();
    std::vector<ConfigProblem> problems;
    // The valid broker in front keeps a missing broker from adding a second problem to each row.
    const std::string yaml = std::string("mqtt:\n  broker: mqtt://h\n") + m.yaml;
    EXPECT_FALSE(parse(yaml, problems));
    // Stops the test before problems[0] is read from an empty vector. It also refuses follow-on
    // complaints: one mistake must give one problem.
    ASSERT_EQ(problems.size(), 1u) << yaml;
    EXPECT_EQ(problems[0].line, m.line) << yaml;
    EXPECT_EQ(problems[0].key, m.key) << yaml;
    EXPECT_NE(problems[0].message.find(m.words), std::string::npos) << yaml << "\n"
                                                                    << problems[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MqttConfigMistake,
    testing::Values(
        Mistake{"  retain: true\n", 3, "mqtt.retain", "is not a key of mqtt"},
        Mistake{"  qos: 3\n", 3, "mqtt.qos", "must be 0, 1 or 2"},
        Mistake{"  qos: one\n", 3, "mqtt.qos", "must be 0, 1 or 2"},
        Mistake{"  publish: sometimes\n", 3, "mqtt.publish", "on-change or every-reading"},
        Mistake{"  heartbeat: soon\n", 3, "mqtt.heartbeat", "from 1s to 24h"},
        Mistake{"  heartbeat: 60x\n", 3, "mqtt.heartbeat", "from 1s to 24h"},
        Mistake{"  heartbeat: 0s\n", 3, "mqtt.heartbeat", "from 1s to 24h"},
        Mistake{"  heartbeat: 2d\n", 3, "mqtt.heartbeat", "from 1s to 24h"},
        Mistake{"  heartbeat: -5s\n", 3, "mqtt.heartbeat", "from 1s to 24h"},
        Mistake{"  homeassistant: maybe\n", 3, "mqtt.homeassistant", "true or false"},
        Mistake{"  protocol: 4\n", 3, "mqtt.protocol", "3.1.1 or 5"},
        Mistake{"  client_id: hall/1\n", 3, "mqtt.client_id", "letters, digits"},
        Mistake{"  client_id: ''\n", 3, "mqtt.client_id", "letters, digits"},
        Mistake{"  prefix: tq80/#\n", 3, "mqtt.prefix", "without + or #"},
        Mistake{"  prefix: /tq80\n", 3, "mqtt.prefix", "leading or trailing /"},
        Mistake{"  discovery_prefix: a//b\n", 3, "mqtt.discovery_prefix", "an empty level"},
        Mistake{"  qos: 1\n  qos: 2\n", 4, "mqtt.qos", "given twice"},
        Mistake{"  prefix: [a, b]\n", 3, "mqtt.prefix", "a single value"},
        Mistake{"\n\n  ca_file: /ca.pem\n", 5, "mqtt.ca_file", "use mqtts://"},
        Mistake{"  username: u\n  password_file: ''\n", 4, "mqtt.password_file", "not be empty"},
        Mistake{"  password_file: /p\n", 3, "mqtt.password_file", "needs username"}));

struct BrokerMistake {
    const char* url;
    const char* words;
};

void PrintTo(const BrokerMistake& m, std::ostream* os) {
    for (const char* p = m.url; *p; ++p) {
        *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    }
}

class MqttBrokerUrl : public testing::TestWithParam<BrokerMistake> {};

TEST_P(MqttBrokerUrl, IsRefusedOnItsLine) {
    std::vector<ConfigProblem> problems;
    const std::string yaml = std::string("mqtt:\n  qos: 0\n  broker: \"") + GetParam().url + "\"\n";
    EXPECT_FALSE(parse(yaml, problems));
    // A refused URL must not be reported again as a missing broker.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 3);
    EXPECT_EQ(problems[0].key, "mqtt.broker");
    EXPECT_NE(problems[0].message.find(GetParam().words), std::string::npos) << problems[0].message;
}

// Ports 0 and 65536 are the nearest values outside the range on either side. A URL with a user and
// password is refused with a message that points to password_file.
INSTANTIATE_TEST_SUITE_P(Table, MqttBrokerUrl,
                         testing::Values(BrokerMistake{"tcp://h:1883", "mqtt:// or mqtts://"},
                                         BrokerMistake{"127.0.0.1:1883", "mqtt:// or mqtts://"},
                                         BrokerMistake{"mqtt://", "names no host"},
                                         BrokerMistake{"mqtt://h:", "without a port"},
                                         BrokerMistake{"mqtt://h:0", "from 1 to 65535"},
                                         BrokerMistake{"mqtt://h:65536", "from 1 to 65535"},
                                         BrokerMistake{"mqtt://h:18x", "from 1 to 65535"},
                                         BrokerMistake{"mqtt://h/x", "no path"},
                                         BrokerMistake{"mqtt://u:secret@h", "password_file"},
                                         BrokerMistake{"mqtts://[::1", "closing ]"}));

TEST(MqttConfig, BrokerUrlsThatAreGood) {
    struct Case {
        const char* url;
        BrokerAddress want;
    };
    const Case cases[] = {{"mqtt://broker.plant", {false, "broker.plant", 1883}},
                          {"mqtts://broker.plant", {true, "broker.plant", 8883}},
                          {"mqtt://10.0.0.5:11883/", {false, "10.0.0.5", 11883}},
                          {"mqtts://[fd00::1]:8884", {true, "fd00::1", 8884}}};
    for (const Case& c : cases) {
        std::string why;
        const auto got = parseBrokerUrl(c.url, why);
        ASSERT_TRUE(got) << c.url << ": " << why;
        EXPECT_EQ(*got, c.want) << c.url;
    }
}

TEST(MqttConfig, EveryMistakeIsNamedNotOnlyTheFirst) {
    std::vector<ConfigProblem> problems;
    EXPECT_FALSE(parse("mqtt:\n  qos: 5\n  publish: x\n  cert_file: /c\n", problems));
    // Problems come in a fixed order: first those of single keys as they stand in the text, then
    // those that need the whole section.
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0].key, "mqtt.qos");
    EXPECT_EQ(problems[1].key, "mqtt.publish");
    // Then the section's own: no broker, and a certificate without its key.
    EXPECT_EQ(problems[2].key, "mqtt.broker");
    EXPECT_EQ(problems[2].line, 2);
    EXPECT_EQ(problems[3].key, "mqtt.cert_file");
    EXPECT_EQ(problems[3].line, 4);
}

TEST(MqttConfig, ASectionThatIsNoMap) {
    // In turn an empty value, a plain string and a list. None can be searched for keys, so one
    // problem on mqtt itself is expected.
    for (const char* yaml : {"mqtt:\n", "mqtt: mqtt://h\n", "mqtt:\n  - broker\n"}) {
        // A new vector for each text, since a problem left from the previous one would break the
        // count.
        std::vector<ConfigProblem> problems;
        EXPECT_FALSE(parse(yaml, problems)) << yaml;
        ASSERT_EQ(problems.size(), 1u) << yaml;
        EXPECT_EQ(problems[0].key, "mqtt") << yaml;
        EXPECT_NE(problems[0].message.find("broker"), std::string::npos) << yaml;
    }
}

} // namespace
} // namespace tq80::daemon::mqtt
