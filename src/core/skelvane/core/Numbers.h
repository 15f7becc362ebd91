#pragma once
// Number texts with "." as the decimal separator whatever the user's locale; nothing here
// reads or sets a process-wide locale.

#include <optional>
#include <string>
#include <string_view>

namespace skelvane::core {

// Fixed notation with exactly `decimals` digits after the point ("12.50"; no point when 0).
std::string formatFixed(double value, int decimals);

// The shortest text that reads back as the same double ("48.5", "3", "-0.1").
std::string formatShortest(double value);

// Whole number in plain decimal, "-" when negative.
std::string formatInt(long long value);

// Parses a whole real number text: optional sign, digits with an optional "." fraction and an
// optional exponent. Leading and trailing blanks are allowed; anything else fails. A "," is
// never a decimal separator.
std::optional<double> parseDouble(std::string_view text);

// Parses a whole integer text with an optional sign and blanks around it.
std::optional<long long> parseInt(std::string_view text);

} // namespace skelvane::core
