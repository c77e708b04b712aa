#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Strict reading of JSON fields: a missing required key or a value of the wrong type throws,
// so a damaged record is refused as a whole. Absent optionals are left out when writing.
namespace lirra::json {

inline const nlohmann::json& requiredValue(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        throw nlohmann::json::type_error::create(302, "expected an object", &object);
    return object.at(key);
}

template <typename T>
T required(const nlohmann::json& object, const char* key)
{
    return requiredValue(object, key).get<T>();
}

inline double requiredNumber(const nlohmann::json& object, const char* key)
{
    const auto& value = requiredValue(object, key);
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string(key) + " must be a number", &value);
    return value.get<double>();
}

// A whole number within the signed 64-bit range (larger unsigned values are refused, not wrapped).
inline std::int64_t requiredInteger(const nlohmann::json& object, const char* key)
{
    const auto& value = requiredValue(object, key);
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw nlohmann::json::type_error::create(302, std::string(key) + " is out of range", &value);
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::trunc(number) == number && std::abs(number) < 9.2e18)
            return static_cast<std::int64_t>(number);
    }
    throw nlohmann::json::type_error::create(302, std::string(key) + " must be an integer", &value);
}

// A count: a whole number from 0 to the signed 64-bit maximum.
inline std::int64_t requiredCount(const nlohmann::json& object, const char* key)
{
    const std::int64_t count = requiredInteger(object, key);
    if (count < 0)
        throw nlohmann::json::type_error::create(302, std::string(key) + " is out of range", &requiredValue(object, key));
    return count;
}

inline bool requiredBool(const nlohmann::json& object, const char* key)
{
    const auto& value = requiredValue(object, key);
    if (!value.is_boolean())
        throw nlohmann::json::type_error::create(302, std::string(key) + " must be a boolean", &value);
    return value.get<bool>();
}

inline bool has(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && !found->is_null();
}

template <typename T>
std::optional<T> optional(const nlohmann::json& object, const char* key)
{
    if (!has(object, key))
        return std::nullopt;
    return object.at(key).get<T>();
}

template <typename T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object[key] = *value;
}

} // namespace lirra::json
