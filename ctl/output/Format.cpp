/*
 * Turns readings, writes and failed exchanges into the text and the JSON the user sees. Both forms
 * draw on the same helpers: codeName gives the text and the JSON value of a setting's code
 * together, and temperatures stay integer tenths until the last step. The functions that build a
 * Json object leave the line end to jsonLine, and the watch variants put the time stamp into the
 * object before that. A channel without a value travels as an empty optional and ends as "sensor
 * error" in text and null in JSON. No state is kept between calls.
 */
#include "ctl/output/Format.h"

#include "device/Registers.h"
#include "modbus/MasterFrames.h"

#include "ctl/System.h"

#include <chrono>
#include <cstdio>
#include <optional>

namespace tq80::ctl {

namespace {

// The literal is split because a hex escape takes every hex digit that follows: in one piece, the
// C would be read as part of \xB0.
const char* const kDegrees = " \xC2\xB0"
                             "C";

std::string channelValueText(const ChannelValue& v) {
    return v.tenths ? oneDecimal(*v.tenths) + kDegrees : "sensor error";
}

Json stationObject(int station) {
    return Json{{"station", station}};
}

// The lists may differ in length, so the length is a template parameter and bounds the code; a
// code past the end gives nullopt instead of a read beyond the array.
template <std::size_t N>
std::optional<std::string_view> listEntry(const std::array<std::string_view, N>& list,
                                          std::uint16_t code) {
    if (code < N) {
        return list[code];
    }
    return std::nullopt;
}

// The name of a list setting's code, and its JSON value.
struct CodeName {
    std::string text; // "9600", "unsupported code 0"
    Json json;        // 9600 or "1.0" or null
};

// A code without a known meaning still gets a text that shows the number, while its JSON value is
// null. Callers that write JSON add the raw code beside it, so the number is not lost there
// either.
CodeName codeName(Quantity q, std::uint16_t code) {
    const std::string unknown = "unknown code " + std::to_string(code);
    switch (q) {
    case Quantity::Baud: {
        // Codes 0 and 1 are answered before the lookup, so they read "unsupported" where a code
        // that baudOfCode does not find reads "unknown".
        if (code < 2) {
            return {"unsupported code " + std::to_string(code), nullptr};
        }
        const auto rate = lists::baudOfCode(code);
        if (!rate) {
            return {unknown, nullptr};
        }
        return {std::to_string(*rate), *rate};
    }
    case Quantity::Stop:
    case Quantity::Parity:
    case Quantity::Sensor: {
        const auto e = q == Quantity::Stop     ? listEntry(lists::kStop, code)
                       : q == Quantity::Parity ? listEntry(lists::kParity, code)
                                               : listEntry(lists::kSensor, code);
        if (!e) {
            return {unknown, nullptr};
        }
        return {std::string(*e), std::string(*e)};
    }
    default:
        // A quantity without a list is its own name: station 17 gives the text "17" and the number
        // 17.
        return {std::to_string(code), code};
    }
}

// These names are keys and values in the JSON output, so changing one changes what scripts read;
// settingLabel holds the wording for people where the two differ.
const char* settingName(Quantity q) {
    switch (q) {
    case Quantity::Sensor:
        return "sensor";
    case Quantity::Baud:
        return "baud";
    case Quantity::Stop:
        return "stop";
    case Quantity::Parity:
        return "parity";
    case Quantity::Station:
        return "station";
    case Quantity::Id:
        return "id";
    case Quantity::Restart:
        return "restart";
    case Quantity::Temperature:
        return "temperature";
    case Quantity::Offset:
        return "offset";
    case Quantity::ModuleTemp:
        return "module_temperature";
    }
    // Reached only by a value that no case names.
    return "";
}

std::string settingLabel(Quantity q) {
    switch (q) {
    case Quantity::Stop:
        return "stop bits";
    case Quantity::ModuleTemp:
        return "module temperature";
    default:
        return settingName(q);
    }
}

std::string hex2(std::uint8_t b) {
    return GetHEXString({b});
}

} // namespace

std::vector<int> sensorErrors(const std::vector<ChannelValue>& channels) {
    std::vector<int> out;
    for (const ChannelValue& v : channels) {
        if (!v.tenths) {
            out.push_back(v.channel);
        }
    }
    return out;
}

// A tenth divided by ten is the double nearest to the decimal, whose
// shortest form, as nlohmann/json writes doubles, is that decimal: 253 gives
// 25.3, and a whole number keeps its ".0".
Json tenthsJson(const std::optional<std::int16_t>& tenths) {
    return tenths ? Json(*tenths / 10.0) : Json(nullptr);
}

Json tenthsJson(const std::vector<ChannelValue>& channels) {
    Json a = Json::array();
    for (const ChannelValue& v : channels) {
        // A failed channel adds a null rather than being skipped, so each value keeps its
        // channel's place in the array.
        a.push_back(tenthsJson(v.tenths));
    }
    return a;
}

std::string jsonLine(const Json& object) {
    // An indent of -1 keeps the object on one line, and a line break inside a string is escaped,
    // so one object is one line. The replace handler puts U+FFFD for bytes that are not valid
    // UTF-8; the default handler would throw.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Writes one member per line, with arrays kept on that line: a member a holding 1 and 2 becomes
// "a": [1, 2]. dump() with an indent would spread the array over several lines. Expects an object,
// since key() throws on an array's iterator.
std::string jsonDocument(const Json& object) {
    const auto text = [](const Json& v) {
        return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    std::string s = "{\n";
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it != object.begin()) {
            s += ",\n";
        }
        // The key goes through dump() too, which gives it its quotes and escapes.
        s += "  " + text(it.key()) + ": ";
        if (it->is_array()) {
            s += "[";
            for (std::size_t i = 0; i < it->size(); ++i) {
                s += (i ? ", " : "") + text((*it)[i]);
            }
            s += "]";
        } else {
            s += text(*it);
        }
    }
    return s + "\n}\n";
}

// The sign is written apart from the digits, because -5 / 10 is 0 and would lose it: -5 gives
// "-0.5" and -253 gives "-25.3". The value is widened to 64 bits first, so that negating the
// smallest 32-bit number cannot overflow.
std::string oneDecimal(std::int32_t tenths) {
    const std::int64_t v = tenths;
    const std::int64_t m = v < 0 ? -v : v;
    return (v < 0 ? "-" : "") + std::to_string(m / 10) + "." + std::to_string(m % 10);
}

std::string isoTime(WallTime t, bool local) {
    using namespace std::chrono;
    // Calendar arithmetic of the standard library, which every system has
    // (gmtime_r is POSIX); floor() keeps times before 1970 right. Only the
    // zone's offset comes from the system.
    const auto utc = floor<milliseconds>(t);
    // Empty in two cases: UTC was asked for, or the system could not tell the local offset. Both
    // end in "Z" below.
    const std::optional<long> offset =
        local ? sys::utcOffsetSeconds(floor<seconds>(utc).time_since_epoch().count())
              : std::nullopt;
    const auto ms = utc + seconds(offset.value_or(0));
    // The offset is already added, so this is the local day, and what remains after it is a time
    // from 00:00 to 23:59:59.999. One millisecond before 1970 falls on 1969-12-31 at 23:59:59.999.
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss time{ms - day};
    // Seven numbers of at most eleven characters with 32-bit integers, and six separators, make
    // 83, so the text fits and n stays within the buffer.
    char buf[96];
    const int n = std::snprintf(
        buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", int{date.year()},
        unsigned{date.month()}, unsigned{date.day()}, static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
        static_cast<int>(time.subseconds().count()));
    // A negative n means that formatting failed; it must not become a size, where it would turn
    // into a huge number.
    std::string s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    // A zone the system cannot tell gets UTC, which stays exact.
    if (!offset) {
        return s + "Z";
    }
    // Offsets are whole minutes in every zone in use; written +02:00, -05:00,
    // +05:30, and +00:00 rather than Z, which would claim UTC itself.
    const long minutes = (*offset < 0 ? -*offset : *offset) / 60;
    // s already holds its own copy of the date, so buf can be used again. The sign comes from the
    // offset and the digits from its magnitude: -12600 s is 210 minutes and gives -03:30.
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", *offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return s + buf;
}

std::string readingText(const Reading& r) {
    std::string s;
    switch (r.quantity) {
    case Quantity::Temperature:
        for (const ChannelValue& v : r.channels) {
            s += "CH" + std::to_string(v.channel) + ": " + channelValueText(v) + "\n";
        }
        return s;
    case Quantity::Offset:
        for (const ChannelValue& v : r.channels) {
            s += "CH" + std::to_string(v.channel) + " offset: " + channelValueText(v) + "\n";
        }
        return s;
    case Quantity::ModuleTemp:
        // front() on an empty list is undefined, so a reading without channels prints "?".
        return "module temperature: " +
               (r.channels.empty() ? std::string("?") : channelValueText(r.channels.front())) +
               "\n";
    default:
        return settingLabel(r.quantity) + ": " + codeName(r.quantity, r.word).text + "\n";
    }
}

Json readingObject(const Reading& r) {
    Json j = stationObject(r.station);
    switch (r.quantity) {
    case Quantity::Temperature:
    case Quantity::Offset: {
        const bool temp = r.quantity == Quantity::Temperature;
        // One channel gives a flat object, such as channel 3, temperature 25.3, sensor_error
        // false. Any other number of channels gives arrays under plural keys, with the failed
        // channels listed by number.
        if (r.channels.size() == 1) {
            const ChannelValue& v = r.channels.front();
            j["channel"] = v.channel;
            j[settingName(r.quantity)] = tenthsJson(v.tenths);
            if (temp) {
                j["sensor_error"] = !v.tenths;
            }
        } else {
            j[temp ? "temperatures" : "offsets"] = tenthsJson(r.channels);
            if (temp) {
                j["sensor_errors"] = sensorErrors(r.channels);
            }
        }
        break;
    }
    case Quantity::ModuleTemp: {
        const std::optional<std::int16_t> t =
            r.channels.empty() ? std::nullopt : r.channels.front().tenths;
        // A missing channel and a channel without a value look alike here: null, with sensor_error
        // true.
        j["module_temperature"] = tenthsJson(t);
        j["sensor_error"] = !t;
        break;
    }
    case Quantity::Station:
        // The key "station" already holds the station of the reading; writing the register under
        // the same name would overwrite it.
        j["address"] = r.word;
        break;
    case Quantity::Id:
        j["id"] = r.word;
        break;
    default:
        // The decoded value and the raw code go out together, so baud code 0 reads as null with
        // code 0.
        j[settingName(r.quantity)] = codeName(r.quantity, r.word).json;
        j["code"] = r.word;
        break;
    }
    return j;
}

std::string readingJson(const Reading& r) {
    return jsonLine(readingObject(r));
}

std::string writeText(const DeviceCommand& c, int /*station*/) {
    // A command without values counts as 0 here, as front() needs at least one element.
    const std::uint16_t v = c.values.empty() ? 0 : c.values.front();
    const char* atRestart = "; the device takes it at its next restart";
    switch (c.quantity) {
    case Quantity::Offset:
        // Channel 0 stands for all channels at once, with one word per channel in values.
        if (c.channel == 0) {
            std::string s = "offsets of CH1 to CH8 set to";
            for (std::uint16_t x : c.values) {
                // The words are raw 16-bit registers, and the cast brings the sign back: 65531 is
                // -5 tenths and prints as -0.5.
                s += " " + oneDecimal(static_cast<std::int16_t>(x));
            }
            return s + kDegrees + "\n";
        }
        return "CH" + std::to_string(c.channel) + " offset set to " +
               oneDecimal(static_cast<std::int16_t>(v)) + kDegrees + "\n";
    case Quantity::Sensor:
        return "sensor set to " + codeName(c.quantity, v).text + "\n";
    // These are the settings whose text tells the user that the new value waits for a restart.
    case Quantity::Baud:
    case Quantity::Stop:
    case Quantity::Parity:
    case Quantity::Station:
        return settingLabel(c.quantity) + " set to " + codeName(c.quantity, v).text + atRestart +
               "\n";
    case Quantity::Restart:
        return "restart accepted; the device restarts with its stored settings\n";
    default:
        return "written\n";
    }
}

Json writeObject(const DeviceCommand& c, int station) {
    const std::uint16_t v = c.values.empty() ? 0 : c.values.front();
    Json j = stationObject(station);
    switch (c.quantity) {
    case Quantity::Offset:
        // The same split as in writeText: channel 0 gives an array of all offsets, another number
        // gives that channel and one value.
        if (c.channel == 0) {
            j["written"] = "offsets";
            Json values = Json::array();
            for (std::uint16_t x : c.values) {
                values.push_back(tenthsJson(static_cast<std::int16_t>(x)));
            }
            j["values"] = values;
        } else {
            j["written"] = "offset";
            j["channel"] = c.channel;
            j["value"] = tenthsJson(static_cast<std::int16_t>(v));
        }
        break;
    // Value and code would be the same number for these, so only the value is written.
    case Quantity::Station:
    case Quantity::Restart:
        j["written"] = settingName(c.quantity);
        j["value"] = v;
        break;
    default:
        j["written"] = settingName(c.quantity);
        j["value"] = codeName(c.quantity, v).json;
        j["code"] = v;
        break;
    }
    return j;
}

std::string writeJson(const DeviceCommand& c, int station) {
    return jsonLine(writeObject(c, station));
}

std::string failureText(const Exchange& e, int station, double timeoutMs) {
    const std::string who =
        station == 0 ? std::string("the broadcast") : "station " + std::to_string(station);
    // The count is mentioned only after a repeat; a single attempt is the plain case.
    const std::string tries =
        e.attempts > 1 ? " (" + std::to_string(e.attempts) + " attempts)" : std::string();
    switch (e.outcome) {
    case Exchange::Outcome::Exception: {
        // The first byte of the reply is the address of the station that answered; the station
        // asked stands in when no reply was kept.
        const int from = e.reply.empty() ? station : e.reply[0];
        return "station " + std::to_string(from) + " answered with exception " +
               hex2(e.exceptionCode) + " (" + master::exceptionName(e.exceptionCode) + ")";
    }
    case Exchange::Outcome::Malformed:
        return "malformed reply to " + who + ": " + e.problem + tries +
               (e.reply.empty() ? std::string() : " [" + GetHEXString(e.reply) + "]");
    case Exchange::Outcome::Timeout:
        // The cast cuts off a fraction, so 250.7 prints as 250 ms.
        return "no reply from " + who + " within " +
               std::to_string(static_cast<long long>(timeoutMs)) + " ms" + tries +
               (e.problem.empty() ? std::string() : ": " + e.problem);
    case Exchange::Outcome::PortFailure:
        // Over a gateway the problem stands alone, since the prefix would blame a serial port.
        return (e.overGateway ? "" : "the port failed: ") + e.problem;
    case Exchange::Outcome::Interrupted:
        return "interrupted while waiting for the reply of " + who;
    case Exchange::Outcome::Reply:
        break;
    }
    return "no failure";
}

namespace {

// Expects a failed exchange: the default branch takes every outcome without a case of its own, so
// a Reply would be labelled "port" with the message "no failure".
Json failureObject(const Exchange& e, int station, double timeoutMs) {
    Json j;
    switch (e.outcome) {
    case Exchange::Outcome::Exception:
        j["error"] = "exception";
        j["station"] = e.reply.empty() ? station : e.reply[0];
        j["code"] = e.exceptionCode;
        j["name"] = master::exceptionName(e.exceptionCode);
        break;
    case Exchange::Outcome::Malformed:
        j["error"] = "malformed";
        j["station"] = station;
        j["problem"] = e.problem;
        j["reply"] = GetHEXString(e.reply);
        break;
    case Exchange::Outcome::Timeout:
        j["error"] = "timeout";
        j["station"] = station;
        // 0 means that no exception is known; otherwise a timeout also names the exception, as
        // failureStatus does.
        if (e.exceptionCode != 0) {
            j["code"] = e.exceptionCode;
            j["name"] = master::exceptionName(e.exceptionCode);
        }
        break;
    case Exchange::Outcome::Interrupted:
        j["error"] = "interrupted";
        j["station"] = station;
        break;
    default:
        j["error"] = "port";
        j["station"] = station;
        break;
    }
    // Each kind of failure carries the same sentence as the text output, so a script can show it
    // without building its own.
    j["message"] = failureText(e, station, timeoutMs);
    return j;
}

// The time stamp first, then what the line says.
Json stamped(const std::string& stamp, const Json& line) {
    Json j{{"time", stamp}};
    for (auto it = line.begin(); it != line.end(); ++it) {
        // Assignment replaces an existing key, so a line with its own "time" would overwrite the
        // stamp.
        j[it.key()] = *it;
    }
    return j;
}

} // namespace

std::string failureJson(const Exchange& e, int station, double timeoutMs) {
    return jsonLine(failureObject(e, station, timeoutMs));
}

// The short form for a status column, without station, attempts or time limit. A problem text may
// hold commas or quotes; csvFailureRow passes the result through csvField for that reason.
std::string failureStatus(const Exchange& e) {
    switch (e.outcome) {
    case Exchange::Outcome::Exception:
        return "exception " + hex2(e.exceptionCode) + " " + master::exceptionName(e.exceptionCode);
    case Exchange::Outcome::Malformed:
        return "malformed: " + e.problem;
    case Exchange::Outcome::Timeout:
        return e.exceptionCode != 0 ? "timeout: exception " + hex2(e.exceptionCode) + " " +
                                          master::exceptionName(e.exceptionCode)
                                    : "timeout";
    case Exchange::Outcome::PortFailure:
        return "port failure: " + e.problem;
    case Exchange::Outcome::Interrupted:
        return "interrupted";
    case Exchange::Outcome::Reply:
        break;
    }
    return "ok";
}

std::string watchText(const std::string& stamp, const Reading& r) {
    std::string s = stamp + "  station " + std::to_string(r.station);
    for (const ChannelValue& v : r.channels) {
        // Values carry no unit here, unlike in readingText: a row may read "station 1  CH1 25.3
        // CH2 sensor error" after the stamp.
        s += "  CH" + std::to_string(v.channel) + " " +
             (v.tenths ? oneDecimal(*v.tenths) : std::string("sensor error"));
    }
    return s + "\n";
}

std::string watchJson(const std::string& stamp, const Reading& r) {
    // The object is the one readingJson writes, with the time added, so both outputs share their
    // keys.
    return jsonLine(stamped(stamp, readingObject(r)));
}

std::string watchFailureJson(const std::string& stamp, const Exchange& e, int station,
                             double timeoutMs) {
    return jsonLine(stamped(stamp, failureObject(e, station, timeoutMs)));
}

} // namespace tq80::ctl
