#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lirra::text {

// Removes Unicode whitespace and line breaks from both ends of UTF-8 text.
std::string trimmed(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD; well-formed text is kept.
std::string wellFormedUtf8(std::string_view text);

// The text without control characters (C0, DEL and C1: line breaks, tabs, escape): recognised
// speech never holds them, and typed into a terminal they could run a command or drive it.
std::string withoutControlCharacters(std::string_view text);

// Words by Unicode word segmentation (UAX 29): don't is one word, well-known two, 3.5 one.
std::int64_t wordCount(std::string_view text);

// Equal once ASCII letters are folded to lower case.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// UTF-8 text in ISO 8859-1; characters it cannot hold become '?'.
std::string latin1(std::string_view text);

} // namespace lirra::text
