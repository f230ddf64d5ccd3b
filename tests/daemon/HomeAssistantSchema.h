/*
 * Parses one discovery payload and gathers its faults as short texts, so a test can print all of
 * them at once rather than just the first. The component picks which extra keys are known, and
 * then the top-level values and the nested device object are checked in turn. The two small
 * predicates judge single JSON values, while the local helpers need and optional turn a failed
 * check into a text. Nothing is kept between calls. A payload that is no JSON object ends the
 * check early, because the later steps look values up by key.
 */
#pragma once

// What Home Assistant's MQTT sensor and binary sensor take from a discovery
// config, as far as tq80d's configs use them: the keys it knows, their
// types, and the values it accepts. A config that breaks one of these is
// refused or half ignored by Home Assistant, so the tests check every config
// against it.

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace tq80::daemon::mqtt::testing {

// State and availability topics name one exact topic, so the MQTT wildcards + and # are refused:
// "tq80/a/1" passes, "tq80/+/1" does not.
inline bool isTopic(const nlohmann::json& v) {
    if (!v.is_string()) {
        return false;
    }
    const std::string t = v.get<std::string>();
    return !t.empty() && t.find_first_of("+#") == std::string::npos;
}

// An empty string is refused before the loop, which would otherwise accept it for having no bad
// character.
inline bool isIdentifier(const nlohmann::json& v) {
    if (!v.is_string() || v.get<std::string>().empty()) {
        return false;
    }
    for (char c : v.get<std::string>()) {
        // The cast matters because isalnum is undefined for negative values, and a char holding a
        // byte of a non-ASCII letter can be negative.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// The problems of one config (its component is "sensor" or
// "binary_sensor"); empty when Home Assistant takes it.
inline std::vector<std::string> discoveryProblems(const std::string& component,
                                                  const std::string& payload) {
    std::vector<std::string> problems;
    // With exceptions turned off, broken JSON gives a discarded value. That is no object either,
    // so the next check catches bad syntax as well as a valid list or number.
    const nlohmann::json c = nlohmann::json::parse(payload, nullptr, false);
    if (!c.is_object()) {
        return {"is not a JSON object"};
    }
    // Keys shared by both components. The comparison is exact, so an abbreviated key counts as
    // unknown. A key that has no test further down is checked by its name only.
    std::set<std::string> known = {"name",
                                   "unique_id",
                                   "state_topic",
                                   "value_template",
                                   "device_class",
                                   "availability",
                                   "availability_mode",
                                   "availability_topic",
                                   "payload_available",
                                   "payload_not_available",
                                   "device",
                                   "origin",
                                   "entity_category",
                                   "expire_after",
                                   "force_update",
                                   "icon",
                                   "json_attributes_topic",
                                   "json_attributes_template",
                                   "qos",
                                   "enabled_by_default",
                                   "encoding",
                                   "object_id"};
    // Every component other than "sensor" gets the binary sensor's keys, so unit_of_measurement on
    // a binary_sensor is reported as unknown.
    if (component == "sensor") {
        known.insert({"unit_of_measurement", "state_class", "suggested_display_precision",
                      "last_reset_value_template"});
    } else {
        known.insert({"payload_on", "payload_off", "off_delay"});
    }
    for (const auto& [key, value] : c.items()) {
        if (!known.count(key)) {
            problems.push_back("unknown key " + key);
        }
    }
    // Takes a result that is already worked out and adds a text only when it is false, so one bad
    // value does not hide the next.
    auto need = [&](const char* key, bool ok, const char* what) {
        if (!ok) {
            problems.push_back(std::string(key) + " must be " + what);
        }
    };
    // An absent key passes, and test runs only when the key is there. The contains check has to
    // come first, because c is const and operator[] on a const object must not be given a missing
    // key.
    auto optional = [&](const char* key, auto test, const char* what) {
        if (c.contains(key)) {
            need(key, test(c[key]), what);
        }
    };
    // The && keeps c[...] from being reached when the key is missing, so an absent topic and a
    // malformed one end in the same text.
    need("state_topic", c.contains("state_topic") && isTopic(c["state_topic"]),
         "a topic without wildcards");
    need("unique_id", c.contains("unique_id") && isIdentifier(c["unique_id"]),
         "letters, digits, _ and -");
    optional(
        "name", [](const auto& v) { return v.is_string() || v.is_null(); }, "a string");
    optional(
        "value_template",
        [](const auto& v) {
            // The string check comes first because get would throw on another type. At least one
            // "{{" is required, so plain text without an expression is refused.
            return v.is_string() && v.template get<std::string>().find("{{") != std::string::npos;
        },
        "a template");
    optional(
        "availability_mode",
        [](const auto& v) { return v == "all" || v == "any" || v == "latest"; },
        "all, any or latest");
    optional(
        "entity_category", [](const auto& v) { return v == "config" || v == "diagnostic"; },
        "config or diagnostic");
    // The whole list gives at most one problem, however many of its entries are wrong.
    optional(
        "availability",
        [](const auto& v) {
            if (!v.is_array() || v.empty()) {
                return false;
            }
            for (const auto& a : v) {
                if (!a.is_object() || !a.contains("topic") || !isTopic(a["topic"])) {
                    return false;
                }
                // One unlisted key or one value that is not a string refuses the list. The topic,
                // already checked above, passes through here again as a known key.
                for (const auto& [k, x] : a.items()) {
                    if ((k != "topic" && k != "payload_available" && k != "payload_not_available" &&
                         k != "value_template") ||
                        !x.is_string()) {
                        return false;
                    }
                }
            }
            return true;
        },
        "a list of {topic, payload_available, payload_not_available}");
    if (component == "sensor") {
        // A missing key reads as "" and fails the comparison, which makes both keys mandatory for
        // a sensor. For a binary sensor device_class stays optional.
        need("device_class", c.value("device_class", "") == "temperature", "temperature");
        need("unit_of_measurement", c.value("unit_of_measurement", "") == "°C", "°C");
        optional(
            "state_class",
            [](const auto& v) {
                return v == "measurement" || v == "total" || v == "total_increasing";
            },
            "measurement, total or total_increasing");
        optional(
            "suggested_display_precision",
            [](const auto& v) { return v.is_number_integer() && v >= 0; }, "a whole number");
    } else {
        optional(
            "device_class", [](const auto& v) { return v == "connectivity"; }, "connectivity");
        optional(
            "payload_on", [](const auto& v) { return v.is_string(); }, "a string");
        optional(
            "payload_off", [](const auto& v) { return v.is_string(); }, "a string");
    }
    // The lookups in the else branch rely on device being an object, so a wrong type is reported
    // here and its contents are left alone.
    if (!c.contains("device") || !c["device"].is_object()) {
        problems.push_back("device must be an object");
    } else {
        const auto& d = c["device"];
        const std::set<std::string> deviceKeys = {
            "identifiers",    "connections",       "name",          "model",
            "manufacturer",   "sw_version",        "hw_version",    "via_device",
            "suggested_area", "configuration_url", "serial_number", "model_id"};
        for (const auto& [key, value] : d.items()) {
            // An unknown key is reported once and its value is not examined. Identifiers and
            // connections are exempt from the string rule because they may be lists.
            if (!deviceKeys.count(key)) {
                problems.push_back("unknown device key " + key);
            } else if (key != "identifiers" && key != "connections" && !value.is_string()) {
                problems.push_back("device " + key + " must be a string");
            }
        }
        bool ids = d.contains("identifiers") &&
                   (d["identifiers"].is_string() ||
                    (d["identifiers"].is_array() && !d["identifiers"].empty()));
        // A single string skips this loop. In a list one bad entry spoils the result, so ["a", ""]
        // is refused.
        if (ids && d["identifiers"].is_array()) {
            for (const auto& id : d["identifiers"]) {
                ids = ids && id.is_string() && !id.get<std::string>().empty();
            }
        }
        need("device.identifiers", ids, "a string or a list of strings");
    }
    optional(
        "origin", [](const auto& v) { return v.is_object() && v.contains("name"); },
        "an object with a name");
    return problems;
}

} // namespace tq80::daemon::mqtt::testing
