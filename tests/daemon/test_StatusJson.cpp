/*
 * Checks the status document that statusJson builds from a plant and a time, using a fixed plant
 * and a fixed clock so that the results do not vary. The document is compared once as a JSON
 * value, for its shape, and once as text, for the way its numbers are written. The remaining tests
 * take the edges: a clock that reads earlier than the data, and a plant with no buses.
 */
#include "tests/daemon/StatusFixture.h"
#include "tq80d/http/StatusJson.h"

#include <gtest/gtest.h>

namespace tq80::daemon::http {
namespace {

using Json = nlohmann::json;

// The document's whole shape, pinned: the status page and scripts read it.
TEST(StatusJson, ShapeOfThePlant) {
    // The time is an argument, so ages such as 0.5 and 75.0 come out the same on every run.
    const Json doc = statusJson(testing::fixturePlant(), testing::kFixtureNow);
    const Json failures0 = {
        {"timeout", 0}, {"crc", 0}, {"exception", 0}, {"short", 0}, {"port", 0}};
    // One null for each of the eight channels: a station without readings keeps the array's full
    // length, so a position still means the same channel.
    const Json nulls =
        Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    // The JSON library turns a braced list into an object when each item is a pair that starts
    // with a string, and into an array otherwise; a pair of braces too few or too many changes the
    // shape. The order of keys in an object does not count in the comparison. Station 2 has null
    // only at its third and seventh channels, and the second bus name carries quotes and a
    // backslash.
    const Json expected = {
        {"time", testing::kFixtureNow},
        {"version", TQ80_VERSION},
        {"buses",
         {{{"name", "line-a"},
           {"up", true},
           {"round_seconds", 0.42},
           {"stations",
            {{{"station", 1},
              {"state", "ok"},
              {"temperatures", {25.3, -0.5, 0.0, 100.0, 204.7, -204.8, -99.9, 0.1}},
              {"module_temperature", 31.2},
              {"age_seconds", 0.5},
              {"requests", 120},
              {"failures",
               {{"timeout", 2}, {"crc", 1}, {"exception", 0}, {"short", 0}, {"port", 0}}},
              {"device_changes", 1},
              {"quarantined", false}},
             {{"station", 2},
              {"state", "sensor error"},
              {"temperatures", {25.3, -0.5, nullptr, 100.0, 204.7, -204.8, nullptr, 0.1}},
              {"module_temperature", nullptr},
              {"age_seconds", 0.5},
              {"requests", 120},
              {"failures",
               {{"timeout", 2}, {"crc", 1}, {"exception", 0}, {"short", 0}, {"port", 0}}},
              {"device_changes", 0},
              {"quarantined", false}},
             {{"station", 3},
              {"state", "not answering"},
              {"temperatures", nulls},
              {"module_temperature", nullptr},
              {"age_seconds", 75.0},
              {"requests", 120},
              {"failures",
               {{"timeout", 4}, {"crc", 0}, {"exception", 0}, {"short", 0}, {"port", 0}}},
              {"device_changes", 1},
              {"quarantined", false}},
             {{"station", 4},
              {"state", "quarantined"},
              {"temperatures", nulls},
              {"module_temperature", nullptr},
              {"age_seconds", nullptr},
              {"requests", 9},
              {"failures",
               {{"timeout", 6}, {"crc", 0}, {"exception", 1}, {"short", 1}, {"port", 1}}},
              {"device_changes", 0},
              {"quarantined", true}},
             {{"station", 5},
              {"state", "unknown"},
              {"temperatures", nulls},
              {"module_temperature", nullptr},
              {"age_seconds", nullptr},
              {"requests", 0},
              {"failures", failures0},
              {"device_changes", 0},
              {"quarantined", false}}}}},
          {{"name", "plant \"north\"\\hall"},
           {"up", false},
           {"round_seconds", nullptr},
           {"stations",
            {{{"station", 247},
              {"state", "not answering"},
              {"temperatures", nulls},
              {"module_temperature", nullptr},
              {"age_seconds", nullptr},
              {"requests", 3},
              {"failures",
               {{"timeout", 0}, {"crc", 0}, {"exception", 0}, {"short", 0}, {"port", 3}}},
              {"device_changes", 0},
              {"quarantined", false}}}}}}},
    };
    EXPECT_EQ(doc, expected) << doc.dump(1);
}

// Temperatures go out as the decimals they are, in the text itself.
TEST(StatusJson, TemperaturesAreWrittenAsTheirDecimals) {
    // Comparing values would not be enough, since the library holds 100 and 100.0 equal. The text
    // tells them apart, and dump() without an indent writes no spaces, so the search strings have
    // none either.
    const std::string text = statusJson(testing::fixturePlant(), testing::kFixtureNow).dump();
    EXPECT_NE(text.find("[25.3,-0.5,0.0,100.0,204.7,-204.8,-99.9,0.1]"), std::string::npos) << text;
    EXPECT_NE(text.find("[25.3,-0.5,null,100.0,204.7,-204.8,null,0.1]"), std::string::npos);
}

// Station 1 is 0.5 s old at the fixture's time. Asked 100 s earlier, plain subtraction would give
// -99.5; the document must say 0.
TEST(StatusJson, AClockSteppedBackGivesAnAgeOfZero) {
    const Json doc = statusJson(testing::fixturePlant(), testing::kFixtureNow - 100);
    EXPECT_EQ(doc["buses"][0]["stations"][0]["age_seconds"], 0.0);
}

// With no buses the key is still there and holds an empty array, so a reader can loop over it
// without a special case.
TEST(StatusJson, APlantWithoutBuses) {
    // Json::array() is spelled out because empty braces would make a null. The parentheses around
    // the expected value keep the macro from splitting it at its commas.
    EXPECT_EQ(statusJson({}, 5.0),
              (Json{{"time", 5.0}, {"version", TQ80_VERSION}, {"buses", Json::array()}}));
}

} // namespace
} // namespace tq80::daemon::http
