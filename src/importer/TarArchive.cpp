/*
 * Indexes the regular files of a tar archive held in a MappedFile by base name, with each one's
 * data offset and size; nothing is extracted. The constructor walks the 512-byte headers in order,
 * checks each checksum and bound, and carries GNU long names and pax records forward to the header
 * they describe. Names or link targets that would leave the unpacked folder are refused. member()
 * then looks up the index.
 */
#include "importer/TarArchive.h"

#include <algorithm>
#include <filesystem>

#include "importer/ImportError.h"

namespace lirra::importer {

namespace {

// Headers and data are laid out in 512-byte blocks.
constexpr std::size_t block = 512;

// A field ends at its first NUL or fills its full width.
std::string field(const std::string& header, std::size_t offset, std::size_t length)
{
    const std::string raw = header.substr(offset, length);
    return raw.substr(0, raw.find('\0'));
}

ImportError notAnArchive(const MappedFile& file)
{
    return ImportError(file.path().filename().string() + " is not a NeMo checkpoint (.nemo): its tar structure is damaged.");
}

// Octal digits (space or NUL terminated), or GNU's base-256 form for large sizes.
std::uint64_t number(const MappedFile& file, const std::string& header, std::size_t offset, std::size_t length)
{
    // With the high bit set, the remaining bytes are big-endian base 256, and the value >> 56 test
    // stops a shift from losing bits. In octal, "00000001750" reads as 512 + 7·64 + 5·8 = 1000.
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data() + offset);
    std::uint64_t value = 0;
    if (bytes[0] & 0x80) {
        for (std::size_t i = 1; i < length; ++i) {
            if (value >> 56)
                throw notAnArchive(file);
            value = value << 8 | bytes[i];
        }
        return value;
    }
    std::size_t i = 0;
    while (i < length && bytes[i] == ' ')
        ++i;
    for (; i < length && bytes[i] != '\0' && bytes[i] != ' '; ++i) {
        if (bytes[i] < '0' || bytes[i] > '7' || value >> 60)
            throw notAnArchive(file);
        value = value * 8 + (bytes[i] - '0');
    }
    return value;
}

bool checksumMatches(const MappedFile& file, const std::string& header)
{
    std::uint64_t sum = 0;
    // The checksum counts its own eight bytes as spaces.
    for (std::size_t i = 0; i < block; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum == number(file, header, 148, 8);
}

// A name that stays inside the folder the archive would be unpacked into.
bool staysInside(const std::string& name)
{
    // Rejects absolute paths and any ".." component, so "a/../b" is refused even though it
    // resolves inside.
    const std::filesystem::path path(name);
    if (path.is_absolute())
        return false;
    return std::none_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

// The records of a pax extended header: "LEN key=value\n".
std::map<std::string, std::string> paxRecords(const MappedFile& file, const std::string& text)
{
    // LEN counts the whole record, including its digits, the space and the newline. "12
    // path=abc\n" has 12 characters, and its record is text.substr(3, 8) = "path=abc".
    std::map<std::string, std::string> records;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        if (space == std::string::npos)
            throw notAnArchive(file);
        std::size_t length = 0;
        for (std::size_t i = at; i < space; ++i) {
            // Stopping once length exceeds the text size keeps length * 10 from overflowing.
            if (text[i] < '0' || text[i] > '9' || length > text.size())
                throw notAnArchive(file);
            length = length * 10 + static_cast<std::size_t>(text[i] - '0');
        }
        if (length <= space - at || at + length > text.size() || text[at + length - 1] != '\n')
            throw notAnArchive(file);
        const std::string record = text.substr(space + 1, at + length - space - 2);
        const std::size_t equals = record.find('=');
        if (equals == std::string::npos)
            throw notAnArchive(file);
        records[record.substr(0, equals)] = record.substr(equals + 1);
        at += length;
    }
    return records;
}

std::uint64_t decimal(const MappedFile& file, const std::string& text)
{
    std::uint64_t value = 0;
    if (text.empty())
        throw notAnArchive(file);
    for (char c : text) {
        // value >> 59 stops value * 10 from overflowing.
        if (c < '0' || c > '9' || value >> 59)
            throw notAnArchive(file);
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::uint64_t paddedSize(std::uint64_t size)
{
    // Rounds up to whole blocks: 1000 gives 1024 and 0 gives 0.
    return (size + block - 1) / block * block;
}

} // namespace

TarArchive::TarArchive(const MappedFile& file)
{
    // The two gzip magic bytes.
    if (file.size() >= 2 && file.read(0, 2) == "\x1f\x8b")
        throw ImportError(file.path().filename().string()
            + " is a compressed checkpoint (saved by NeMo before 1.7). Unpack it with gunzip and import the result.");
    std::optional<std::string> longName;
    std::optional<std::string> longLink;
    std::map<std::string, std::string> pax;
    std::uint64_t at = 0;
    while (true) {
        if (at + block > file.size()) {
            // Ending exactly at the file's end after at least one header is accepted.
            if (at == file.size() && at > 0)
                break; // no end-of-archive blocks: tolerated, as tar does
            throw notAnArchive(file);
        }
        const std::string header = file.read(at, block);
        if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; }))
            break;
        if (!checksumMatches(file, header))
            throw notAnArchive(file);
        std::uint64_t size = number(file, header, 124, 12);
        if (pax.contains("size"))
            size = decimal(file, pax["size"]);
        const std::uint64_t data = at + block;
        // Written as two comparisons so data + size cannot overflow.
        if (size > file.size() || data > file.size() - size)
            throw ImportError(file.path().filename().string() + " ends too early: the file is truncated (an unfinished download?).");
        const char type = header[156];
        if (type == 'L' || type == 'K' || type == 'x') {
            // Long-name and pax data is capped at 1 MiB before it is read into memory.
            if (size > (1u << 20))
                throw notAnArchive(file);
            std::string text = file.read(data, static_cast<std::size_t>(size));
            if (type == 'x')
                pax = paxRecords(file, text);
            else
                (type == 'L' ? longName : longLink) = text.substr(0, text.find('\0'));
            // These entries describe the next header, so their values are kept and the loop moves
            // straight on.
            at = data + paddedSize(size);
            continue;
        }
        std::string name = field(header, 0, 100);
        if (header.compare(257, 5, "ustar") == 0 && header[345] != '\0')
            name = field(header, 345, 155) + "/" + name;
        // A pax path wins over a GNU long name, which wins over the header's name.
        name = pax.contains("path") ? pax["path"] : longName.value_or(name);
        const std::string link = pax.contains("linkpath") ? pax["linkpath"] : longLink.value_or(field(header, 157, 100));
        if (!staysInside(name) || ((type == '1' || type == '2') && !staysInside(link)))
            throw ImportError(file.path().filename().string() + " holds an entry that points outside the archive ("
                + (staysInside(name) ? link : name) + "); it was not imported.");
        // Only regular files are indexed, by base name, so a later file with the same base name
        // replaces an earlier one.
        if (type == '0' || type == '\0')
            members_[std::filesystem::path(name).filename().string()] = TarMember { name, data, size };
        longName.reset();
        longLink.reset();
        // After a 'g' entry, the pax records still apply to the entry that follows.
        if (type != 'g')
            pax.clear();
        at = data + paddedSize(size);
    }
}

// Gives nullopt when no regular file has that base name.
std::optional<TarMember> TarArchive::member(const std::string& baseName) const
{
    const auto found = members_.find(baseName);
    if (found == members_.end())
        return std::nullopt;
    return found->second;
}

} // namespace lirra::importer
