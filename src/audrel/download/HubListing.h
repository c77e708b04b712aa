#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audrel::detail {

// One object of a hub folder listing.
struct ListedEntry {
    std::string path;
    std::string type; // "file", "directory", or whatever else the hub reports
    std::int64_t size = -1;
    std::string sha256; // "lfs"."oid" when it is 64 hexadecimal digits, lower-cased; else empty
};

// Fails with HuggingFaceDownloadError::htmlErrorResponse when the listing body of folder
// `path` is an HTML page (an error page of the hub or of a proxy) instead of JSON.
void rejectHtmlBody(std::string_view body, const std::string& path);

// The objects with a string "path"; a missing or non-integer "size" is -1. Fails with the JSON
// parser's error, or with invalidResponse when the value is not an array of objects or holds
// more than `maximumObjects` objects. Parsed as a stream: only the entries are ever held.
std::vector<ListedEntry> parseListingBody(std::string_view body, std::size_t maximumObjects);

// `total` plus one listed size, where a missing (negative) size counts as nothing. A listing can
// claim any size: the sum stops at the largest value instead of overflowing.
std::int64_t addListedSize(std::int64_t total, std::int64_t size);

// The listed path as a path inside the repository folder, or nothing when it could land
// outside: empty, absolute, or with an empty, "." or ".." component, or a NUL byte.
std::optional<std::filesystem::path> containedRelativePath(std::string_view listedPath);

} // namespace audrel::detail
