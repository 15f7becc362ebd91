/*
 * Converts text between UTF-8 and Windows-1252. Decoding maps each byte to one code point: bytes
 * below 0x80 and from 0xA0 upward equal their code point, and 0x80..0x9F go through kHighC1.
 * Encoding walks the UTF-8 with nextUtf8 and encodeOne, writing '?' for a malformed sequence or a
 * code point that has no byte, and can report that loss. fixedText and writeFixedText apply these
 * to fixed-size, zero-padded char fields. ASCII lower-casing and trimming of bytes up to the space
 * complete the file.
 */
#include "skelvane/core/Text8.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace skelvane::core {

namespace {

// Code points of bytes 0x80..0x9F in Windows-1252; the other bytes equal their code point.
constexpr std::array<char32_t, 32> kHighC1 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The byte count depends on the code point's range. 0xE9 is below 0x800, so it gives 0xC3 (0xC0 |
// 3) then 0xA9 (0x80 | 0x29).
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at `pos`; returns U+FFFD-free result or char32_t(-1) when
// malformed, advancing `pos` past what was consumed (at least one byte).
char32_t nextUtf8(std::string_view s, std::size_t& pos)
{
    // Taking the lead byte first guarantees progress even when the sequence turns out malformed.
    const auto b0 = static_cast<unsigned char>(s[pos++]);
    if (b0 < 0x80) {
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return char32_t(-1);
    }
    for (int i = 0; i < extra; ++i) {
        // A missing or wrong continuation byte is left unconsumed, so the caller's next step
        // starts at it.
        if (pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) {
            return char32_t(-1);
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // This rejects overlong forms (C0 80 gives 0, below the two-byte minimum 0x80), values beyond
    // U+10FFFF and UTF-16 surrogates.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return char32_t(-1);
    }
    return cp;
}

int encodeOne(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    // A linear search of the 32 entries; the entry's index plus 0x80 is the byte, the inverse of
    // the decoding step.
    const auto it = std::find(kHighC1.begin(), kHighC1.end(), cp);
    if (it != kHighC1.end()) {
        return 0x80 + static_cast<int>(it - kHighC1.begin());
    }
    return -1;
}

} // namespace

std::string decodeWindows1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else if (b < 0xA0) {
            appendUtf8(out, kHighC1[b - 0x80]);
        } else {
            appendUtf8(out, b);
        }
    }
    return out;
}

std::string encodeWindows1252(std::string_view utf8, bool* lossy)
{
    std::string out;
    out.reserve(utf8.size());
    bool lost = false;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = nextUtf8(utf8, pos);
        const int b = cp == char32_t(-1) ? -1 : encodeOne(cp);
        if (b < 0) {
            lost = true;
            out.push_back('?');
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    // The loss flag is optional; a null pointer skips it.
    if (lossy) {
        *lossy = lost;
    }
    return out;
}

std::string fixedText(const char* field, std::size_t size)
{
    // A field with no zero byte is read over its full size.
    const auto* end = static_cast<const char*>(std::memchr(field, 0, size));
    const std::size_t length = end ? static_cast<std::size_t>(end - field) : size;
    return decodeWindows1252(std::string_view(field, length));
}

void writeFixedText(char* field, std::size_t size, std::string_view utf8)
{
    if (size == 0) {
        return;
    }
    const std::string bytes = encodeWindows1252(utf8);
    // One byte is kept for the terminating zero. Each Windows-1252 character is one byte, so a cut
    // never splits a character: size 8 with 10 encoded bytes copies 7.
    const std::size_t n = std::min(bytes.size(), size - 1);
    std::copy_n(bytes.data(), n, field);
    // The rest of the field is zeroed, so it is always terminated and padded.
    std::memset(field + n, 0, size - n);
}

std::string asciiLower(std::string_view text)
{
    // Only A to Z change; bytes of multi-byte UTF-8 sequences are left alone.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text)
{
    // Every byte up to 0x20 counts as blank, including NUL, tabs and line ends. The unsigned cast
    // keeps bytes of 0x80 and above from counting.
    const auto isTrim = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && isTrim(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isTrim(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace skelvane::core
