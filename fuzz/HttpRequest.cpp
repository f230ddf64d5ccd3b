// tq80d's HTTP request head on arbitrary bytes, as a client on the network
// may send them: the end of the head is found inside what came and never
// past it, and the head read is either a request the routes can take (a
// token for a method, a path of visible ASCII from '/') or the one status
// that refuses it.
//
// Input: the bytes a client sent, as they came.

#include "tq80d/http/HttpRequest.h"
#include "fuzz/Harness.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace tq80::fuzz {

void HttpRequest(const std::uint8_t* data, std::size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const auto length = daemon::http::headLength(received);
    FUZZ_CHECK(!length || (*length >= 2 && *length <= received.size()),
               "a head of " + std::to_string(length.value_or(0)) + " bytes in " +
                   std::to_string(received.size()));
    // The server parses what headLength measured; a client that never ends
    // its head is refused by size, so the whole of what came is tried too.
    for (const std::string_view head :
         {length ? received.substr(0, *length) : received, received}) {
        const daemon::http::ParsedRequest r = daemon::http::parseRequestHead(head);
        const bool known = r.status == 0 || r.status == 400 || r.status == 413 || r.status == 505;
        FUZZ_CHECK(known, "status " + std::to_string(r.status));
        if (r.status != 0) {
            continue;
        }
        FUZZ_CHECK(!r.head.method.empty() && r.head.method.size() <= head.size(),
                   "a method of " + std::to_string(r.head.method.size()) + " bytes taken");
        FUZZ_CHECK(!r.head.path.empty() && r.head.path.front() == '/' &&
                       r.head.path.size() <= head.size(),
                   "a path not from '/' taken: " + r.head.path.substr(0, 80));
        FUZZ_CHECK(std::all_of(r.head.path.begin(), r.head.path.end(),
                               [](char c) {
                                   const auto u = static_cast<unsigned char>(c);
                                   return u > 0x20 && u < 0x7f;
                               }),
                   "a path with a control, a space or a byte above ASCII taken");
        FUZZ_CHECK(r.head.path.find('?') == std::string::npos, "a path with its query taken");
    }
}

} // namespace tq80::fuzz
