/*
 * Locates a zip archive's central directory inside a larger mapped file and records, per entry
 * name, the absolute offset and length of its stored bytes. findDirectory reads the end record,
 * following the zip64 locator and record when a field is saturated. The constructor then walks
 * each central entry, patches it from the zip64 extra field, and reads the local header to find
 * where the data begins. Offsets read from the archive are relative to its start and are checked
 * against its size before use.
 */
#include "importer/ZipDirectory.h"

#include <algorithm>

#include "importer/ImportError.h"

namespace lirra::importer {

namespace {

constexpr std::uint32_t end64Signature = 0x06064b50;
constexpr std::uint32_t locator64Signature = 0x07064b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t localSignature = 0x04034b50;

ImportError damaged()
{
    return ImportError("The checkpoint's weights (model_weights.ckpt) are damaged or truncated; the file cannot be imported.");
}

// Little-endian fields of a byte string read from the file.
class Fields {
public:
    explicit Fields(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t get(std::size_t at, int width) const
    {
        if (at + static_cast<std::size_t>(width) > bytes_.size())
            throw damaged();
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes_[at + static_cast<std::size_t>(i)]);
        return value;
    }
    std::string text(std::size_t at, std::size_t length) const
    {
        if (at + length > bytes_.size())
            throw damaged();
        return bytes_.substr(at, length);
    }
    std::size_t size() const { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

struct Directory {
    std::uint64_t count;
    std::uint64_t offset;
    std::uint64_t size;
};

Directory findDirectory(const MappedFile& file, std::uint64_t base, std::uint64_t size)
{
    // The end record is 22 bytes plus a comment of at most 65535, so it starts within that many
    // bytes of the end; rfind takes the last match.
    const std::uint64_t tail = std::min<std::uint64_t>(size, 22 + 65535);
    const Fields end(file.read(base + size - tail, static_cast<std::size_t>(tail)));
    const std::size_t at = end.bytes().rfind(std::string("PK\x05\x06", 4));
    if (at == std::string::npos || at + 22 > end.size())
        throw damaged();
    // In the end record the entry count is at 10, the directory size at 12 and its offset at 16.
    Directory found { end.get(at + 10, 2), end.get(at + 16, 4), end.get(at + 12, 4) };
    // A saturated field sends the reader to the zip64 end record, reached through the 20-byte
    // locator just before the end record; the locator's offset 8 gives the record's position.
    if (found.count == 0xffff || found.offset == 0xffffffff || found.size == 0xffffffff) {
        const std::uint64_t locatorAt = size - tail + at;
        if (locatorAt < 20)
            throw damaged();
        const Fields locator(file.read(base + locatorAt - 20, 20));
        if (locator.get(0, 4) != locator64Signature)
            throw damaged();
        const std::uint64_t recordAt = locator.get(8, 8);
        if (recordAt > size - 56)
            throw damaged();
        const Fields record(file.read(base + recordAt, 56));
        if (record.get(0, 4) != end64Signature)
            throw damaged();
        // The zip64 record holds the count at 32, the size at 40 and the offset at 48, each eight
        // bytes.
        found = { record.get(32, 8), record.get(48, 8), record.get(40, 8) };
    }
    if (found.offset > size || found.size > size - found.offset)
        throw damaged();
    return found;
}

// The zip64 extra field replaces, in order, each of the three values that holds all ones.
void applyZip64(const Fields& central, std::size_t extraAt, std::size_t extraLength, std::uint64_t& usize,
    std::uint64_t& csize, std::uint64_t& offset)
{
    std::size_t at = extraAt;
    while (at + 4 <= extraAt + extraLength) {
        const std::uint64_t id = central.get(at, 2);
        const std::uint64_t length = central.get(at + 2, 2);
        if (id == 1) {
            std::size_t value = at + 4;
            // With only csize and offset saturated, the first eight bytes go to csize and the next
            // to offset. A block too short for the saturated fields is damage, and only the first
            // id 1 block is read.
            for (std::uint64_t* field : { &usize, &csize, &offset }) {
                if (*field != 0xffffffff)
                    continue;
                if (value + 8 > at + 4 + length)
                    throw damaged();
                *field = central.get(value, 8);
                value += 8;
            }
            return;
        }
        // Other blocks are skipped by their stated length; with no id 1 block the values stay as
        // the central record gave them.
        at += 4 + length;
    }
}

} // namespace

ZipDirectory::ZipDirectory(const MappedFile& file, std::uint64_t base, std::uint64_t size)
{
    if (size < 22)
        throw damaged();
    const Directory directory = findDirectory(file, base, size);
    // The whole central directory is copied into memory at once, so it is capped at 64 MiB.
    if (directory.size > (64u << 20))
        throw damaged();
    const Fields central(file.read(base + directory.offset, static_cast<std::size_t>(directory.size)));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        if (central.get(at, 4) != centralSignature)
            throw damaged();
        // Central record: method at 10, sizes at 20 and 24, name, extra and comment lengths at 28,
        // 30 and 32, local header offset at 42, name from 46.
        const std::uint64_t method = central.get(at + 10, 2);
        std::uint64_t csize = central.get(at + 20, 4);
        std::uint64_t usize = central.get(at + 24, 4);
        const std::size_t nameLength = central.get(at + 28, 2);
        const std::size_t extraLength = central.get(at + 30, 2);
        const std::size_t commentLength = central.get(at + 32, 2);
        std::uint64_t local = central.get(at + 42, 4);
        const std::string name = central.text(at + 46, nameLength);
        applyZip64(central, at + 46 + nameLength, extraLength, usize, csize, local);
        at += 46 + nameLength + extraLength + commentLength;
        if (method != 0 || csize != usize)
            throw ImportError("The checkpoint's weights are stored compressed (" + name
                + "), which PyTorch never writes; the file cannot be imported.");
        if (local > size - 30)
            throw damaged();
        const Fields header(file.read(base + local, 30));
        if (header.get(0, 4) != localSignature)
            throw damaged();
        // The local header's own name and extra lengths, at 26 and 28, may differ from the central
        // record's, so the data start comes from the local header.
        const std::uint64_t data = local + 30 + header.get(26, 2) + header.get(28, 2);
        if (data > size || usize > size - data)
            throw damaged();
        // A repeated name keeps its last entry; the stored offset has base added, so it is
        // absolute in the file.
        entries_[name] = ZipEntry { base + data, usize };
    }
}

std::optional<ZipEntry> ZipDirectory::entry(const std::string& name) const
{
    const auto found = entries_.find(name);
    if (found == entries_.end())
        return std::nullopt;
    return found->second;
}

} // namespace lirra::importer
