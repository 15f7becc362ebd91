#pragma once
// A fixed 8-bit text field of a simulator record as a QString: up to its first NUL or the
// field's end, decoded as Windows-1252, and the blank test of such texts. Plain ASCII (nearly
// every field) takes a direct path, since a second of traffic decodes thousands of these.

#include "skelvane/core/Text8.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace skelvane::app {

inline std::string_view fieldBytes(const char* field, std::size_t size)
{
    const void* nul = std::memchr(field, 0, size);
    return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size};
}

template <std::size_t N> std::string_view fieldBytes(const char (&field)[N])
{
    return fieldBytes(field, N);
}

inline QString decodeField(std::string_view bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return QString::fromStdString(core::decodeWindows1252(bytes));
        }
    }
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

template <std::size_t N> QString fieldText(const char (&field)[N])
{
    return decodeField(fieldBytes(field));
}

// True when the text is empty once trimmed as the program trims: every character up to U+0020
// (spaces and control characters) is a blank, a no-break space is not.
inline bool isBlankText(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x20) {
            return false;
        }
    }
    return true;
}

} // namespace skelvane::app
