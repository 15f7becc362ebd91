// Any bytes as a request head (up to the empty line that ends it): the server's hand-written
// parser must refuse with a status or accept a head that keeps its promises, never crash,
// hang or read past what it was given.

#include "RequestHead.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace skelvane::journald;
    std::string_view head(reinterpret_cast<const char*>(data), size);
    // The server hands the parser what comes before the first empty line.
    if (const auto end = head.find("\r\n\r\n"); end != std::string_view::npos) {
        head = head.substr(0, end);
    }
    const auto parsed = parseRequestHead(head);
    if (const auto* refused = std::get_if<HeadRefusal>(&parsed)) {
        check(refused->status == 400 || refused->status == 413 || refused->status == 501);
        check(refused->why != nullptr && refused->why[0] != '\0');
        return 0;
    }
    const RequestHead& r = std::get<RequestHead>(parsed);
    check(r.version == "HTTP/1.1" || r.version == "HTTP/1.0");
    check(!r.method.empty() && !r.target.empty());
    check(r.target.find(' ') == std::string::npos);
    check(r.contentLength <= RequestHead::kMaxBody);
    for (const auto& [name, value] : r.headers) {
        check(!name.empty());
        check(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
        check(name != "transfer-encoding");
        (void)value;
    }
    (void)r.header("content-type");
    return 0;
}
