#pragma once

// The head of an HTTP/1.x request, read from bytes a client sent: whatever
// comes in, the result is a request or the status that refuses it, never
// more than the bytes given are read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tq80::daemon::http {

struct RequestHead {
    std::string method;
    // The target's path, without its query.
    std::string path;
};

struct ParsedRequest {
    // 0 when the head is well formed; otherwise the status to answer with:
    // 400 for a malformed head, 413 for a request that carries a body (no
    // route takes one), 505 for a version other than HTTP/1.x.
    int status = 0;
    RequestHead head;
};

// Where the head ends in what has come so far: the length up to and with the
// empty line (CRLF CRLF, or a bare LF LF from a hand-typed request); empty
// while it has not come.
std::optional<std::size_t> headLength(std::string_view received);

// head is what headLength measured.
ParsedRequest parseRequestHead(std::string_view head);

} // namespace tq80::daemon::http
