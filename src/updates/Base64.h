#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lirra::updates {

// Standard base64 with padding, strictly: absent for any other character, a wrong length or
// stray padding. Surrounding white space is ignored.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

} // namespace lirra::updates
