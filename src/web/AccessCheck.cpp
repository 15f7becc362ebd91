/*
 * Decides whether a request may use the web view by comparing the expected access key with the one
 * the request gives, either as the "key" field of its query or as the key cookie. checkHeadAccess
 * parses a raw request head into those two sources and passes them to checkAccess, which prefers
 * the query over the cookie. keyCookieHeader builds the cookie that later requests carry back.
 */
#include "skelvane/web/AccessCheck.h"

#include "skelvane/core/Text8.h"

#include <optional>

namespace skelvane::web {

bool sameKey(std::string_view expected, std::string_view given)
{
    // An empty expected key refuses everything, so an unset key is never matched by an empty
    // answer.
    if (expected.empty()) {
        return false;
    }
    // Every byte of the expected key is looked at whatever `given` holds; a length mismatch
    // counts as a difference without ending the loop early.
    unsigned diff = expected.size() == given.size() ? 0u : 1u;
    // Bytes of `given` past the expected length are never read. For example, expected "abc"
    // against "abcd" starts with diff 1 and so fails.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g =
            i < given.size() ? static_cast<unsigned char>(given[i]) : static_cast<unsigned char>(0);
        diff |= static_cast<unsigned char>(expected[i]) ^ g;
    }
    return diff == 0;
}

// Returns the value of the first `name=value` pair, with pairs split on ';'. The name must match
// exactly, case included. Only leading blanks of a pair and trailing blanks of a value are
// trimmed. For example, "a=1; k=xyz " with name "k" gives "xyz". An absent name gives an empty
// view, the same as an empty value.
std::string_view cookieValue(std::string_view header, std::string_view name)
{
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string_view::npos) {
            end = header.size();
        }
        std::string_view pair = header.substr(pos, end - pos);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) {
            pair.remove_prefix(1);
        }
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            std::string_view value = pair.substr(eq + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            return value;
        }
        pos = end + 1;
    }
    return {};
}

Access checkAccess(std::string_view expected, const std::string* queryKey,
                   std::string_view cookieHeader)
{
    if (expected.empty()) {
        return Access::Refused;
    }
    // A query key decides alone, even an empty or wrong one, and the cookie is then not consulted.
    // The result tells a key from the address apart from one from a cookie.
    if (queryKey) {
        return sameKey(expected, *queryKey) ? Access::GrantedByQuery : Access::Refused;
    }
    const std::string_view cookie = cookieValue(cookieHeader, kKeyCookie);
    return !cookie.empty() && sameKey(expected, cookie) ? Access::Granted : Access::Refused;
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent-decoding as a form's fields are: "%41" is "A", "+" a space; a broken escape stays as
// it is.
std::string decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after '%', so "%4" or "%zz" is copied as it is. "%2B"
        // gives '+', while a bare '+' gives a space.
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

} // namespace

Access checkHeadAccess(std::string_view expected, std::string_view head)
{
    // A head with no line break at all is refused before anything is parsed.
    std::size_t lineEnd = head.find('\n');
    if (lineEnd == std::string_view::npos) {
        return Access::Refused;
    }
    // "GET /path?query HTTP/1.1"
    const std::string_view requestLine = core::trimmed(head.substr(0, lineEnd));
    const std::size_t targetStart = requestLine.find(' ');
    const std::size_t targetEnd = requestLine.rfind(' ');
    // The target lies between the first and last space of the trimmed request line: "GET /
    // HTTP/1.1" gives "/". A line with a single space is refused.
    if (targetStart == std::string_view::npos || targetEnd <= targetStart) {
        return Access::Refused;
    }
    const std::string_view target =
        requestLine.substr(targetStart + 1, targetEnd - targetStart - 1);
    std::optional<std::string> queryKey;
    if (const std::size_t q = target.find('?'); q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        // Walks the '&'-separated pairs until the first one whose decoded name is "key"; later
        // "key" pairs are ignored. A "key" with no '=' counts as an empty key, which then refuses.
        while (!queryKey) {
            const std::size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            const std::size_t eq = pair.find('=');
            if (decoded(pair.substr(0, eq)) == "key") {
                queryKey =
                    eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1));
            }
            if (amp == std::string_view::npos) {
                break;
            }
            query.remove_prefix(amp + 1);
        }
    }
    std::string_view cookie;
    for (std::size_t pos = lineEnd + 1; pos < head.size(); pos = lineEnd + 1) {
        lineEnd = head.find('\n', pos);
        if (lineEnd == std::string_view::npos) {
            lineEnd = head.size();
        }
        const std::string_view line = head.substr(pos, lineEnd - pos);
        const std::size_t colon = line.find(':');
        // Only the first header named Cookie, in any case, is read; later Cookie headers are
        // ignored.
        if (colon != std::string_view::npos &&
            core::asciiLower(line.substr(0, colon)) == "cookie") {
            cookie = core::trimmed(line.substr(colon + 1));
            break;
        }
    }
    return checkAccess(expected, queryKey ? &*queryKey : nullptr, cookie);
}

std::string keyCookieHeader(std::string_view key)
{
    // Builds a Set-Cookie value of the form name=key with its attributes. 31536000 seconds is 365
    // days, and the key is appended unescaped.
    std::string header(kKeyCookie);
    header += '=';
    header += key;
    // A year: the key itself is what revokes access (a new key refuses every old cookie).
    header += "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
    return header;
}

} // namespace skelvane::web
