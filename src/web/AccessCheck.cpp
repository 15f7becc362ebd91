#include "skelvane/web/AccessCheck.h"

namespace skelvane::web {

bool sameKey(std::string_view expected, std::string_view given)
{
    if (expected.empty()) {
        return false;
    }
    // Every byte of the expected key is looked at whatever `given` holds; a length mismatch
    // counts as a difference without ending the loop early.
    unsigned diff = expected.size() == given.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g =
            i < given.size() ? static_cast<unsigned char>(given[i]) : static_cast<unsigned char>(0);
        diff |= static_cast<unsigned char>(expected[i]) ^ g;
    }
    return diff == 0;
}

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
    if (queryKey) {
        return sameKey(expected, *queryKey) ? Access::GrantedByQuery : Access::Refused;
    }
    const std::string_view cookie = cookieValue(cookieHeader, kKeyCookie);
    return !cookie.empty() && sameKey(expected, cookie) ? Access::Granted : Access::Refused;
}

std::string keyCookieHeader(std::string_view key)
{
    std::string header(kKeyCookie);
    header += '=';
    header += key;
    // A year: the key itself is what revokes access (a new key refuses every old cookie).
    header += "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
    return header;
}

} // namespace skelvane::web
