#pragma once

#include <filesystem>
#include <string_view>

namespace lirra::updates {

// Unpacks a release archive's bytes (tar, optionally gzip-, xz- or zstd-compressed) into `folder`,
// which must exist and be empty. Every entry must stay inside it: no absolute paths, no ".."
// components, no symbolic link whose target is absolute or has a ".." component, nothing
// written through a link; only files, folders and such links; set-user-id bits are dropped.
// Once unpacked, every link must resolve inside the folder. Throws UpdaterError
// (escapingArchive, damagedArchive); what was unpacked before a failure stays for the caller
// to remove.
void unpackArchive(std::string_view archive, const std::filesystem::path& folder);

} // namespace lirra::updates
