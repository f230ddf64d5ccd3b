/*
 * Finds where a request's head ends, then turns that head into a method and a path or into the
 * status that refuses it. headLength can be asked again as bytes arrive; parseRequestHead takes
 * the span it measured and walks a view forward through it with nextLine, one line per call. The
 * helpers judge characters and trim views without copying the input. The method and path of an
 * accepted request are copied out, so the result outlives the receive buffer.
 */
#include "tq80d/http/HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace tq80::daemon::http {

namespace {

bool isTokenChar(char c) {
    // The cast matters: std::isalnum is undefined for a negative char, which a byte above 0x7f can
    // be.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// A target's visible characters: no controls, no spaces, nothing above ASCII.
bool isTarget(std::string_view s) {
    return !s.empty() && s.front() == '/' && std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The next line, without its LF or CRLF; consumes it from rest.
std::string_view nextLine(std::string_view& rest) {
    const auto lf = rest.find('\n');
    // With no LF left, lf is npos: substr takes the whole remainder, and rest is emptied below, so
    // a caller's loop still ends.
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

ParsedRequest refused(int status) {
    ParsedRequest r;
    r.status = status;
    return r;
}

} // namespace

std::optional<std::size_t> headLength(std::string_view received) {
    // Each LF is tested for an empty line right after it: in "GET / HTTP/1.0\n\n" the first LF is
    // at 14, so the length is 16.
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (received[i] != '\n') {
            continue;
        }
        if (i + 1 < received.size() && received[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') {
            return i + 3;
        }
    }
    return std::nullopt;
}

ParsedRequest parseRequestHead(std::string_view head) {
    if (head.find('\0') != std::string_view::npos) {
        return refused(400);
    }
    std::string_view rest = head;
    const std::string_view requestLine = nextLine(rest);

    const auto sp1 = requestLine.find(' ');
    // Exactly two spaces are accepted; "GET  / HTTP/1.1" has three and gets 400.
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
        return refused(400);
    }
    const std::string_view method = requestLine.substr(0, sp1);
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = requestLine.substr(sp2 + 1);
    if (!isToken(method) || !isTarget(target)) {
        return refused(400);
    }
    // The size test comes first so that the indexes 5 to 7 exist. "HTTP/1.7" passes, "HTTP/2.0"
    // gets 505 and "HTTP/2" gets 400.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" ||
        !std::isdigit(static_cast<unsigned char>(version[5])) || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[7]))) {
        return refused(400);
    }
    if (version[5] != '1') {
        return refused(505);
    }

    bool body = false;
    while (!rest.empty()) {
        const std::string_view line = nextLine(rest);
        if (line.empty()) {
            break;
        }
        // A space is no token character, so a folded line that starts with one, or a space before
        // the colon, is refused too.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            return refused(400);
        }
        const std::string name = lower(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "transfer-encoding") {
            body = true;
        } else if (name == "content-length") {
            // Digits are checked but never converted, so a very long number cannot overflow: "000"
            // means no body, "+5" is malformed.
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                })) {
                return refused(400);
            }
            body = body || value.find_first_not_of('0') != std::string_view::npos;
        }
    }
    // Decided after the loop, so a malformed header further down gives 400 rather than 413.
    if (body) {
        return refused(413);
    }

    ParsedRequest r;
    r.head.method = std::string(method);
    r.head.path = std::string(target.substr(0, target.find('?')));
    return r;
}

} // namespace tq80::daemon::http
