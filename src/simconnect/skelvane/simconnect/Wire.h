#pragma once
// Little-endian building blocks of the SimConnect wire format: a writer that appends words,
// floats and fixed 8-bit text fields, and bounds-checked reads. Standard C++ only.

#include "skelvane/simconnect/Records.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace skelvane::simconnect {

using Bytes = std::vector<std::uint8_t>;

// Appends to a byte vector; every field is written in wire order.
class ByteWriter
{
public:
    explicit ByteWriter(Bytes& out)
        : m_out(out)
    {}

    void putU32(std::uint32_t value)
    {
        const std::size_t at = grow(4);
        m_out[at] = static_cast<std::uint8_t>(value);
        m_out[at + 1] = static_cast<std::uint8_t>(value >> 8);
        m_out[at + 2] = static_cast<std::uint8_t>(value >> 16);
        m_out[at + 3] = static_cast<std::uint8_t>(value >> 24);
    }
    void putF32(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        putU32(bits);
    }
    void putF64(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        putU32(static_cast<std::uint32_t>(bits));
        putU32(static_cast<std::uint32_t>(bits >> 32));
    }
    // A UTF-8 text as a Windows-1252 field of `size` bytes, truncated so that a NUL is kept.
    void putText(std::string_view utf8, std::size_t size);
    // Raw bytes, e.g. a field already in wire form.
    void putRaw(const void* data, std::size_t size)
    {
        if (size == 0) {
            return;
        }
        const std::size_t at = grow(size);
        std::memcpy(m_out.data() + at, data, size);
    }

private:
    // Appends `size` zero bytes and returns where they begin.
    std::size_t grow(std::size_t size)
    {
        const std::size_t at = m_out.size();
        m_out.resize(at + size);
        return at;
    }

    Bytes& m_out;
};

inline std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void writeU32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

inline float readF32(const std::uint8_t* p)
{
    const std::uint32_t bits = readU32(p);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// The raw bytes of a fixed field up to its first NUL (no decoding).
inline std::string_view rawFixedText(const std::uint8_t* field, std::size_t size)
{
    const auto* begin = reinterpret_cast<const char*>(field);
    const void* nul = std::memchr(begin, 0, size);
    return {begin, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : size};
}

} // namespace skelvane::simconnect
