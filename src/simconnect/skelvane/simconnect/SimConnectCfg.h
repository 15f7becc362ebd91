#pragma once
// Where the network client connects: the [SimConnect] (or [SimConnect.N]) section of the
// standard client file SimConnect.cfg beside the program. Standard C++ only.

#include "skelvane/core/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace skelvane::simconnect {

struct NetEndpoint
{
    enum class Protocol { IPv4, IPv6, Auto };
    Protocol protocol = Protocol::IPv4;
    std::string address = "127.0.0.1";
    std::uint16_t port = 500;
};

// The endpoint of section [SimConnect] (index 0 also accepts [SimConnect.0]) or
// [SimConnect.N] of the file's text. Section and key names ignore case; keys absent from the
// section keep their defaults (IPv4, 127.0.0.1, 500, or ::1 for IPv6). An absent section
// gives the defaults. A "Pipe" protocol, a bad port or a bad address is an error naming it.
core::Result<NetEndpoint> parseSimConnectCfg(std::string_view text, unsigned index = 0);

// Reads `path`; a missing file gives the defaults, an unreadable one an error.
core::Result<NetEndpoint> readSimConnectCfg(const std::string& path, unsigned index = 0);

} // namespace skelvane::simconnect
