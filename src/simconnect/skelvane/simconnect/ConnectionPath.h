#pragma once
// The order in which the program looks for the simulator. A SimConnect.cfg beside the program
// names a (usually remote) simulator and wins; on Windows, SimConnect.dll beside the program or
// in Windows' own folders comes next; then the simulator's own local pipe, which the running
// simulator opens for local clients with no library at all; then the IPv4 port a running
// simulator publishes in the registry, on localhost; and last the default address. Linux has no
// library, pipe or registry: SimConnect.cfg, then the default address. Standard C++ only.

#include <cstdint>
#include <optional>
#include <string>

namespace skelvane::simconnect {

enum class ConnectionPath { ConfigFile, Library, LocalPipe, RegistryPort, DefaultAddress };

// What is known when choosing. The library is looked for once at start-up; the pipe and the
// registry value at each attempt, since a simulator that is not running yet has neither.
struct ConnectionFacts
{
    bool windows = false;
    bool configFile = false;                   // SimConnect.cfg beside the program
    bool libraryLoadable = false;              // SimConnect.dll found where it may be loaded from
    bool pipePresent = false;                  // the simulator's local pipe answers
    std::optional<std::uint16_t> registryPort; // SimConnect_Port_IPv4, when set and valid
};

ConnectionPath chooseConnectionPath(const ConnectionFacts& facts);

// The simulator's local pipe (\\.\pipe\ + this name on Windows).
inline constexpr const char* kSimulatorPipeName = "Microsoft Flight Simulator\\SimConnect";
// Where a running simulator publishes its IPv4 port (HKEY_CURRENT_USER).
inline constexpr const char* kSimulatorRegistryKey =
    "Software\\Microsoft\\Microsoft Games\\Flight Simulator";
inline constexpr const char* kSimulatorRegistryPortValue = "SimConnect_Port_IPv4";

// A registry value as a port: a whole number from 1 to 65535 (text or number), else nothing.
std::optional<std::uint16_t> portFromRegistryValue(const std::string& value);

// How the status bar and the journal list name a path, in French.
std::string connectionPathLabel(ConnectionPath path);

} // namespace skelvane::simconnect
