/*
 * Decides how to reach the simulator from facts gathered elsewhere, reads a port number stored as
 * text, and names each path for display.
 */
#include "skelvane/simconnect/ConnectionPath.h"

#include <charconv>

namespace skelvane::simconnect {

// The order below is the order of preference. A config file wins on any system, and on any system
// other than Windows a config file is the only thing that can displace the default address. On
// Windows, the library comes before the pipe, which comes before the registry port.
ConnectionPath chooseConnectionPath(const ConnectionFacts& facts)
{
    if (facts.configFile) {
        return ConnectionPath::ConfigFile;
    }
    if (!facts.windows) {
        return ConnectionPath::DefaultAddress;
    }
    if (facts.libraryLoadable) {
        return ConnectionPath::Library;
    }
    if (facts.pipePresent) {
        return ConnectionPath::LocalPipe;
    }
    if (facts.registryPort) {
        return ConnectionPath::RegistryPort;
    }
    return ConnectionPath::DefaultAddress;
}

// The whole string must be a decimal number between 1 and 65535. For example, "500" gives 500,
// while "", "0", "65536", " 500", "+500" and "500x" all give nothing.
std::optional<std::uint16_t> portFromRegistryValue(const std::string& value)
{
    unsigned port = 0;
    const char* end = value.data() + value.size();
    const auto [at, ec] = std::from_chars(value.data(), end, port);
    if (ec != std::errc() || at != end || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

std::string connectionPathLabel(ConnectionPath path)
{
    switch (path) {
    case ConnectionPath::ConfigFile:
        return "SimConnect (SimConnect.cfg)";
    case ConnectionPath::Library:
        return "SimConnect.dll";
    case ConnectionPath::LocalPipe:
        return "SimConnect (pipe locale)";
    case ConnectionPath::RegistryPort:
        return "SimConnect (port local du registre)";
    case ConnectionPath::DefaultAddress:
        // The literal is split so that the hex escape stops there. The letters f and a that follow
        // are hex digits and would otherwise be taken into the escape.
        return "SimConnect (adresse par d\xc3\xa9"
               "faut)";
    }
    // Reached only by a value outside the enum's named cases; the result is then an empty label.
    return {};
}

} // namespace skelvane::simconnect
