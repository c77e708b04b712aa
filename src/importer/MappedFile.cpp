/*
 * Opens a checkpoint file read-only and reads spans of it, either by copying small spans with
 * pread or by mapping larger ones into memory. MappedFile owns the descriptor and checks each
 * requested span against the size taken at open, reporting overruns as truncation. MappedRegion
 * owns one mapping, which it aligns to a page boundary and unmaps on destruction.
 */
#include "importer/MappedFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "importer/ImportError.h"

namespace lirra::importer {

namespace {

ImportError truncated(const std::filesystem::path& path)
{
    return ImportError(path.filename().string() + " ends too early: the file is truncated (an unfinished download?).");
}

} // namespace

MappedRegion::MappedRegion(int fd, std::uint64_t offset, std::size_t length) : length_(length)
{
    // A zero-length region maps nothing; bytes() is then an empty span and the destructor does
    // nothing.
    if (length == 0)
        return;
    static const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // mmap needs a page-aligned offset. With 4096-byte pages, offset 5000 maps from 4096, and
    // data_ skips the first 904 bytes.
    const std::uint64_t start = offset - offset % page;
    mappedLength_ = static_cast<std::size_t>(offset - start) + length;
    base_ = mmap(nullptr, mappedLength_, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
    if (base_ == MAP_FAILED) {
        base_ = nullptr;
        throw ImportError(std::string("Cannot read the checkpoint: ") + std::strerror(errno) + ".");
    }
    // Only a hint for read-ahead; its result is ignored.
    madvise(base_, mappedLength_, MADV_SEQUENTIAL);
    data_ = static_cast<const std::byte*>(base_) + (offset - start);
}

MappedRegion::~MappedRegion()
{
    if (base_)
        munmap(base_, mappedLength_);
}

MappedFile::MappedFile(const std::filesystem::path& path) : path_(path)
{
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw ImportError("Cannot open " + path.string() + ": " + std::strerror(errno) + ".");
    struct stat status {};
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        // The descriptor is closed here because a constructor that throws never runs the
        // destructor.
        close(fd_);
        throw ImportError(path.string() + " is not a regular file.");
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
}

MappedFile::~MappedFile()
{
    close(fd_);
}

std::string MappedFile::read(std::uint64_t offset, std::size_t length) const
{
    // The bound is written as a subtraction so that offset + length cannot overflow.
    if (offset > size_ || length > size_ - offset)
        throw truncated(path_);
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        // A read interrupted by a signal is retried. A return of 0 means end of file, which counts
        // as truncation.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw truncated(path_);
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

MappedRegion MappedFile::map(std::uint64_t offset, std::size_t length) const
{
    if (offset > size_ || length > size_ - offset)
        throw truncated(path_);
    return MappedRegion(fd_, offset, length);
}

} // namespace lirra::importer
