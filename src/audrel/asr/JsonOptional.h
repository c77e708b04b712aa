#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace audrel::jsonio {

// An absent or null key reads as an absent value.
template <typename T>
void readOptional(const nlohmann::json& json, const char* key, std::optional<T>& target)
{
    const auto found = json.find(key);
    if (found == json.end() || found->is_null())
        target.reset();
    else
        target = found->template get<T>();
}

} // namespace audrel::jsonio
