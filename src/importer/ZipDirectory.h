#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "importer/MappedFile.h"

namespace lirra::importer {

// Where a stored (uncompressed) zip entry's bytes lie in the file.
struct ZipEntry {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The central directory of a zip archive that occupies [offset, offset + size) of a file, as
// PyTorch writes checkpoints: every entry stored, so each one is read in place (zip64 records
// understood). A compressed entry, or one reaching past the archive, refuses the checkpoint.
class ZipDirectory {
public:
    ZipDirectory(const MappedFile& file, std::uint64_t offset, std::uint64_t size);

    std::optional<ZipEntry> entry(const std::string& name) const;
    const std::map<std::string, ZipEntry>& entries() const { return entries_; }

private:
    std::map<std::string, ZipEntry> entries_;
};

} // namespace lirra::importer
