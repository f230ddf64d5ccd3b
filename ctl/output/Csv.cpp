/*
 * Builds the CSV header and the rows for readings, failures and events; the status closes every
 * row and is the one field that goes through quoting, while stamps and numbers are written as they
 * are.
 */
#include "ctl/output/Format.h"

#include "device/Registers.h"

namespace tq80::ctl {

namespace {

std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) {
        return s;
    }
    // A quote inside the field is doubled and the whole is wrapped in quotes: a "b" becomes "a
    // ""b""".
    std::string q = "\"";
    for (char c : s) {
        q += c;
        if (c == '"') {
            q += '"';
        }
    }
    return q + "\"";
}

std::string errorsStatus(const std::vector<ChannelValue>& channels) {
    const std::vector<int> errors = sensorErrors(channels);
    if (errors.empty()) {
        return "ok";
    }
    std::string s = "sensor error";
    for (int ch : errors) {
        s += " CH" + std::to_string(ch);
    }
    return s;
}

} // namespace

std::string csvHeader() {
    std::string s = "time,station";
    for (int ch = 1; ch <= device::kChannels; ++ch) {
        s += ",CH" + std::to_string(ch);
    }
    return s + ",status\n";
}

std::string csvHeaderWithoutStation() {
    std::string s = "time";
    for (int ch = 1; ch <= device::kChannels; ++ch) {
        s += ",CH" + std::to_string(ch);
    }
    return s + ",status\n";
}

std::string csvRow(const std::string& stamp, const Reading& r) {
    std::string s = stamp + "," + std::to_string(r.station);
    for (const ChannelValue& v : r.channels) {
        s += "," + (v.tenths ? oneDecimal(*v.tenths) : std::string());
    }
    return s + "," + csvField(errorsStatus(r.channels)) + "\n";
}

std::string csvFailureRow(const std::string& stamp, int station, const Exchange& e) {
    // One comma per channel makes that many empty fields, and the next comma opens the status, so
    // the columns match csvHeader.
    return stamp + "," + std::to_string(station) + std::string(device::kChannels, ',') + "," +
           csvField(failureStatus(e)) + "\n";
}

std::string csvEventRow(const std::string& stamp, const std::string& status) {
    // The first comma here starts an empty station field, so an event row fits csvHeader and not
    // the header without a station.
    return stamp + "," + std::string(device::kChannels, ',') + "," + csvField(status) + "\n";
}

} // namespace tq80::ctl
