/*
 * Splits a byte stream into length-prefixed packets: append buffers incoming bytes, and next hands
 * out one whole packet at a time as a view into the buffer, its first four bytes giving its
 * length. A length outside the limits latches an error that stops both until reset.
 */
#include "skelvane/simconnect/Framer.h"

namespace skelvane::simconnect {

void Framer::append(const std::uint8_t* data, std::size_t size)
{
    if (failed() || size == 0) {
        return;
    }
    // Drop what was consumed before growing, so the buffer holds at most one partial packet
    // plus the new bytes.
    if (m_readPos > 0 && (m_readPos == m_buffer.size() || m_readPos >= m_buffer.size() / 2)) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_readPos));
        m_readPos = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

Framer::Packet Framer::next()
{
    if (failed() || buffered() < 4) {
        return {};
    }
    const std::uint8_t* head = m_buffer.data() + m_readPos;
    const std::uint32_t size = readU32(head);
    if (size < m_minSize) {
        m_error = "packet length " + std::to_string(size) + " is below the " +
                  std::to_string(m_minSize) + "-byte minimum";
        return {};
    }
    if (size > m_maxSize) {
        m_error = "packet length " + std::to_string(size) + " exceeds the " +
                  std::to_string(m_maxSize) + "-byte limit";
        return {};
    }
    if (buffered() < size) {
        return {};
    }
    m_readPos += size;
    return {head, size};
}

void Framer::reset()
{
    m_buffer.clear();
    m_readPos = 0;
    m_error.clear();
}

} // namespace skelvane::simconnect
