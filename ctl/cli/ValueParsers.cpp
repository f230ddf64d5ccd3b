/*
 * Turns the text of single option values and command words into checked numbers, lists and
 * addresses, or throws a UsageError naming the value and what is allowed. Nearly all whole numbers
 * pass through integer, which tells "not a number" (nothing) from "too long" (a saturated value),
 * and integerIn adds the bounds and the message. The list parsers cut their text at commas and
 * check piece by piece, so the first bad entry ends the reading. Narrowing casts come after the
 * range checks, and that order has to stay.
 */
#include "ctl/cli/ValueParsers.h"

#include "cli/ShownValue.h"
#include "ctl/cli/CommandLine.h"
#include "device/Registers.h"
#include "modbus/NumberText.h"
#include "serial/Global.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace tq80::ctl::values {

using Failure = UsageError;

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// One sign at most, then digits only: "+-0" and "0x+5" are not numbers.
std::optional<long long> integer(std::string_view text) {
    const auto parts = SplitNumber(text, {.plus = true, .minus = true, .hex = true});
    if (!parts) {
        return std::nullopt;
    }
    // Digits still, only too many of them: beyond every range an option takes.
    return SaturatedInteger(*parts);
}

long long integerIn(const std::string& what, std::string_view text, long long min, long long max,
                    const std::string& allowed) {
    // With an empty allowed the range is written from min and max: "70000" as a gateway port ends
    // in "allowed 1 to 65535". Text that is no number and a number out of bounds get different
    // messages, so the two tests stay apart.
    const auto v = integer(text);
    const std::string range =
        allowed.empty() ? std::to_string(min) + " to " + std::to_string(max) : allowed;
    if (!v) {
        throw Failure{what + " '" + cli::shownValue(text) + "' is not a whole number: allowed " +
                      range};
    }
    if (*v < min || *v > max) {
        throw Failure{what + " " + cli::shownValue(text) + " is out of range: allowed " + range};
    }
    return *v;
}

std::string joinRates(const std::vector<std::int32_t>& rates) {
    return cli::joinedWords(cli::rateWords(rates), ", ");
}

std::int32_t lineRate(const std::string& what, std::string_view text) {
    const auto v = integer(text);
    // The order of the tests matters: the bounds come before the cast to 32 bits, where 4294976896
    // (2^32 + 9600) would otherwise turn into 9600 and pass. BaudToCode answers below 0 for a rate
    // it has no code for.
    if (!v || *v <= 0 || *v > INT32_MAX || Global::BaudToCode(static_cast<std::int32_t>(*v)) < 0) {
        throw Failure{what + " " + cli::shownValue(text) +
                      " is not a rate the serial port can be set to: allowed " +
                      joinRates(portRates())};
    }
    return static_cast<std::int32_t>(*v);
}

int channelOf(const std::string& text) {
    return static_cast<int>(integerIn("channel", text, 1, device::kChannels, channelsAllowed()));
}

// Decided on the digits as written, not on a double: 12.70000001 lies above
// 12.7 and must not be rounded into the range.
std::uint16_t offsetTenths(const std::string& text) {
    const std::string allowed = "allowed " + offsetsAllowed();
    const auto parts = SplitNumber(text, TypedNumber('.'));
    if (!parts || !DecimalValue(*parts)) {
        throw Failure{"offset '" + cli::shownValue(text) + "' is not a number: " + allowed};
    }
    // The digits are split and judged as tenths without passing through a double, and a value off
    // the range is told apart from one with too many decimals.
    const Tenths t = TenthsOf(*parts);
    const TenthsFit fit = fitTenths(t, kMinOffsetTenths, kMaxOffsetTenths);
    if (fit == TenthsFit::OutOfRange) {
        throw Failure{"offset " + cli::shownValue(text) + " is out of range: " + allowed};
    }
    if (fit == TenthsFit::MoreDecimals) {
        throw Failure{"offset " + cli::shownValue(text) +
                      " has more than one decimal: the device holds tenths of a degree"};
    }
    // Negative offsets travel as two's complement: -1.5 is -15 tenths, which becomes 0xFFF1. Going
    // through int16_t makes that step explicit.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(t.tenths));
}

std::uint16_t stopCode(const std::string& text) {
    const auto x = ParseNumber(text, '.');
    if (x) {
        for (std::size_t i = 0; i < lists::kStop.size(); ++i) {
            // Compared by value, so another spelling of the same number matches too. The result is
            // the entry's place in lists::kStop, counted from 0, not the number of stop bits, so
            // the list's order is part of the result. Each entry must itself parse, as it is
            // dereferenced without a test.
            if (*x == *ParseNumber(lists::kStop[i], '.')) {
                return static_cast<std::uint16_t>(i);
            }
        }
    }
    throw Failure{"stop bits '" + cli::shownValue(text) + "' are not allowed: allowed " +
                  joined(lists::kStop, ", ")};
}

std::vector<int> portList(const std::string& text) {
    std::vector<int> out;
    std::size_t start = 0;
    const std::string allowed = "port numbers " + portsAllowed() + ", as in 1,3,5-8";
    // The <= lets an empty last piece be seen: for "1," start reaches 2, the length, and the empty
    // entry is refused, as is an empty text. "1,3,5-8" gives 1, 3, 5, 6, 7, 8 in that order, and a
    // port named twice is returned twice.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string piece = text.substr(start, comma - start);
        const std::size_t dash = piece.find('-');
        if (piece.empty()) {
            throw Failure{"--ports '" + cli::shownValue(text) + "' has an empty entry: allowed " +
                          allowed};
        }
        if (dash == std::string::npos) {
            out.push_back(static_cast<int>(integerIn("port", piece, 1, kLastPort, allowed)));
        } else {
            // Tested before the bounds so that "5-" or "-5" is told that a side is missing, not
            // that an empty text is no number.
            if (!integer(piece.substr(0, dash)) || !integer(piece.substr(dash + 1))) {
                throw Failure{"port range '" + cli::shownValue(piece) +
                              "' needs a port number on each side of '-': allowed " + allowed};
            }
            const auto a = integerIn("port", piece.substr(0, dash), 1, kLastPort, allowed);
            const auto b = integerIn("port", piece.substr(dash + 1), 1, kLastPort, allowed);
            // Both ends are within 1 to kLastPort by now, which also limits the loop below.
            if (a > b) {
                throw Failure{"port range " + cli::shownValue(piece) + " runs backwards: allowed " +
                              allowed};
            }
            for (auto p = a; p <= b; ++p) {
                out.push_back(static_cast<int>(p));
            }
        }
        start = comma + 1;
    }
    return out;
}

std::vector<std::int32_t> rateList(const std::string& text) {
    std::vector<std::int32_t> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Empty pieces need no test of their own here, because lineRate refuses them.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        out.push_back(lineRate("rate", text.substr(start, comma - start)));
        start = comma + 1;
    }
    return out;
}

// HOST:PORT, [IPv6]:PORT, or a host alone for the Modbus TCP port 502.
Gateway gatewayAddress(const std::string& text) {
    const std::string allowed = "allowed HOST:PORT, e.g. 192.168.1.20:502 or [fe80::1]:502";
    Gateway g;
    std::string host = text;
    // Left unset when the text names no port, so that Gateway's default stays. "gw:" does set it,
    // to an empty text, which integerIn refuses.
    std::optional<std::string> port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            throw Failure{"--tcp '" + cli::shownValue(text) + "' is not an address: " + allowed};
        }
        // In "[fe80::1]:502" the bracket closes at 8, so the host is the 7 characters from 1 and
        // the port starts at 10. The test above has made sure that whatever follows the bracket is
        // a ':'.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            port = text.substr(close + 2);
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // Two different colons without brackets mean a bare IPv6 address, whose last group could
        // not be told from a port.
        if (text.find(':') != colon) {
            throw Failure{"--tcp '" + cli::shownValue(text) +
                          "': put an IPv6 address in brackets: " + allowed};
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) {
        throw Failure{"--tcp '" + cli::shownValue(text) + "' names no host: " + allowed};
    }
    g.host = host;
    if (port) {
        g.port = static_cast<std::uint16_t>(integerIn("--tcp port", *port, 1, 65535));
    }
    return g;
}

void expectCount(const std::vector<std::string>& words, std::size_t min, std::size_t max,
                 const std::string& form) {
    // Counts include the verb. words[max] is the first word too many, so with max 1 the second
    // word is the one named.
    if (words.size() > max) {
        throw Failure{"unexpected argument '" + cli::shownValue(words[max]) + "' after " + form};
    }
    if (words.size() < min) {
        throw Failure{"incomplete command: " + form};
    }
}

void onlyTheVerb(const GivenLine& given, Invocation&) {
    // The line must have at least one word, since words[0] is read before the count is checked.
    expectCount(given.words, 1, 1, given.words[0]);
}

// "1,3,5-9" (or mbpoll's "5:9"), in the order given; 0, the broadcast, only alone.
std::vector<int> stationList(const std::string& text) {
    const std::string what = "--station";
    // The one way 0 gets through: a single number and no comma. Everything else goes on to the
    // list rules below.
    if (text.find(',') == std::string::npos && integer(text)) {
        return {static_cast<int>(integerIn(what, text, 0, kMaxStation, stationsAllowed()))};
    }
    // A list or a range asks devices one by one, which the broadcast cannot
    // be part of: only a device's own stations are allowed there.
    const std::string allowed = "a list's stations are " + rangeText(device::kStations) +
                                ", such as 1,3,5-9 (the broadcast, 0, stands only alone)";
    const auto station = [&](const std::string& piece) {
        const auto v = integer(piece);
        if (!v) {
            throw Failure{what + " '" + cli::shownValue(piece) +
                          "' is not a whole number: " + allowed};
        }
        // Tested before the bounds, so that 0 gets its own explanation instead of "out of range".
        if (*v == device::kBroadcastStation) {
            throw Failure{what + " " + cli::shownValue(text) +
                          ": the broadcast, 0, stands only alone, never in a list or a range"};
        }
        if (*v < kMinStation || *v > kMaxStation) {
            throw Failure{what + " " + cli::shownValue(piece) + " is out of range: " + allowed};
        }
        return static_cast<int>(*v);
    };
    std::vector<int> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string piece = text.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) {
            throw Failure{what + " '" + cli::shownValue(text) + "' has an empty entry: " + allowed};
        }
        int first = 0;
        int last = 0;
        // A piece that is a number by itself is no range, and the search starts at 1 to step over
        // a leading sign: "-5" is one station, refused for its range, while "5:9" splits at 1. The
        // start of a range is therefore never empty, and only its end needs that test.
        const std::size_t sep = integer(piece) ? std::string::npos : piece.find_first_of("-:", 1);
        if (sep == std::string::npos) {
            first = last = station(piece);
        } else {
            const std::string a = piece.substr(0, sep);
            const std::string b = piece.substr(sep + 1);
            if (b.empty()) {
                throw Failure{"station range '" + cli::shownValue(piece) +
                              "' needs a station on each side of '" + piece[sep] + "': " + allowed};
            }
            const auto from = integer(a);
            const auto to = integer(b);
            if (!from || !to) {
                throw Failure{what + " '" + cli::shownValue(piece) +
                              "' is not a whole number: " + allowed};
            }
            // Told before the bounds: in 1-0 the fault is the order, not the 0.
            if (*from > *to) {
                throw Failure{"station range " + cli::shownValue(piece) +
                              " runs backwards: its end, " + std::to_string(*to) +
                              ", is before its start, " + std::to_string(*from)};
            }
            first = station(a);
            last = station(b);
        }
        // station has checked both ends, so the loop is short. Stations keep the order given,
        // "5,1-2" being 5, 1, 2, and a repeat is refused even inside a range: "3,2-4" names
        // station 3 twice.
        for (int st = first; st <= last; ++st) {
            if (std::find(out.begin(), out.end(), st) != out.end()) {
                throw Failure{what + " " + cli::shownValue(text) + " names station " +
                              std::to_string(st) + " twice"};
            }
            out.push_back(st);
        }
    }
    return out;
}

} // namespace tq80::ctl::values
