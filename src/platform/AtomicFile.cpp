/*
 * Implements the small-file primitives: reading a whole regular file, creating owner-only folders,
 * and replacing a file by writing a temporary file beside it and renaming it over the target.
 * Descriptor and TemporaryFile act as scope guards, so a throw at any step closes the descriptor
 * and unlinks a temporary file that was not renamed. Every failure goes through fail, which throws
 * std::system_error carrying errno and the step's name. A replace runs in a fixed order:
 * permissions, write, fsync, close, rename, then fsync of the folder.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lirra::platform {

namespace {

// errno is read as the default argument at the point of the call, before building the message
// could change it.
[[noreturn]] void fail(const char* step, const std::filesystem::path& path, int error = errno)
{
    throw std::system_error(error, std::generic_category(), std::string(step) + " " + path.string());
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Closing reports the last write errors on some file systems, so it is checked.
    void close(const std::filesystem::path& path)
    {
        // The descriptor is given up before the close, so the destructor never closes it a second
        // time, even when close fails and throws.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            fail("close", path);
    }

private:
    int fd_;
};

// Created next to its target, so that the rename stays on one file system; removed again
// unless it was renamed into place.
class TemporaryFile {
public:
    // path_ is declared before descriptor_, so it is built first and mkostemp can rewrite its
    // XXXXXX in place. For /a/b.json the pattern is /a/.b.json.tmp-XXXXXX.
    explicit TemporaryFile(const std::filesystem::path& target)
        : path_((target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string()),
          descriptor_(::mkostemp(path_.data(), O_CLOEXEC))
    {
        if (descriptor_.get() < 0)
            fail("create a temporary file for", target);
    }
    ~TemporaryFile()
    {
        // Unlinks on every exit before the rename, including a throw from any later step, so no
        // temporary file is left behind.
        if (!renamed_)
            ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    Descriptor& descriptor() { return descriptor_; }
    std::filesystem::path path() const { return path_; }

    void renameTo(const std::filesystem::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            fail("replace", target);
        renamed_ = true;
    }

private:
    std::string path_; // mkostemp fills in the unique part
    Descriptor descriptor_;
    bool renamed_ = false;
};

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path)
{
    while (!bytes.empty()) {
        // write may accept fewer bytes than asked, so the loop writes the rest. A call interrupted
        // by a signal is retried.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            fail("write", path);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string readAll(int fd, const std::filesystem::path& path)
{
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            fail("read", path);
        // A read of zero bytes marks the end of the file.
        if (count == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

// Makes the rename itself survive a crash.
void syncFolder(const std::filesystem::path& folder)
{
    Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0)
        fail("open folder", folder);
    if (::fsync(descriptor.get()) != 0)
        fail("flush folder", folder);
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    // A bare file name has no parent, so the current folder is used and flushed, and it holds the
    // temporary file.
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

} // namespace

std::optional<std::string> readFileIfPresent(const std::filesystem::path& file)
{
    // Non-blocking so that a pipe placed at the path cannot hang the open.
    Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (descriptor.get() < 0) {
        // Only ENOENT means absent. Any other failure to open, such as permission denied, throws.
        if (errno == ENOENT)
            return std::nullopt;
        fail("open", file);
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0)
        fail("inspect", file);
    // Only regular files are read. A folder fails as EISDIR and a device or pipe as EINVAL, before
    // any read could block or never end.
    if (!S_ISREG(status.st_mode))
        fail("read", file, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    return readAll(descriptor.get(), file);
}

void createPrivateFolders(const std::filesystem::path& folder)
{
    if (folder.empty())
        return;
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            fail("create folder", folder, ENOTDIR);
        return;
    }
    // Only a missing folder is created; any other stat error, such as permission denied, throws.
    if (errno != ENOENT)
        fail("create folder", folder);
    createPrivateFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // EEXIST means the folder appeared between the stat and the mkdir. It is then kept with
        // whatever mode it has.
        if (errno == EEXIST)
            return;
        fail("create folder", folder);
    }
    // The umask may have taken bits away; the folder is the owner's alone, no more, no less.
    if (::chmod(folder.c_str(), 0700) != 0)
        fail("set permissions of", folder);
}

void replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    // folderOf gives a bare name a folder, so the temporary file always lands in the same folder
    // as `file`.
    TemporaryFile temporary(folderOf(file) / file.filename());
    auto& descriptor = temporary.descriptor();
    // Sets 0600 explicitly, whatever the umask, before any byte is written.
    if (::fchmod(descriptor.get(), 0600) != 0)
        fail("set permissions of", temporary.path());
    writeAll(descriptor.get(), bytes, temporary.path());
    if (::fsync(descriptor.get()) != 0)
        fail("flush", temporary.path());
    // Closed before the rename, so a late write error reported by close still prevents the old
    // file from being replaced.
    descriptor.close(temporary.path());
    temporary.renameTo(file);
    syncFolder(folderOf(file));
}

} // namespace lirra::platform
