/*
 * Writes UTF-8 text into a fixed-width field of `size` bytes.
 */
#include "skelvane/simconnect/Wire.h"

#include "skelvane/core/Text8.h"

namespace skelvane::simconnect {

void ByteWriter::putText(std::string_view utf8, std::size_t size)
{
    // Space is reserved first; the text fills that field.
    const std::size_t at = grow(size);
    core::writeFixedText(reinterpret_cast<char*>(m_out.data() + at), size, utf8);
}

} // namespace skelvane::simconnect
