/*
 * Creates, parses and prints Uuid values through libuuid, converts them to and from their JSON
 * string form, and hashes their bytes for unordered containers.
 */
#include "core/Uuid.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <uuid/uuid.h>

namespace lirra {

Uuid Uuid::random()
{
    Uuid uuid;
    uuid_generate_random(uuid.bytes_.data());
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    // Only the 36-character hyphenated form can parse. uuid_parse needs a NUL-terminated string,
    // so the text is copied into a 37-byte buffer first.
    if (text.size() != 36)
        return std::nullopt;
    char buffer[37];
    text.copy(buffer, 36);
    buffer[36] = '\0';
    Uuid uuid;
    if (uuid_parse(buffer, uuid.bytes_.data()) != 0)
        return std::nullopt;
    return uuid;
}

std::string Uuid::string() const
{
    char buffer[37];
    // Writes 36 characters plus a terminating NUL, which exactly fills the buffer.
    uuid_unparse_upper(bytes_.data(), buffer);
    return buffer;
}

void to_json(nlohmann::json& json, const Uuid& uuid)
{
    json = uuid.string();
}

void from_json(const nlohmann::json& json, Uuid& uuid)
{
    auto parsed = Uuid::parse(json.get<std::string>());
    // A string that does not parse is reported as a JSON type error, so it fails the surrounding
    // JSON conversion.
    if (!parsed)
        throw nlohmann::json::type_error::create(302, "not a UUID: " + json.get<std::string>(), &json);
    uuid = *parsed;
}

} // namespace lirra

std::size_t std::hash<lirra::Uuid>::operator()(const lirra::Uuid& uuid) const noexcept
{
    std::size_t hash = 0;
    // Polynomial over the 16 bytes in wrapping unsigned arithmetic: bytes 1 then 2 give 1, then
    // 1·131+2 = 133.
    for (auto byte : uuid.bytes())
        hash = hash * 131 + byte;
    return hash;
}
