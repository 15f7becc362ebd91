#pragma once
// Admission by client address, in the HTTPS front before any request is queued: the key an
// address is counted under, and a token bucket per key for the posts it may make.

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

struct sockaddr;

namespace skelvane::journald {

// The key under which a client address is counted: an IPv4 address whole, an IPv6 address by
// its /64 (one host or one home network commonly holds a whole /64, so counting its addresses
// one by one would limit nothing), an IPv4-mapped IPv6 address as the IPv4 address it maps.
// Empty for another kind of address.
std::string addressKey(const sockaddr* address);

// A token bucket per key: `perMinute` tokens a minute, at most `burst` kept. Used by the I/O
// thread only (no lock). A bucket that has filled up again is the same as none and is
// forgotten, so the map holds only the keys heard from in the last burst / rate.
class AddressBuckets
{
public:
    using Clock = std::chrono::steady_clock;

    AddressBuckets(double perMinute, double burst);

    // Takes a token from `key`'s bucket at `now`; false (nothing taken) when it is empty.
    bool take(const std::string& key, Clock::time_point now);

    std::size_t tracked() const { return m_buckets.size(); }

private:
    struct Bucket
    {
        double tokens = 0;
        Clock::time_point at;
    };

    double level(const Bucket& b, Clock::time_point now) const;
    void forgetFull(Clock::time_point now);

    double m_perSecond;
    double m_burst;
    std::unordered_map<std::string, Bucket> m_buckets;
    Clock::time_point m_nextSweep{};
};

} // namespace skelvane::journald
