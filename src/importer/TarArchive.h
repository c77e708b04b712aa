#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "importer/MappedFile.h"

namespace lirra::importer {

// One regular file inside a tar archive: where its bytes lie in the archive file.
struct TarMember {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The regular files of an uncompressed tar archive (ustar, with GNU long names and pax
// headers), found by base name as NeMo refers to them; a later member of the same base name
// replaces an earlier one. Nothing is extracted: a member is read in place. An entry whose name
// or link target would leave the archive's folder refuses the whole archive.
class TarArchive {
public:
    explicit TarArchive(const MappedFile& file);

    std::optional<TarMember> member(const std::string& baseName) const;

private:
    std::map<std::string, TarMember> members_;
};

} // namespace lirra::importer
