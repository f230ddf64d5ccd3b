#include "ctl/profile/Profile.h"

#include "cli/ShownValue.h"
#include "ctl/output/Format.h"
#include "device/Registers.h"
#include "modbus/NumberText.h"
#include "serial/Global.h"
#include "serial/PathText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace tq80::ctl {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> kKeys = {
    "station",     "baud", "stop", "parity", "sensor", "offsets", "id", "module_temperature",
    "temperatures"};

std::string keyName(std::string_view key) {
    return "\"" + cli::shownValue(key) + "\"";
}

// A non-whole number as written in the document: the double it was read
// into has lost the digits that the rules judge.
using WrittenNumbers = std::map<std::pair<std::string, long>, std::string>;
constexpr long kOwnValue = -1; // the key's own value, not an entry of its array

struct Document {
    json root;
    WrittenNumbers written; // by key and array index
};

// A value of the document, with its text as written when it is a number
// that is not whole (nullptr otherwise: its dump is what was written).
struct Value {
    const json& v;
    const std::string* written = nullptr;
};

Value valueOf(const Document& d, const std::string& key, long index, const json& v) {
    const auto it = d.written.find({key, index});
    return {v, it == d.written.end() ? nullptr : &it->second};
}

std::string shown(const Value& x) {
    return cli::shownValue(x.written ? *x.written
                                     : x.v.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A JSON number's text without its exponent, to be read as the command line
// reads a number: "1.27e1" is "12.7". A value too large for any range or
// too small for a tenth keeps only that; the text stays short.
std::string plainDecimal(std::string_view n) {
    std::string out;
    std::size_t i = 0;
    if (i < n.size() && n[i] == '-') {
        out = "-";
        ++i;
    }
    std::string digits;
    long long point = 0; // the value is 0.<digits> times ten to the point
    bool pastPoint = false;
    for (; i < n.size() && n[i] != 'e' && n[i] != 'E'; ++i) {
        if (n[i] == '.') {
            pastPoint = true;
        } else {
            digits.push_back(n[i]);
            point += pastPoint ? 0 : 1;
        }
    }
    constexpr long long kFar = 1'000'000'000;
    long long exponent = 0;
    if (i < n.size()) {
        ++i;
        const bool negative = i < n.size() && n[i] == '-';
        if (i < n.size() && (n[i] == '-' || n[i] == '+')) {
            ++i;
        }
        for (; i < n.size(); ++i) {
            exponent = std::min(exponent * 10 + (n[i] - '0'), kFar);
        }
        exponent = negative ? -exponent : exponent;
    }
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return out + "0";
    }
    point -= static_cast<long long>(first);
    digits.erase(0, first);
    digits.erase(digits.find_last_not_of('0') + 1);
    point += exponent;
    constexpr long long kBeyondEveryRange = 40;
    if (point > kBeyondEveryRange) {
        return out + "1" + std::string(kBeyondEveryRange, '0');
    }
    if (point < -kBeyondEveryRange) {
        return out + "0.01";
    }
    const auto size = static_cast<long long>(digits.size());
    if (point <= 0) {
        return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    }
    if (point >= size) {
        return out + digits + std::string(static_cast<std::size_t>(point - size), '0');
    }
    const auto whole = static_cast<std::size_t>(point);
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

template <std::size_t N>
Json listEntryJson(const std::array<std::string_view, N>& list, std::uint16_t code) {
    return code < N ? Json(std::string(list[code])) : Json(nullptr);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A whole number in range, or a refusal naming the key.
long long wholeNumber(const Value& x, std::string_view key, long long min, long long max,
                      const std::string& allowed) {
    const json& v = x.v;
    if (!v.is_number_integer()) {
        throw UsageError{keyName(key) + " must be a whole number, not " + shown(x)};
    }
    const bool negative = v.is_number_unsigned() ? false : v.get<long long>() < 0;
    const long long n = negative ? v.get<long long>()
                                 : static_cast<long long>(std::min<unsigned long long>(
                                       v.get<unsigned long long>(), LLONG_MAX));
    if (n < min || n > max) {
        throw UsageError{keyName(key) + ": " + shown(x) + " is out of range: allowed " + allowed};
    }
    return n;
}

template <std::size_t N>
std::uint16_t listChoice(const Value& x, std::string_view key,
                         const std::array<std::string_view, N>& list) {
    const json& v = x.v;
    std::string allowed;
    for (std::size_t i = 0; i < N; ++i) {
        allowed += (i ? ", " : "") + std::string(list[i]);
    }
    if (!v.is_string()) {
        throw UsageError{keyName(key) + " must be a string, one of " + allowed + ", not " +
                         shown(x)};
    }
    const std::string text = lower(v.get<std::string>());
    for (std::size_t i = 0; i < N; ++i) {
        if (text == lower(std::string(list[i]))) {
            return static_cast<std::uint16_t>(i);
        }
    }
    throw UsageError{keyName(key) + ": " + shown(x) + " is not allowed: allowed " + allowed};
}

// A number with at most one decimal, as tenths, judged as the command line
// judges it: on the digits as written, so that 12.70000001 lies above 12.7
// however near a double comes to both.
std::int16_t tenthsOf(const Value& x, const std::string& where, int min, int max) {
    if (!x.v.is_number()) {
        throw UsageError{where + " must be a number, not " + shown(x)};
    }
    // A whole number's dump is its text as written.
    const std::string plain = plainDecimal(x.written ? *x.written : x.v.dump());
    const auto parts = SplitNumber(plain, NumberSyntax{.minus = true, .decimals = true});
    const Tenths t = parts ? TenthsOf(*parts) : Tenths{};
    const TenthsFit fit = parts ? fitTenths(t, min, max) : TenthsFit::OutOfRange;
    if (fit == TenthsFit::OutOfRange) {
        throw UsageError{where + ": " + shown(x) + " is out of range: allowed " + oneDecimal(min) +
                         " to " + oneDecimal(max)};
    }
    if (fit == TenthsFit::MoreDecimals) {
        throw UsageError{where + ": " + shown(x) +
                         " has more than one decimal: the device holds tenths of a degree"};
    }
    return static_cast<std::int16_t>(t.tenths);
}

const json& eightChannels(const json& v, std::string_view key) {
    if (!v.is_array() || v.size() != static_cast<std::size_t>(device::kChannels)) {
        throw UsageError{keyName(key) + " must be an array of eight values, CH1 to CH8, not " +
                         shown({v})};
    }
    return v;
}

std::string channelWhere(std::string_view key, std::size_t i) {
    return keyName(key) + ", CH" + std::to_string(i + 1);
}

ProfileSettings settingsOf(const Document& d, bool forceRate) {
    const json& doc = d.root;
    const auto value = [&](const std::string& key) { return valueOf(d, key, kOwnValue, doc[key]); };
    const auto entry = [&](const std::string& key, std::size_t i) {
        return valueOf(d, key, static_cast<long>(i), doc[key][i]);
    };
    if (!doc.is_object()) {
        throw UsageError{"the document must be a JSON object, as dump writes it, not " +
                         std::string(doc.type_name() == std::string("array") ? "an " : "a ") +
                         doc.type_name()};
    }
    std::string known;
    for (std::string_view k : kKeys) {
        known += (known.empty() ? "" : ", ") + std::string(k);
    }
    for (const auto& item : doc.items()) {
        if (std::find(kKeys.begin(), kKeys.end(), item.key()) == kKeys.end()) {
            throw UsageError{"unknown key " + keyName(item.key()) + ": allowed " + known};
        }
    }
    ProfileSettings s;
    if (doc.contains("offsets")) {
        const json& a = eightChannels(doc["offsets"], "offsets");
        std::vector<std::uint16_t> values;
        for (std::size_t i = 0; i < a.size(); ++i) {
            values.push_back(
                static_cast<std::uint16_t>(tenthsOf(entry("offsets", i), channelWhere("offsets", i),
                                                    kMinOffsetTenths, kMaxOffsetTenths)));
        }
        s.offsets = values;
    }
    if (doc.contains("sensor")) {
        s.sensor = listChoice(value("sensor"), "sensor", lists::kSensor);
    }
    if (doc.contains("baud")) {
        std::string allowed;
        for (std::int32_t r : lists::writableRates()) {
            allowed += (allowed.empty() ? "" : ", ") + std::to_string(r);
        }
        const Value v = value("baud");
        const long long rate = wholeNumber(v, "baud", 1, INT32_MAX, allowed);
        const auto code = lists::baudCode(static_cast<std::int32_t>(rate));
        if (!code) {
            throw UsageError{"\"baud\": " + shown(v) +
                             " is not a rate the device can run at: allowed " + allowed};
        }
        if (Global::BaudToCode(static_cast<std::int32_t>(rate)) < 0 && !forceRate) {
            throw UsageError{"\"baud\": " + shown(v) +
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
        for (std::size_t i = 0; i < lists::kStop.size(); ++i) {
            const std::string_view entry = lists::kStop[i];
            const double bits = *ParseNumber(entry, '.');
            if ((v.is_string() && v.get<std::string>() == entry) ||
                (v.is_number() && v.get<double>() == bits)) {
                code = static_cast<std::uint16_t>(i);
            }
            asText += (i ? ", \"" : "\"") + std::string(entry) + "\"";
            asNumber +=
                (i ? ", " : "") +
                std::string(entry.ends_with(".0") ? entry.substr(0, entry.size() - 2) : entry);
        }
        if (!code) {
            throw UsageError{"\"stop\": " + shown(value("stop")) +
                             (v.is_string() || v.is_number() ? " is not allowed"
                                                             : " must be a string or a number") +
                             ": allowed " + asText + " (or " + asNumber + ")"};
        }
        s.stop = code;
    }
    if (doc.contains("parity")) {
        s.parity = listChoice(value("parity"), "parity", lists::kParity);
    }
    if (doc.contains("station")) {
        s.station = static_cast<std::uint16_t>(
            wholeNumber(value("station"), "station", kMinStation, kMaxStation,
                        std::to_string(kMinStation) + " to " + std::to_string(kMaxStation)));
    }
    // Read only, and still checked: a document that says nonsense anywhere is
    // not one to trust with the rest.
    if (doc.contains("id")) {
        wholeNumber(value("id"), "id", 0, 0xFFFF, "0 to 65535");
    }
    const auto measurement = [](const Value& v, const std::string& where) {
        if (!v.v.is_null()) {
            tenthsOf(v, where, INT16_MIN, INT16_MAX);
        }
    };
    if (doc.contains("module_temperature")) {
        measurement(value("module_temperature"), keyName("module_temperature"));
    }
    if (doc.contains("temperatures")) {
        const json& a = eightChannels(doc["temperatures"], "temperatures");
        for (std::size_t i = 0; i < a.size(); ++i) {
            measurement(entry("temperatures", i), channelWhere("temperatures", i));
        }
    }
    return s;
}

// "[json.exception.parse_error.101] parse error at line 2, column 3: ..."
std::string withoutLibraryTag(std::string what) {
    if (const auto end = what.find("] ");
        what.rfind("[json.", 0) == 0 && end != std::string::npos) {
        what = what.substr(end + 2);
    }
    return what;
}

// The document's tree, built as the parser reads it, refused as soon as it
// goes deeper than a profile can: no stack is spent on a value that can only
// be wrong, and such a value is never printed whole.
class DocumentReader final : public nlohmann::json_sax<json> {
public:
    Document document;
    std::string refusal; // why the parse stopped
    std::string twice;   // the first key given twice

    bool null() override { return place(json(nullptr)); }
    bool boolean(bool b) override { return place(json(b)); }
    bool number_integer(number_integer_t n) override { return place(json(n)); }
    bool number_unsigned(number_unsigned_t n) override { return place(json(n)); }
    bool number_float(number_float_t x, const string_t& written) override {
        if (inObject() && (open_.size() == 1 || entryIndex() != kOwnValue)) {
            document.written[{key_, entryIndex()}] = written;
        }
        return place(json(x));
    }
    bool string(string_t& text) override { return place(json(std::move(text))); }
    bool binary(binary_t&) override { return false; } // JSON text has none
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (open_.size() == 1) {
            // The parser would keep the last of two equal keys; a document
            // that gives one twice is refused instead of guessed at.
            if (!seen_.insert(k).second && twice.empty()) {
                twice = k;
            }
            key_ = k;
        }
        memberKey_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string& token,
                     const nlohmann::detail::exception& e) override {
        constexpr int kNumberOverflow = 406;
        if (e.id == kNumberOverflow) {
            refusal = where() + ": " + cli::shownValue(token) +
                      " is out of range: no number in a profile comes near it";
            return false;
        }
        // The token the parser stopped at may be a string of megabytes.
        std::string what = withoutLibraryTag(e.what());
        const std::string lastRead = "; last read: '";
        if (const auto at = what.find(lastRead);
            at != std::string::npos &&
            what.compare(at + lastRead.size(), token.size(), token) == 0) {
            what.replace(at + lastRead.size(), token.size(), cli::shownValue(token));
        }
        refusal = "not JSON: " + what;
        return false;
    }

private:
    // An object of values and of arrays of values.
    static constexpr std::size_t kDeepest = 2;

    bool inObject() const { return !open_.empty() && open_.front()->is_object(); }
    long entryIndex() const {
        return open_.size() == 2 && open_[1]->is_array() ? static_cast<long>(open_[1]->size())
                                                         : kOwnValue;
    }

    // Where the value about to be placed sits, as the refusals name it.
    std::string where() const {
        if (!inObject() || open_.empty()) {
            return "the document";
        }
        const long i = entryIndex();
        const bool channels = key_ == "offsets" || key_ == "temperatures";
        if (channels && i >= 0 && i < device::kChannels) {
            return channelWhere(key_, static_cast<std::size_t>(i));
        }
        return keyName(key_);
    }

    json* put(json&& v) {
        if (open_.empty()) {
            document.root = std::move(v);
            return &document.root;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        json& slot = parent[memberKey_];
        slot = std::move(v);
        return &slot;
    }
    bool place(json&& v) {
        put(std::move(v));
        return true;
    }
    bool open(json&& container) {
        if (open_.size() >= kDeepest) {
            refusal = where() + ": nested deeper than any profile: a profile is one object of "
                                "numbers, strings, null and arrays of them";
            return false;
        }
        open_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<json*> open_; // the arrays and objects not yet closed, outermost first
    std::string key_;         // the last key of the document's own object
    std::string memberKey_;   // the last key of the innermost object
    std::set<std::string> seen_;
};

} // namespace

std::string profileJson(const Profile& p) {
    const auto rate = lists::baudOfCode(p.baudCode);
    Json doc;
    doc["station"] = p.station;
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

ParsedProfile parseProfile(std::string_view text, bool forceRate) {
    // The parser takes a NUL byte for the end of the text, and would apply
    // what came before it.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        const std::string_view before = text.substr(0, nul);
        const auto line = 1 + std::count(before.begin(), before.end(), '\n');
        const auto lineStart = before.rfind('\n');
        const auto column = nul - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        return refused<ProfileSettings>("not JSON: a NUL byte at line " + std::to_string(line) +
                                        ", column " + std::to_string(column) +
                                        ": a profile is text");
    }
    DocumentReader reader;
    try {
        if (!json::sax_parse(text.begin(), text.end(), &reader)) {
            return refused<ProfileSettings>(reader.refusal.empty() ? "not JSON" : reader.refusal);
        }
        if (!reader.twice.empty()) {
            return refused<ProfileSettings>("the key " + keyName(reader.twice) + " is given twice");
        }
        return settingsOf(reader.document, forceRate);
    } catch (const UsageError& r) {
        return refused<ProfileSettings>(r.message);
    } catch (const json::exception& e) {
        return refused<ProfileSettings>(withoutLibraryTag(e.what()));
    }
}

} // namespace tq80::ctl
