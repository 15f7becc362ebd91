// Any bytes as a request path and as a journal body: the server's checks must refuse or accept
// with a value, never crash or hang. The first byte splits the input between the two.

#include "JournalDocument.h"
#include "UploadRequest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t split = data[0] % size;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view target = rest.substr(0, split);
    (void)skelvane::journald::UploadRequest::parse(target).ok();
    const QByteArray body(rest.data() + target.size(),
                          static_cast<qsizetype>(rest.size() - target.size()));
    (void)skelvane::journald::JournalDocument::parse(body).ok();
    return 0;
}
