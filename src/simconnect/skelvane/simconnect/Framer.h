#pragma once
// Cuts a byte stream into the packets laid back to back on a SimConnect connection: each
// begins with its total length as a little-endian 32-bit word. A length below the head size
// or above the limit fails the stream for good. Standard C++ only; any thread, one owner.

#include "skelvane/simconnect/Wire.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace skelvane::simconnect {

// Far above any record the program asks for (the largest is 1196 bytes), low enough that a
// corrupt length cannot make a reader buffer without bound.
inline constexpr std::size_t kMaxPacketSize = 256 * 1024;

class Framer
{
public:
    // `minSize`: the smallest whole packet (12 for records, 16 for client packets).
    explicit Framer(std::size_t minSize, std::size_t maxSize = kMaxPacketSize)
        : m_minSize(minSize)
        , m_maxSize(maxSize)
    {}

    void append(const std::uint8_t* data, std::size_t size);

    struct Packet
    {
        const std::uint8_t* data = nullptr; // valid until the next append() or next()
        std::size_t size = 0;
    };
    // The next complete packet; size 0 when none is complete yet or the stream failed.
    Packet next();

    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    std::size_t buffered() const { return m_buffer.size() - m_readPos; }
    void reset();

private:
    Bytes m_buffer;
    std::size_t m_readPos = 0;
    std::size_t m_minSize;
    std::size_t m_maxSize;
    std::string m_error;
};

} // namespace skelvane::simconnect
