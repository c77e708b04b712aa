/*
 * Declares a 16-byte identifier value type that compares and orders byte by byte, together with
 * its JSON conversions and a std::hash, so it can key both ordered and unordered containers.
 */
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lirra {

// A 128-bit identifier; its text form is the canonical upper-case one
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
class Uuid {
public:
    Uuid() = default;
    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    // The defaulted comparison orders lexicographically by bytes_, which is the ordering a
    // std::set<Uuid> uses.
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    // Value-initialised, so any two default-constructed Uuids compare equal.
    std::array<std::uint8_t, 16> bytes_{};
};

void to_json(nlohmann::json& json, const Uuid& uuid);
void from_json(const nlohmann::json& json, Uuid& uuid);

} // namespace lirra

template <>
struct std::hash<lirra::Uuid> {
    std::size_t operator()(const lirra::Uuid& uuid) const noexcept;
};
