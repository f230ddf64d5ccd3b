/*
 * Collects the entries of the code table that isAcceptedBaudCode passes, which leaves 1200 to
 * 115200 without 43000.
 */
#include "device/Settings.h"

namespace tq80::device {

std::vector<std::int32_t> acceptedRates() {
    std::vector<std::int32_t> rates;
    for (int code = 0; code < static_cast<int>(kBaudByCode.size()); ++code) {
        if (isAcceptedBaudCode(code)) {
            rates.push_back(kBaudByCode[code]);
        }
    }
    return rates;
}

} // namespace tq80::device
