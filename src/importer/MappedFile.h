#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace lirra::importer {

// A stretch of a file mapped read-only for as long as the object lives; unmapping gives its
// pages back, so reading a checkpoint tensor by tensor keeps only one tensor resident.
class MappedRegion {
public:
    MappedRegion(int fd, std::uint64_t offset, std::size_t length);
    MappedRegion(const MappedRegion&) = delete;
    MappedRegion& operator=(const MappedRegion&) = delete;
    ~MappedRegion();

    std::span<const std::byte> bytes() const { return { data_, length_ }; }

private:
    void* base_ = nullptr;
    std::size_t mappedLength_ = 0;
    const std::byte* data_ = nullptr;
    std::size_t length_ = 0;
};

// An archive file opened for reading in place: small reads for headers, mapped regions for
// the large entries.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }

    // Exactly `length` bytes at `offset`; fails with the truncation message when the file ends
    // first.
    std::string read(std::uint64_t offset, std::size_t length) const;
    MappedRegion map(std::uint64_t offset, std::size_t length) const;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace lirra::importer
