/*
 * Turns the texts of command-line options into checked values, and the device's limits into text
 * for messages. The parsers print nothing: malformed or out-of-range input gives nullopt, and the
 * caller has to report it. The channel=value form is built from the channel and the tenths parser,
 * so it keeps the rules of both. Channel and station checks use the same device constants as the
 * range texts, so the two stay in step.
 */
#include "sim/OptionValues.h"

#include "cli/ValueParsers.h"
#include "device/Registers.h"
#include "device/Settings.h"
#include "modbus/Codec.h"
#include "modbus/NumberText.h"

#include <algorithm>
#include <limits>

namespace tq80::sim {

// "25.3" gives 253 and "25" gives 250. "25.", ".5" and "25.34" are refused: the whole part may not
// be empty, and a point needs exactly one digit after it.
std::optional<std::int16_t> parseTenths(const std::string& text) {
    const auto parts = SplitNumber(text, {.plus = true, .minus = true, .decimals = true});
    // Digits before the point, and one after it when there is a point.
    if (!parts || parts->whole.empty() || (parts->separated && parts->fraction.size() != 1)) {
        return std::nullopt;
    }
    const long long tenths = TenthsOf(*parts).tenths;
    // Compared in the wide type before the cast: 3276.7 becomes 32767 and just fits, while 3276.8
    // would turn negative in 16 bits.
    if (tenths < std::numeric_limits<std::int16_t>::min() ||
        tenths > std::numeric_limits<std::int16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(tenths);
}

std::optional<int> parseChannel(const std::string& text) {
    const auto ch = cli::parseWholeNumber(text);
    if (!ch || *ch < 1 || *ch > device::kChannels) {
        return std::nullopt;
    }
    return static_cast<int>(*ch);
}

std::optional<std::pair<int, std::int16_t>> parseChannelValue(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    // The first "=" splits the text, so "3=25.3" gives channel 3 and 253. A second "=" would land
    // in the value's part.
    const auto ch = parseChannel(text.substr(0, eq));
    const auto tenths = parseTenths(text.substr(eq + 1));
    if (!ch || !tenths) {
        return std::nullopt;
    }
    return std::pair{*ch, *tenths};
}

std::optional<std::pair<int, std::string>> stationPrefix(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        return std::pair{0, text};
    }
    const auto n = cli::parseWholeNumber(text.substr(0, colon));
    if (!n || !device::kStations.contains(*n)) {
        return std::nullopt;
    }
    // Only the first colon separates, so the rest may contain more of them: "3:a:b" gives station
    // 3 and "a:b".
    return std::pair{static_cast<int>(*n), text.substr(colon + 1)};
}

std::optional<std::vector<std::uint8_t>> parseStationList(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::size_t start = 0;
    // With <= an empty piece after a trailing comma is still parsed instead of being silently
    // skipped. The last piece sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string piece = text.substr(start, comma - start);
        start = comma + 1;
        // The search starts at the second character, so a leading minus stays with the number and
        // is not taken for a range's dash.
        const std::size_t dash = piece.find('-', 1);
        const auto first = cli::parseWholeNumber(piece.substr(0, dash));
        const auto last =
            dash == std::string::npos ? first : cli::parseWholeNumber(piece.substr(dash + 1));
        if (!first || !last || !device::kStations.contains(*first) ||
            !device::kStations.contains(*last) || *first > *last) {
            return std::nullopt;
        }
        // "5-9" adds 5, 6, 7, 8 and 9. In "1-3,2" the 2 is already in the list, so the whole text
        // is refused.
        for (long st = *first; st <= *last; ++st) {
            if (std::find(out.begin(), out.end(), st) != out.end()) {
                return std::nullopt;
            }
            out.push_back(static_cast<std::uint8_t>(st));
        }
    }
    return out;
}

std::optional<double> parseProbability(const std::string& text) {
    const auto p = ReadDecimal(text, {.decimals = true});
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!p || !(*p >= 0.0 && *p <= 1.0)) {
        return std::nullopt;
    }
    return p;
}

std::string channelRange() {
    return "1.." + std::to_string(device::kChannels);
}

std::string stationRange() {
    return std::to_string(device::kStations.min) + ".." + std::to_string(device::kStations.max);
}

std::string offsetRange() {
    return TenthsText(device::kOffsetTenths.min, '.') + ".." +
           TenthsText(device::kOffsetTenths.max, '.');
}

} // namespace tq80::sim
