/*
 * Turns the raw bytes of an HTTP/1.x request head into a RequestHead, or into a HeadRefusal that
 * carries the status to answer. parseRequestHead splits off the request line and checks its three
 * space-separated parts against a fixed method list and the two versions. It then walks the
 * CRLF-separated fields, lower-casing names with asciiLower and trimming values with the helpers
 * above it. Content-Length, Transfer-Encoding and Connection are acted on as they are read. Every
 * accepted field, those three included, is kept in order, and RequestHead::header returns the
 * first match.
 */
#include "RequestHead.h"

#include "skelvane/core/Text8.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace skelvane::journald {

namespace {

// A trailing carriage return is stripped along with blanks, so one left in a field does not end up
// in its value.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// A control character, space, DEL, a byte of 128 or more, or any listed separator makes the name
// fail, as does an empty name.
bool isToken(std::string_view s)
{
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 ||
            std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

// This is a linear, exact comparison, so the caller must pass the name in lower case, as the
// fields are stored.
std::string RequestHead::header(std::string_view name) const
{
    for (const auto& [n, v] : headers) {
        if (n == name) {
            return v;
        }
    }
    return {};
}

std::variant<RequestHead, HeadRefusal> parseRequestHead(std::string_view head)
{
    RequestHead r;
    // Without any CRLF, lineEnd is npos and the whole head is taken as the request line.
    const auto lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const auto s1 = line.find(' ');
    const auto s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    // Exactly two spaces are required: "GET / HTTP/1.1" passes, while a missing space or a third
    // one refuses the head.
    if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) {
        return HeadRefusal{400, "not an HTTP request"};
    }
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    r.version = line.substr(s2 + 1);
    static constexpr std::string_view kMethods[] = {"GET",   "HEAD",    "POST",    "PUT",  "DELETE",
                                                    "PATCH", "OPTIONS", "CONNECT", "TRACE"};
    // Two adjacent spaces, as in "GET  HTTP/1.1", leave an empty target, which is refused here.
    if (std::find(std::begin(kMethods), std::end(kMethods), r.method) == std::end(kMethods) ||
        (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") || r.target.empty()) {
        return HeadRefusal{400, "not an HTTP request"};
    }
    // HTTP/1.1 starts as keep-alive and HTTP/1.0 as close, until a Connection field below says
    // otherwise.
    r.keepAlive = r.version == "HTTP/1.1";
    bool lengthSeen = false;
    std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        const std::string_view field = head.substr(pos, end - pos);
        // After a last field without CRLF, pos goes past head.size(), and the loop condition ends
        // the walk.
        pos = end + 2;
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) {
            return HeadRefusal{400, "malformed header"};
        }
        std::string name = core::asciiLower(field.substr(0, colon));
        std::string value(trim(field.substr(colon + 1)));
        if (name == "content-length") {
            std::size_t n = 0;
            // from_chars into an unsigned type takes digits only. "-1", "12a", an empty value or
            // an overflowing number are refused. A repeated field must agree: 10 and 10 pass,
            // while 10 and 11 are refused.
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || p != value.data() + value.size() ||
                (lengthSeen && n != r.contentLength)) {
                return HeadRefusal{400, "malformed Content-Length"};
            }
            lengthSeen = true;
            r.contentLength = n;
        } else if (name == "transfer-encoding") {
            // Bodies are only read by length, so any Transfer-Encoding, chunked or not, gets 501.
            return HeadRefusal{501, "send the journal with a Content-Length"};
        } else if (name == "connection") {
            const std::string v = core::asciiLower(value);
            // This is a substring test with close checked first, so "keep-alive, close" turns
            // keep-alive off.
            if (v.find("close") != std::string::npos) {
                r.keepAlive = false;
            } else if (v.find("keep-alive") != std::string::npos) {
                r.keepAlive = true;
            }
        }
        r.headers.emplace_back(std::move(name), std::move(value));
    }
    // The limit applies to the agreed length after all fields are read: 65536 passes and 65537
    // gets 413.
    if (r.contentLength > RequestHead::kMaxBody) {
        return HeadRefusal{413, "journal too large"};
    }
    return r;
}

} // namespace skelvane::journald
