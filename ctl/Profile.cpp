/*
 * Turns what was read from a device into a JSON document, and such a document back into register
 * values to write. On the way back the text is parsed while repeated top-level keys are noted,
 * then the tree is checked key by key. The first fault found throws a Refusal, which becomes the
 * error text of the result, so half-checked settings never come out. Both directions use the same
 * lists of names, in which the position of an entry is its register code.
 */
#include "ctl/Profile.h"

#include "ctl/Format.h"
#include "device/Registers.h"
#include "serial/Global.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <set>

namespace tq80::ctl {

namespace {

using nlohmann::json;

// Must hold each key that profileJson writes, or a document made by dump would be refused as
// having an unknown key. The order matters only for the text of that refusal.
constexpr std::array<std::string_view, 9> kKeys = {
    "station",     "baud", "stop", "parity", "sensor", "offsets", "id", "module_temperature",
    "temperatures"};

// Thrown by the checks below and caught in parseProfile. It does not derive from std::exception,
// so a handler for the library's exceptions does not take it.
struct Refusal {
    std::string message;
};

std::string keyName(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

template <std::size_t N>
Json listEntryJson(const std::array<std::string_view, N>& list, std::uint16_t code) {
    // The bound is checked before the list is indexed: in a list of three entries code 2 gives the
    // last one and code 3 gives null.
    return code < N ? Json(std::string(list[code])) : Json(nullptr);
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, so each byte goes in as
    // unsigned char; bytes of non-ASCII text would be negative where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A whole number in range, or a refusal naming the key.
long long wholeNumber(const json& v, std::string_view key, long long min, long long max,
                      const std::string& allowed) {
    // Goes by how the number is written: 9600.0 is a floating-point value to the parser and is
    // refused, though it is whole.
    if (!v.is_number_integer()) {
        throw Refusal{keyName(key) + " must be a whole number, not " + v.dump()};
    }
    const bool negative = v.is_number_unsigned() ? false : v.get<long long>() < 0;
    // An unsigned value above LLONG_MAX is cut down to it before the cast. Otherwise
    // 18446744073709551615 would turn into -1 and could pass a range that allows negative numbers.
    const long long n = negative ? v.get<long long>()
                                 : static_cast<long long>(std::min<unsigned long long>(
                                       v.get<unsigned long long>(), LLONG_MAX));
    if (n < min || n > max) {
        throw Refusal{keyName(key) + ": " + v.dump() + " is out of range: allowed " + allowed};
    }
    return n;
}

// Returns the position of the matching entry, which is the register code: the third entry gives 2.
// Case is ignored on both sides, and the refusal quotes the value as the document gave it.
template <std::size_t N>
std::uint16_t listChoice(const json& v, std::string_view key,
                         const std::array<std::string_view, N>& list) {
    std::string allowed;
    for (std::size_t i = 0; i < N; ++i) {
        allowed += (i ? ", " : "") + std::string(list[i]);
    }
    if (!v.is_string()) {
        throw Refusal{keyName(key) + " must be a string, one of " + allowed + ", not " + v.dump()};
    }
    const std::string text = lower(v.get<std::string>());
    for (std::size_t i = 0; i < N; ++i) {
        if (text == lower(std::string(list[i]))) {
            return static_cast<std::uint16_t>(i);
        }
    }
    throw Refusal{keyName(key) + ": " + v.dump() + " is not allowed: allowed " + allowed};
}

// A number with at most one decimal, as tenths. Decided within a hair of
// the nearest tenth: 12.7 is stored as 12.6999..., 12.70000001 is not 12.7.
std::int16_t tenthsOf(const json& v, const std::string& where, int min, int max) {
    if (!v.is_number()) {
        throw Refusal{where + " must be a number, not " + v.dump()};
    }
    const double x = v.get<double>();
    const double scaled = x * 10.0;
    // Range comes before decimals, so that a value far outside is reported as such. The half tenth
    // of slack leaves near misses to the next check: with max 100, 10.04 scales to 100.4, passes
    // here and is refused for its second decimal. A value such as 1e308 overflows to infinity when
    // scaled and is caught by isfinite.
    if (!std::isfinite(scaled) || scaled < min - 0.5 || scaled > max + 0.5) {
        throw Refusal{where + ": " + v.dump() + " is out of range: allowed " + oneDecimal(min) +
                      " to " + oneDecimal(max)};
    }
    const double rounded = std::round(scaled);
    // The tolerance absorbs only the error of binary fractions. 12.75 scales to 127.5, rounds to
    // 128 and is half a tenth off, so it is refused and not rounded silently.
    if (std::fabs(scaled - rounded) > 1e-9) {
        throw Refusal{where + ": " + v.dump() +
                      " has more than one decimal: the device holds tenths of a degree"};
    }
    if (rounded < min || rounded > max) {
        throw Refusal{where + ": " + v.dump() + " is out of range: allowed " + oneDecimal(min) +
                      " to " + oneDecimal(max)};
    }
    return static_cast<std::int16_t>(rounded);
}

// Hands back the same array it was given, by reference, so the document must outlive the result.
// Only the shape is checked here; the elements are left to the caller.
const json& eightChannels(const json& v, std::string_view key) {
    if (!v.is_array() || v.size() != static_cast<std::size_t>(device::kChannels)) {
        throw Refusal{keyName(key) + " must be an array of eight values, CH1 to CH8, not " +
                      v.dump()};
    }
    return v;
}

// Channels count from 1 in messages: index 0 of offsets reads "offsets", CH1.
std::string channelWhere(std::string_view key, std::size_t i) {
    return keyName(key) + ", CH" + std::to_string(i + 1);
}

// The settings are checked in the order written here, not in the document's, and only the first
// fault is reported. A key left out leaves its optional empty; a null setting is refused, while a
// null measurement passes.
ProfileSettings settingsOf(const json& doc, bool forceRate) {
    if (!doc.is_object()) {
        // Objects do not get here, so array is the one type name that takes "an".
        throw Refusal{"the document must be a JSON object, as dump writes it, not " +
                      std::string(doc.type_name() == std::string("array") ? "an " : "a ") +
                      doc.type_name()};
    }
    std::string known;
    for (std::string_view k : kKeys) {
        known += (known.empty() ? "" : ", ") + std::string(k);
    }
    for (const auto& item : doc.items()) {
        // An unknown key is refused rather than skipped, as a misspelt setting would otherwise go
        // unwritten without a word.
        if (std::find(kKeys.begin(), kKeys.end(), item.key()) == kKeys.end()) {
            throw Refusal{"unknown key " + keyName(item.key()) + ": allowed " + known};
        }
    }
    ProfileSettings s;
    // The library's operator[] on a const document requires the key to exist, so contains() comes
    // before each lookup.
    if (doc.contains("offsets")) {
        const json& a = eightChannels(doc["offsets"], "offsets");
        std::vector<std::uint16_t> values;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Negative offsets go on the wire in two's complement: -1.5 becomes -15 tenths and is
            // kept as 65521.
            values.push_back(static_cast<std::uint16_t>(
                tenthsOf(a[i], channelWhere("offsets", i), kMinOffsetTenths, kMaxOffsetTenths)));
        }
        s.offsets = values;
    }
    if (doc.contains("sensor")) {
        s.sensor = listChoice(doc["sensor"], "sensor", lists::kSensor);
    }
    if (doc.contains("baud")) {
        std::string allowed;
        for (std::int32_t r : lists::writableRates()) {
            allowed += (allowed.empty() ? "" : ", ") + std::to_string(r);
        }
        const json& v = doc["baud"];
        // The range only rules out what cannot be a rate and keeps the casts to 32 bits below
        // exact. Whether the device knows the rate is decided by baudCode.
        const long long rate = wholeNumber(v, "baud", 1, INT32_MAX, allowed);
        const auto code = lists::baudCode(static_cast<std::int32_t>(rate));
        if (!code) {
            throw Refusal{"\"baud\": " + v.dump() +
                          " is not a rate the device can run at: allowed " + allowed};
        }
        // A negative code means the serial side has no setting for this rate, and Link::open would
        // refuse it. forceRate lifts this check alone; a rate without a device code stays refused.
        if (Global::BaudToCode(static_cast<std::int32_t>(rate)) < 0 && !forceRate) {
            throw Refusal{"\"baud\": " + v.dump() +
                          " is a rate the device can run at, but no serial port here can be set "
                          "to it: after a restart nothing here could reach the device again. "
                          "Give --force to write it all the same"};
        }
        s.baud = *code;
    }
    if (doc.contains("stop")) {
        // "1.0" as dump writes it, or the number 1, 1.5 or 2.
        const json& v = doc["stop"];
        std::optional<std::uint16_t> code;
        std::string asText;
        std::string asNumber;
        // Runs to the end even after a match, because the same pass builds both lists of allowed
        // values for the refusal.
        for (std::size_t i = 0; i < lists::kStop.size(); ++i) {
            const std::string_view entry = lists::kStop[i];
            // Dereferenced without a check, so each entry of kStop must parse as a number with a
            // point.
            const double bits = *ParseNumber(entry, '.');
            // A string must equal the entry exactly, while a number is compared by value: the
            // number 1 matches "1.0", the string "1" does not. Comparing doubles with == works
            // because 1, 1.5 and 2 are exact in binary.
            if ((v.is_string() && v.get<std::string>() == entry) ||
                (v.is_number() && v.get<double>() == bits)) {
                code = static_cast<std::uint16_t>(i);
            }
            asText += (i ? ", \"" : "\"") + std::string(entry) + "\"";
            // Drops a trailing ".0" for the list of numbers: "1.0" is shown as 1, "1.5" stays.
            asNumber +=
                (i ? ", " : "") +
                std::string(entry.ends_with(".0") ? entry.substr(0, entry.size() - 2) : entry);
        }
        if (!code) {
            throw Refusal{"\"stop\": " + v.dump() +
                          (v.is_string() || v.is_number() ? " is not allowed"
                                                          : " must be a string or a number") +
                          ": allowed " + asText + " (or " + asNumber + ")"};
        }
        s.stop = code;
    }
    if (doc.contains("parity")) {
        s.parity = listChoice(doc["parity"], "parity", lists::kParity);
    }
    if (doc.contains("station")) {
        s.station = static_cast<std::uint16_t>(
            wholeNumber(doc["station"], "station", kMinStation, kMaxStation,
                        std::to_string(kMinStation) + " to " + std::to_string(kMaxStation)));
    }
    // Read only, and still checked: a document that says nonsense anywhere is
    // not one to trust with the rest.
    if (doc.contains("id")) {
        // Called for its refusal only; the number is not kept.
        wholeNumber(doc["id"], "id", 0, 0xFFFF, "0 to 65535");
    }
    // The limits are those of a signed 16-bit register in tenths, -3276.8 to 3276.7, and not a
    // plausible temperature range.
    const auto measurement = [](const json& v, const std::string& where) {
        if (!v.is_null()) {
            tenthsOf(v, where, INT16_MIN, INT16_MAX);
        }
    };
    if (doc.contains("module_temperature")) {
        measurement(doc["module_temperature"], keyName("module_temperature"));
    }
    if (doc.contains("temperatures")) {
        const json& a = eightChannels(doc["temperatures"], "temperatures");
        for (std::size_t i = 0; i < a.size(); ++i) {
            measurement(a[i], channelWhere("temperatures", i));
        }
    }
    return s;
}

} // namespace

std::string profileJson(const Profile& p) {
    const auto rate = lists::baudOfCode(p.baudCode);
    Json doc;
    doc["station"] = p.station;
    // A code without a rate gives null, which wholeNumber refuses when the document is read back.
    doc["baud"] = rate ? Json(*rate) : Json(nullptr);
    doc["stop"] = listEntryJson(lists::kStop, p.stopCode);
    doc["parity"] = listEntryJson(lists::kParity, p.parityCode);
    doc["sensor"] = listEntryJson(lists::kSensor, p.sensorCode);
    doc["offsets"] = tenthsJson(p.offsets);
    doc["id"] = p.id;
    doc["module_temperature"] = tenthsJson(p.moduleTemp);
    doc["temperatures"] = tenthsJson(p.temperatures);
    return jsonDocument(doc);
}

// On success error is empty; on a refusal settings is empty and error says why.
ParsedProfile parseProfile(std::string_view text, bool forceRate) {
    // The parser keeps the last of two equal keys; a document that gives one
    // twice is refused instead of guessed at.
    std::set<std::string> seen;
    std::string twice;
    const json::parser_callback_t noteKeys = [&](int depth, json::parse_event_t event,
                                                 json& parsed) {
        // Depth 1 is the document's own object, so equal keys in nested objects are not counted.
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            // insert() reports false for a key already seen. Only the first repeated key is kept
            // for the message.
            if (!seen.insert(parsed.get<std::string>()).second && twice.empty()) {
                twice = parsed.get<std::string>();
            }
        }
        // True keeps the element in the document; false would drop it.
        return true;
    };
    json doc;
    try {
        doc = json::parse(text.begin(), text.end(), noteKeys);
    } catch (const json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 2, column 3: ..."
        std::string what = e.what();
        // Cuts off the library's tag up to the first "] ", so that the text begins with "parse
        // error at line". A message without the tag is kept whole.
        if (const auto end = what.find("] ");
            what.rfind("[json.", 0) == 0 && end != std::string::npos) {
            what = what.substr(end + 2);
        }
        return {std::nullopt, "not JSON: " + what};
    }
    // Must be asked before the values are read, as the tree no longer shows that a key came twice.
    if (!twice.empty()) {
        return {std::nullopt, "the key " + keyName(twice) + " is given twice"};
    }
    try {
        return {settingsOf(doc, forceRate), {}};
    } catch (const Refusal& r) {
        return {std::nullopt, r.message};
    } catch (const json::exception& e) {
        return {std::nullopt, e.what()};
    }
}

} // namespace tq80::ctl
