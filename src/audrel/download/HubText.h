#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace audrel::detail {

// Length of the UTF-8 sequence that starts at `at`, or 0 when it is not valid UTF-8.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// Hub-controlled text for logs and messages: control characters and bytes that are not UTF-8
// escaped, at most 200 bytes of the original.
std::string printablePath(std::string_view path);

} // namespace audrel::detail
