#include "AddressAdmission.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace skelvane::journald {

std::string addressKey(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family != AF_INET6) {
        return {};
    }
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        in_addr v4{};
        std::memcpy(&v4, a.s6_addr + 12, sizeof v4);
        ::inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    in6_addr prefix{};
    std::memcpy(prefix.s6_addr, a.s6_addr, 8); // the /64; the interface part stays zero
    ::inet_ntop(AF_INET6, &prefix, text, sizeof text);
    return std::string(text) + "/64";
}

AddressBuckets::AddressBuckets(double perMinute, double burst)
    : m_perSecond(perMinute / 60.0)
    , m_burst(std::max(1.0, burst))
{}

double AddressBuckets::level(const Bucket& b, Clock::time_point now) const
{
    const double elapsed = std::chrono::duration<double>(now - b.at).count();
    return std::min(m_burst, b.tokens + std::max(0.0, elapsed) * m_perSecond);
}

bool AddressBuckets::take(const std::string& key, Clock::time_point now)
{
    forgetFull(now);
    const auto [it, inserted] = m_buckets.try_emplace(key, Bucket{m_burst, now});
    Bucket& b = it->second;
    b.tokens = level(b, now);
    b.at = now;
    if (b.tokens < 1.0) {
        return false;
    }
    b.tokens -= 1.0;
    return true;
}

void AddressBuckets::forgetFull(Clock::time_point now)
{
    // A full bucket admits exactly what a new one would. Sweeping at most once a second keeps
    // the cost per request small and the map bounded by the keys of the last burst / rate.
    if (now < m_nextSweep) {
        return;
    }
    std::erase_if(m_buckets,
                  [&](const auto& entry) { return level(entry.second, now) >= m_burst; });
    m_nextSweep = now + std::chrono::seconds(1);
}

} // namespace skelvane::journald
