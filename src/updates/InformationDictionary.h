#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lirra::updates {

// The metadata a release carries beside its binaries: text keys, values of any type.
using InformationDictionary = nlohmann::json;

// The file that holds it, at the top of a release folder.
inline constexpr std::string_view informationFileName = "release.json";
// Its keys: the release's version, the update feed and the update signing key (base64 of the
// 32-byte Ed25519 public key).
inline constexpr std::string_view versionKey = "version";
inline constexpr std::string_view feedURLKey = "feedURL";
inline constexpr std::string_view publicKeyKey = "publicEDKey";

// The dictionary of the release in `releaseFolder`; an empty one when the folder has none or it
// is not a JSON object.
InformationDictionary readInformationDictionary(const std::filesystem::path& releaseFolder);

// The text under `key`, or empty when the value is missing or not text.
std::string textValue(const InformationDictionary& info, std::string_view key);

} // namespace lirra::updates
