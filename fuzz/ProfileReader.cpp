// apply's profile reader on arbitrary bytes, checked against nlohmann's own
// DOM parser read another way: what it takes must be a JSON object that the
// parser takes too, with each setting the value the DOM holds; what it
// refuses, it refuses in a bounded message; standard input reads as the text
// does; and --force only ever lets more through.
//
// Input: the document's bytes, as they stand.

#include "ctl/commands/DeviceCommand.h"
#include "ctl/profile/Profile.h"
#include "fuzz/Harness.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace tq80::fuzz {

namespace {

using ctl::ParsedProfile;
using ctl::ProfileSettings;
using nlohmann::json;

// However long the document, a refusal quotes at most a few values, each
// cut to cli::kShownValueMax characters with its length after it, and the lists of
// what is allowed.
constexpr std::size_t kLongestRefusal = 600;

bool sameSettings(const ProfileSettings& a, const ProfileSettings& b) {
    return a.offsets == b.offsets && a.sensor == b.sensor && a.baud == b.baud && a.stop == b.stop &&
           a.parity == b.parity && a.station == b.station;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An accepted document, read again by the DOM parser: the settings must be
// the values it holds.
void checkAccepted(std::string_view text, const ProfileSettings& s) {
    FUZZ_CHECK(text.find('\0') == std::string_view::npos, "a document with a NUL byte was taken");
    json doc;
    try {
        doc = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        Fail(__FILE__, __LINE__, std::string("taken, but the DOM parser refuses it: ") + e.what());
    }
    FUZZ_CHECK(doc.is_object(), "a document that is no object was taken");
    FUZZ_CHECK(s.station.has_value() == doc.contains("station"), "station taken or lost");
    if (s.station) {
        FUZZ_CHECK(doc["station"].is_number_integer() &&
                       doc["station"].get<long long>() == static_cast<long long>(*s.station),
                   "station is not the document's");
        FUZZ_CHECK(*s.station >= ctl::kMinStation && *s.station <= ctl::kMaxStation,
                   "station out of range taken");
    }
    FUZZ_CHECK(s.offsets.has_value() == doc.contains("offsets"), "offsets taken or lost");
    if (s.offsets) {
        FUZZ_CHECK(s.offsets->size() == 8 && doc["offsets"].size() == 8, "not eight offsets");
        for (std::size_t i = 0; i < 8; ++i) {
            const auto tenths = static_cast<std::int16_t>((*s.offsets)[i]);
            const json& v = doc["offsets"][i];
            FUZZ_CHECK(v.is_number(), "an offset that is no number was taken");
            // The double lies within its rounding of the digits as written.
            FUZZ_CHECK(std::fabs(v.get<double>() * 10.0 - tenths) < 1e-6,
                       "offset CH" + std::to_string(i + 1) + " is " + std::to_string(tenths) +
                           " tenths, the document says " + v.dump());
            FUZZ_CHECK(tenths >= ctl::kMinOffsetTenths && tenths <= ctl::kMaxOffsetTenths,
                       "offset out of range taken");
        }
    }
    FUZZ_CHECK(s.sensor.has_value() == doc.contains("sensor"), "sensor taken or lost");
    if (s.sensor) {
        FUZZ_CHECK(*s.sensor < ctl::lists::kSensor.size() && doc["sensor"].is_string() &&
                       lower(doc["sensor"].get<std::string>()) ==
                           lower(std::string(ctl::lists::kSensor[*s.sensor])),
                   "sensor is not the document's");
    }
    FUZZ_CHECK(s.parity.has_value() == doc.contains("parity"), "parity taken or lost");
    FUZZ_CHECK(s.stop.has_value() == doc.contains("stop"), "stop taken or lost");
    FUZZ_CHECK(s.baud.has_value() == doc.contains("baud"), "baud taken or lost");
    if (s.baud) {
        const auto rate = ctl::lists::baudOfCode(*s.baud);
        FUZZ_CHECK(rate && doc["baud"].is_number_integer() &&
                       doc["baud"].get<long long>() == static_cast<long long>(*rate),
                   "baud is not the document's");
    }
}

void checkOutcome(const ParsedProfile& p) {
    FUZZ_CHECK(p.ok() == usageMessage(p).empty(),
               "settings and a refusal together, or neither: " + usageMessage(p));
    FUZZ_CHECK(!(!p && p.error().interrupted), "interrupted with no one to interrupt it");
    FUZZ_CHECK(usageMessage(p).size() <= kLongestRefusal,
               "a refusal of " + std::to_string(usageMessage(p).size()) +
                   " characters: " + usageMessage(p).substr(0, 200));
}

} // namespace

void ProfileReader(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedProfile plain = ctl::parseProfile(text, false);
    const ParsedProfile forced = ctl::parseProfile(text, true);
    checkOutcome(plain);
    checkOutcome(forced);
    if (plain) {
        FUZZ_CHECK(forced.ok() && sameSettings(*plain, *forced), "--force changed what was taken");
        checkAccepted(text, *plain);
    }
    if (forced) {
        checkAccepted(text, *forced);
    }

    // Standard input is read as the text is.
    std::string copy(text);
    std::FILE* in = copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "r");
    FUZZ_CHECK(in != nullptr, "no stream for the text");
    const ParsedProfile read = ctl::readProfile(
        "-", in, [] { return false; }, false);
    std::fclose(in);
    FUZZ_CHECK(read.ok() == plain.ok(),
               "standard input read otherwise than the text: " + usageMessage(read));
    if (read) {
        FUZZ_CHECK(sameSettings(*read, *plain), "standard input gave others");
    } else if (text.size() <= ctl::kMostProfileBytes) {
        FUZZ_CHECK(usageMessage(read) ==
                       "standard input: " + usageMessage(plain) + "; nothing was sent",
                   "standard input refused otherwise: " + usageMessage(read));
    }
}

} // namespace tq80::fuzz
