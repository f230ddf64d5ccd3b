/*
 * Turns settings, station lists and durations into short phrases; each function builds a new
 * string and keeps no state between calls.
 */
#include "ctl/output/Words.h"

#include "ctl/commands/DeviceCommand.h"
#include "ctl/output/Format.h"
#include "modbus/ExactRounding.h"

#include <algorithm>
#include <cmath>

namespace tq80::ctl {

std::string parityWord(int parity) {
    // The number indexes the table directly, so it must be one the table has.
    return std::string(lists::kParity[parity]);
}

std::string lineText(const LineSettings& line) {
    return std::to_string(line.baud) + " bit/s, parity " + parityWord(line.parity) + ", " +
           std::to_string(line.stopBits) + " stop bit" + (line.stopBits > 1 ? "s" : "");
}

// "1,3,5-9": what --station takes; runs of three or more as ranges.
std::string stationsText(std::vector<int> stations) {
    std::sort(stations.begin(), stations.end());
    std::string s;
    for (std::size_t i = 0; i < stations.size();) {
        // j ends on the last station of the run that starts at i. 1,2,5,6,7 gives "1,2,5-7": the
        // run of two is written one by one. A duplicate ends a run and is printed again.
        std::size_t j = i;
        while (j + 1 < stations.size() && stations[j + 1] == stations[j] + 1) {
            ++j;
        }
        s += (s.empty() ? "" : ",");
        if (j >= i + 2) {
            s += std::to_string(stations[i]) + "-" + std::to_string(stations[j]);
            i = j + 1;
        } else {
            s += std::to_string(stations[i]);
            ++i;
        }
    }
    return s;
}

// "2.0 s", "3 min 20 s", "2 h 5 min 0 s".
std::string durationText(double ms) {
    if (ms < 60'000) {
        return oneDecimal(static_cast<std::int32_t>(roundedToInteger(ms / 100.0))) + " s";
    }
    // Rounded to whole seconds before it is split, so that the seconds never read 60: 119,600 ms
    // becomes 120 s, "2 min 0 s".
    const long long secs = roundedToInteger(ms / 1000.0);
    const long long h = secs / 3600;
    const long long m = secs / 60 % 60;
    const std::string tail = std::to_string(m) + " min " + std::to_string(secs % 60) + " s";
    return h > 0 ? std::to_string(h) + " h " + tail : tail;
}

// Every line of text, each with the same prefix.
std::string prefixLines(const std::string& prefix, const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a further line break, find gives npos and min takes the end of the text, so an
        // unfinished last line still comes out. A closing line break adds no empty line.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out += prefix + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

} // namespace tq80::ctl
