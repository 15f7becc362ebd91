/*
 * Formats and parses numbers through std::to_chars and std::from_chars, which ignore the locale,
 * so the decimal separator is always a point. The parsers first strip blanks with trimmed() and
 * fail unless the whole remaining text is consumed.
 */
#include "skelvane/core/Numbers.h"

#include "skelvane/core/Text8.h"

#include <array>
#include <charconv>
#include <cmath>

namespace skelvane::core {

std::string formatFixed(double value, int decimals)
{
    // A fixed-notation double may run to over 300 integer digits. If the digits and decimals do
    // not fit, to_chars fails and the shortest form is used instead.
    std::array<char, 400> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (res.ec != std::errc{}) {
        return formatShortest(value);
    }
    return std::string(buf.data(), res.ptr);
}

std::string formatShortest(double value)
{
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), res.ptr);
}

std::string formatInt(long long value)
{
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), res.ptr);
}

std::optional<double> parseDouble(std::string_view text)
{
    text = trimmed(text);
    // from_chars rejects a leading '+', so one is stripped here; "+-1" and "++1" are refused.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // from_chars also accepts "inf" and "nan", which are not numbers a file should hold.
    const char c0 = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
    if (!(c0 >= '0' && c0 <= '9') && c0 != '.') {
        return std::nullopt;
    }
    double value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "1.5x" leaves ptr short of the end, and an out-of-range value sets ec;
    // both fail.
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> parseInt(std::string_view text)
{
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    long long value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflowing texts give result_out_of_range and fail, as do empty ones.
    if (text.empty() || res.ec != std::errc{} || res.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace skelvane::core
