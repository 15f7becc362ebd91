#pragma once
// The simulator's texts are fixed arrays of 8-bit Windows-1252 characters; the program's
// own texts are UTF-8. These routines convert between the two and trim as the program does.

#include <cstddef>
#include <string>
#include <string_view>

namespace skelvane::core {

// The text of a fixed-width field: up to its first NUL, or the whole field when it holds
// none, decoded from Windows-1252 to UTF-8.
std::string fixedText(const char* field, std::size_t size);

template <std::size_t N> std::string fixedText(const char (&field)[N])
{
    return fixedText(field, N);
}

// Windows-1252 bytes to UTF-8. The five bytes Windows-1252 leaves undefined map to the
// C1 control of the same value, as Windows does.
std::string decodeWindows1252(std::string_view bytes);

// UTF-8 to Windows-1252. A character Windows-1252 cannot hold, or a malformed UTF-8
// sequence, becomes '?'; `lossy` (when given) tells whether that happened.
std::string encodeWindows1252(std::string_view utf8, bool* lossy = nullptr);

// Copies `text` into a fixed field of `size` bytes as Windows-1252, truncated so that a NUL
// always ends it, the rest of the field zero-filled. size 0 writes nothing.
void writeFixedText(char* field, std::size_t size, std::string_view utf8);

// Removes leading and trailing spaces and control characters (every byte up to 0x20).
std::string_view trimmed(std::string_view text);

// ASCII letters folded to lower case, every other byte kept (no locale involved), for names
// that match without regard to case.
std::string asciiLower(std::string_view text);

// True when the text is empty after trimming.
inline bool isBlank(std::string_view text)
{
    return trimmed(text).empty();
}

} // namespace skelvane::core
