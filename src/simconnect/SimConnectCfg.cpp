/*
 * Reads the network endpoint for SimConnect configuration `index` from an INI-style
 * SimConnect.cfg. Only lines inside the matching section count. Their Protocol, Address and Port
 * keys are case-insensitive, and a repeated key keeps its last value. Other keys and lines without
 * '=' are ignored. Bad values fail with the line number. readSimConnectCfg returns a default
 * NetEndpoint when the file does not exist.
 */
#include "skelvane/simconnect/SimConnectCfg.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/core/Text8.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace skelvane::simconnect {

core::Result<NetEndpoint> parseSimConnectCfg(std::string_view text, unsigned index)
{
    const std::string wanted = "simconnect." + std::to_string(index);
    NetEndpoint endpoint;
    std::optional<std::string> address;
    bool inSection = false;
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    // `<=` lets a last line with no newline be read. Text ending in '\n' yields one extra empty
    // line, then pos passes the end.
    while (pos <= text.size()) {
        // find returns npos on the last line; min turns it into the text's end.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = core::trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // A header missing ']' takes the rest of the line as its name, e.g. "[SimConnect.1"
            // gives "simconnect.1".
            const std::string name = core::asciiLower(core::trimmed(
                line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
            // Each new header switches the state, so a later section ends the wanted one; index 0
            // also accepts a plain [SimConnect].
            inSection = name == wanted || (index == 0 && name == "simconnect");
            continue;
        }
        if (!inSection) {
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const std::string key = core::asciiLower(core::trimmed(line.substr(0, eq)));
        const std::string_view value = core::trimmed(line.substr(eq + 1));
        const std::string where = "SimConnect.cfg line " + std::to_string(lineNo) + ": ";
        if (key == "protocol") {
            const std::string p = core::asciiLower(value);
            if (p == "ipv4") {
                endpoint.protocol = NetEndpoint::Protocol::IPv4;
            } else if (p == "ipv6") {
                endpoint.protocol = NetEndpoint::Protocol::IPv6;
            } else if (p == "auto") {
                endpoint.protocol = NetEndpoint::Protocol::Auto;
            } else if (p == "pipe") {
                return core::Error{
                    where +
                    "the network client cannot use a named pipe; set Protocol=Ipv4 or Ipv6"};
            } else {
                return core::Error{where + "unknown protocol \"" + std::string(value) + "\""};
            }
        } else if (key == "address") {
            if (value.empty()) {
                return core::Error{where + "empty address"};
            }
            address = std::string(value);
        } else if (key == "port") {
            const auto port = core::parseInt(value);
            // A value that is not a number, or is 0 or above 65535, fails rather than being
            // truncated into the 16-bit port.
            if (!port || *port < 1 || *port > 65535) {
                return core::Error{where + "port \"" + std::string(value) +
                                   "\" is not a number from 1 to 65535"};
            }
            endpoint.port = static_cast<std::uint16_t>(*port);
        }
    }
    // Without an Address key, IPv6 gets the loopback "::1"; other protocols keep NetEndpoint's own
    // default.
    if (address) {
        endpoint.address = *address;
    } else if (endpoint.protocol == NetEndpoint::Protocol::IPv6) {
        endpoint.address = "::1";
    }
    return endpoint;
}

core::Result<NetEndpoint> readSimConnectCfg(const std::string& path, unsigned index)
{
    std::error_code ec;
    // exists also returns false when the check itself fails (reported in ec), so that case too
    // yields the default endpoint rather than an error.
    if (!std::filesystem::exists(path, ec)) {
        return NetEndpoint{};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return core::Error{"cannot read " + path};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseSimConnectCfg(text.str(), index);
}

} // namespace skelvane::simconnect
