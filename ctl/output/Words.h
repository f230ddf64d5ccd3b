#pragma once

// The words the commands share when they speak of the line, of stations and
// of time.

#include "ctl/link/Link.h"

#include <string>
#include <vector>

namespace tq80::ctl {

// "none", "odd", "even".
std::string parityWord(int parity);
// "9600 bit/s, parity none, 1 stop bit".
std::string lineText(const LineSettings& line);
// "1,3,5-9": what --station takes; runs of three or more as ranges.
std::string stationsText(std::vector<int> stations);
// "2.0 s", "3 min 20 s", "2 h 5 min 0 s".
std::string durationText(double ms);
// Every line of text, each with the same prefix.
std::string prefixLines(const std::string& prefix, const std::string& text);

} // namespace tq80::ctl
