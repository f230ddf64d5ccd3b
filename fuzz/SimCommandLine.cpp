// tq80sim's command line on arbitrary words: the parse must end in options
// or a refusal, never abort or throw; a refusal never repeats a long word
// whole; and what it accepts is a device it can serve.
//
// Input: the words, apart by NUL bytes.

#include "fuzz/Harness.h"
#include "fuzz/Words.h"
#include "sim/SimOptions.h"

#include <exception>
#include <set>
#include <string>
#include <vector>

namespace tq80::fuzz {

namespace {

void checkAccepted(const sim::SimOptions& o) {
    FUZZ_CHECK(!o.stations.empty(), "no station accepted");
    const std::set<int> distinct(o.stations.begin(), o.stations.end());
    FUZZ_CHECK(distinct.size() == o.stations.size(), "a station list with a station twice");
    FUZZ_CHECK(*distinct.begin() >= 1 && *distinct.rbegin() <= 247,
               "a station beyond 1 to 247 accepted");
    const auto channelOk = [](int ch) { return ch >= 1 && ch <= 8; };
    for (const auto& t : o.temperatures) {
        FUZZ_CHECK(channelOk(t.value.first),
                   "a temperature for channel " + std::to_string(t.value.first) + " accepted");
    }
    for (const auto& t : o.offsets) {
        FUZZ_CHECK(channelOk(t.value.first),
                   "an offset for channel " + std::to_string(t.value.first) + " accepted");
    }
    for (const auto& t : o.sensorErrors) {
        FUZZ_CHECK(channelOk(t.value), "a sensor error on channel " + std::to_string(t.value));
    }
    FUZZ_CHECK(o.faultRate >= 0.0 && o.faultRate <= 1.0, "a fault rate beyond 0 to 1 accepted");
    FUZZ_CHECK(o.listen.empty() || o.link.empty(), "--listen and --link both accepted");
}

} // namespace

void SimCommandLine(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words = wordsOf(data, size);
    sim::ParsedOptions parsed;
    try {
        parsed = sim::parseOptions(words);
    } catch (const std::exception& e) {
        Fail(__FILE__, __LINE__, std::string("the parse threw: ") + e.what());
    } catch (...) {
        Fail(__FILE__, __LINE__, "the parse threw something");
    }
    FUZZ_CHECK(parsed.options.has_value() == parsed.error.empty(),
               "options and a refusal at once, or neither: " + parsed.error);
    if (!parsed.options) {
        if (const std::string* w = wordRepeatedIn(parsed.error, words)) {
            Fail(__FILE__, __LINE__,
                 "a refusal repeats a word of " + std::to_string(w->size()) +
                     " bytes: " + parsed.error.substr(0, 300));
        }
        return;
    }
    checkAccepted(*parsed.options);
}

} // namespace tq80::fuzz
