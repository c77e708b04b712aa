#include "updates/ArchiveUnpacker.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include <archive.h>
#include <archive_entry.h>

#include "updates/UpdaterError.h"

namespace lirra::updates {

namespace {

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

[[noreturn]] void damaged(archive* handle)
{
    const char* reason = archive_error_string(handle);
    throw UpdaterError(UpdaterError::Kind::damagedArchive, reason ? reason : "unknown");
}

[[noreturn]] void escaping(const std::string& entry)
{
    throw UpdaterError(UpdaterError::Kind::escapingArchive, entry);
}

// The entry's path relative to the folder, without "./" steps; empty for the folder itself.
// Escapes when the path is absolute or has a ".." component.
std::filesystem::path confinedPath(const std::string& name)
{
    const std::filesystem::path path(name);
    if (path.is_absolute() || name.starts_with('/'))
        escaping(name);
    std::filesystem::path relative;
    for (const auto& part : path) {
        if (part == "..")
            escaping(name);
        if (part != "." && !part.empty())
            relative /= part;
    }
    return relative;
}

// A link's target may only descend from the folder holding the link: no absolute target and no
// ".." anywhere, so that no chain of links, each inside by itself, can lead out.
void checkLinkTarget(const std::filesystem::path& link, const char* target)
{
    if (!target || !*target)
        escaping(link.string());
    const std::filesystem::path destination(target);
    if (destination.is_absolute() || std::find(destination.begin(), destination.end(), "..") != destination.end())
        escaping(link.string() + " -> " + target);
}

// An entry may not pass through a link the archive made before it.
void checkNotThroughLink(const std::filesystem::path& entry, const std::set<std::filesystem::path>& links)
{
    std::filesystem::path walked;
    for (const auto& part : entry.parent_path()) {
        walked /= part;
        if (links.contains(walked))
            escaping(entry.string() + " (through the link " + walked.string() + ")");
    }
}

// What every unpacked link resolves to must lie inside the folder.
void checkRealPaths(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_symlink())
            continue;
        std::error_code error;
        const std::filesystem::path real = std::filesystem::weakly_canonical(entry.path(), error);
        const std::filesystem::path inside = real.lexically_relative(folder);
        if (error || inside.empty() || *inside.begin() == "..")
            escaping(entry.path().lexically_relative(folder).string() + " resolves outside the folder");
    }
}

void copyData(archive* reader, archive* writer)
{
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return;
        if (status < ARCHIVE_WARN)
            damaged(reader);
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            damaged(writer);
    }
}

} // namespace

void unpackArchive(std::string_view archive, const std::filesystem::path& folder)
{
    ArchiveReader reader(archive_read_new(), &archive_read_free);
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK)
        damaged(reader.get());

    ArchiveWriter writer(archive_write_disk_new(), &archive_write_free);
    // No ARCHIVE_EXTRACT_PERM: modes are kept under the umask and set-id bits are dropped.
    // Entries are written at absolute paths below the folder's real path, so libarchive's own
    // check finds no link on the way but those the archive made, and refuses to pass one.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS
        | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const std::filesystem::path destination = std::filesystem::canonical(folder);

    std::set<std::filesystem::path> links;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            damaged(reader.get());
        const char* name = archive_entry_pathname(entry);
        const std::filesystem::path relative = confinedPath(name ? name : "");
        if (relative.empty())
            continue;
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry))
            escaping(relative.string() + " (hard link)");
        checkNotThroughLink(relative, links);
        if (type == AE_IFLNK) {
            checkLinkTarget(relative, archive_entry_symlink(entry));
            links.insert(relative);
        } else if (type != AE_IFREG && type != AE_IFDIR)
            escaping(relative.string() + " (special file)");
        archive_entry_set_pathname(entry, (destination / relative).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            escaping(relative.string() + ": " + archive_error_string(writer.get()));
        if (type == AE_IFREG && archive_entry_size(entry) > 0)
            copyData(reader.get(), writer.get());
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            damaged(writer.get());
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        damaged(writer.get());
    checkRealPaths(destination);
}

} // namespace lirra::updates
