#pragma once
// Who may see the map: a request shows the access key in its address once (?key=...), which
// sets a cookie, and in that cookie afterwards. Pure functions on plain text, safe on any
// thread; the server calls them for every request before anything else.

#include <string>
#include <string_view>

namespace skelvane::web {

// The cookie that carries the key after the first visit.
inline constexpr std::string_view kKeyCookie = "skelvane_key";

// Compares two texts in a time that depends on the expected text's length only, so that the
// answer's timing tells nothing of how much of a guess was right.
bool sameKey(std::string_view expected, std::string_view given);

// The value of one cookie in a Cookie header ("a=1; b=2"), or nothing.
std::string_view cookieValue(std::string_view cookieHeader, std::string_view name);

enum class Access {
    Refused,        // 401, no data
    Granted,        // by the cookie
    GrantedByQuery, // by ?key=: set the cookie (and drop the key from the address)
};

// `queryKey` is null when the address has no key parameter. A key in the address that is wrong
// refuses the request whatever the cookie holds; an empty expected key refuses everything.
Access checkAccess(std::string_view expected, const std::string* queryKey,
                   std::string_view cookieHeader);

// checkAccess() on a whole request head as it came (the request line, the headers, the empty
// line): the first "key" parameter of the address, percent-decoded, and the first Cookie
// header. A head that cannot be read is refused.
Access checkHeadAccess(std::string_view expected, std::string_view head);

// The Set-Cookie header's value for a granted key: the browser keeps it for this host only,
// never shows it to scripts and never sends it with another site's requests.
std::string keyCookieHeader(std::string_view key);

} // namespace skelvane::web
