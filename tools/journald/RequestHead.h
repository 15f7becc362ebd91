#pragma once
// The head of an HTTP/1.x request as the journal server reads it: the request line and the
// header fields, up to (not including) the empty line that ends them. Hand-written and fed
// whatever a client sends: fuzz/journal/fuzz_request_head runs it on any bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace skelvane::journald {

struct RequestHead
{
    static constexpr std::size_t kMaxBody = 64 * 1024; // a larger Content-Length is refused

    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::size_t contentLength = 0;
    bool keepAlive = true;

    // The value of the first field of that name (lower case), or empty.
    std::string header(std::string_view name) const;
};

// Why a head is refused, as the status to answer and its text.
struct HeadRefusal
{
    int status = 400;
    const char* why = "";
};

// Parses a request head (without its final empty line).
std::variant<RequestHead, HeadRefusal> parseRequestHead(std::string_view head);

} // namespace skelvane::journald
