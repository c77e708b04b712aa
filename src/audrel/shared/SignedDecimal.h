/*
 * Parses a whole string as a signed decimal int, or gives nothing.
 */
#pragma once

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

namespace audrel {

// A signed base-10 integer: an optional "+" or "-", then one or more digits and nothing else.
inline std::optional<int> parseSignedDecimal(std::string_view text)
{
    bool negative = false;
    // from_chars accepts no '+', so the sign is removed here and applied after parsing.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Requiring a digit first rejects a second sign, as in "+-5", and leading spaces.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    // Parsed wider than int so that "-2147483648" fits before negation. Values too large even for
    // long long fail inside from_chars.
    long long magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Trailing text, as in "12a", is refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    const long long value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace audrel
