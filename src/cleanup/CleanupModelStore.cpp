/*
 * Keeps the cleanup model file in a folder, checks it against the source's size and SHA-256
 * digest, and downloads it with resume. verifiedURL and download each start a coroutine on the
 * store's strand and pass their blocking file and network work to compute::runBlocking, whose
 * cancellation flag the steps poll. A download takes an exclusive lock file, grows a hidden
 * partial file beside the model, verifies it, syncs it and renames it into place. The file name
 * carries the digest's first 8 characters, so a source with another digest never reuses the file.
 */
#include "cleanup/CleanupModelStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

#include "cleanup/CleanupModelError.h"
#include "compute/BlockingWork.h"
#include "compute/FileDigest.h"
#include "cleanup/ModelTransfer.h"
#include "platform/ApplicationPaths.h"

namespace fs = std::filesystem;

namespace lirra::cleanup {

namespace {

// While another holder has the lock, the lock is retried at this interval, so a cancel is noticed
// within about 50 ms.
constexpr auto lockPollInterval = std::chrono::milliseconds(50);

void throwIfCancelled(const std::atomic<bool>& cancelled)
{
    // Throws asio's operation_aborted, the same error a cancelled wait reports.
    if (cancelled.load())
        throw asio::system_error(asio::error::operation_aborted);
}

std::system_error fileError(const char* what)
{
    // Reads errno, so it must be called right after the failing call.
    return std::system_error(errno, std::generic_category(), what);
}

// A file descriptor closed on every path (a failing close is ignored).
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    // The moved-from object is set to -1, so only one owner closes the descriptor. lockDownloads
    // relies on this to return by value.
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// The size is checked first, so a truncated or oversized file is refused without reading it.
void verify(const fs::path& path, const CleanupModelSource& source, const std::atomic<bool>& cancelled)
{
    // file_size throws a filesystem error if the file is gone.
    if (static_cast<std::int64_t>(fs::file_size(path)) != source.byteCount)
        throw CleanupModelError::invalidDownload();
    // The digest is compared as text, so source.sha256 must use the same lower-case hexadecimal
    // form.
    if (compute::sha256Hex(path, cancelled) != source.sha256)
        throw CleanupModelError::invalidDownload();
}

// One download at a time per model file, across processes too: the partial file is shared.
Descriptor lockDownloads(const fs::path& lockPath, const std::atomic<bool>& cancelled)
{
    // The flock lasts as long as this descriptor is open; closing it releases the lock.
    Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        throw fileError("Could not lock the cleanup model download");
    // Non-blocking, so the wait loop can check for cancellation. An interrupted call is simply
    // retried.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw fileError("Could not lock the cleanup model download");
        throwIfCancelled(cancelled);
        std::this_thread::sleep_for(lockPollInterval);
    }
    return lock;
}

struct DownloadJob {
    CleanupModelSource source;
    transfer::NetworkPolicy policy;
    fs::path destination;
    fs::path partial;
    fs::path lock;
    CleanupModelStore::ProgressCallback progress;

    void report(double fraction) const
    {
        if (progress)
            progress(fraction);
    }

    // Brings the partial file to the full size; true when the answer is one to keep.
    bool transfer(int descriptor, const std::atomic<bool>& cancelled) const
    {
        // Seeking to the end gives the bytes already held and also places new writes after them.
        const off_t held = ::lseek(descriptor, 0, SEEK_END);
        if (held < 0)
            throw fileError("Could not read the partial cleanup model");
        std::int64_t resumeFrom = held;
        // A partial larger than the model cannot be resumed, so it is emptied and the download
        // starts over.
        if (resumeFrom > source.byteCount) {
            if (::ftruncate(descriptor, 0) != 0)
                throw fileError("Could not write the cleanup model");
            resumeFrom = 0;
        }
        // A complete partial needs no request; verify then decides.
        if (resumeFrom == source.byteCount)
            return true;
        const double total = static_cast<double>(source.byteCount);
        ModelTransfer request{source.url, descriptor, resumeFrom, policy};
        request.maximumBytes = source.byteCount;
        // Progress is capped at 0.99 so that 1.0 appears only after verify and rename. Example:
        // 198352240 of 396704480 bytes gives 0.5.
        request.onWritten = [this, total](std::int64_t bytes) {
            report(std::min(static_cast<double>(bytes) / total, 0.99));
        };
        const ModelTransfer::Result result = request.run(cancelled);
        // A busy server is a passing failure: the bytes held stay for the next attempt.
        if (result.status == 429 || result.status == 503)
            throw ModelTransferError("the server is busy (HTTP " + std::to_string(result.status) + ")");
        // A body is kept if it is a full 200, or a 206 that ModelTransfer confirms resumed. An
        // overlong body or any other status returns false, which run treats as invalidDownload.
        return !result.overlong && (result.status == 200 || (result.status == 206 && result.resumed));
    }

    bool run(const std::atomic<bool>& cancelled) const
    {
        // Offline mode refuses before touching the disk.
        if (policy.offline)
            throw ModelTransferError("Lirra runs offline (--offline)");
        fs::create_directories(destination.parent_path());
        // The lock stays held until run returns, which covers the rename.
        const Descriptor held = lockDownloads(lock, cancelled);
        const Descriptor file(::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (file.get() < 0)
            throw fileError("Could not create the partial cleanup model");
        // Transport failures and cancellations keep the partial file for the next attempt;
        // an answer or a file proven wrong does not.
        try {
            if (!transfer(file.get(), cancelled))
                throw CleanupModelError::invalidDownload();
            throwIfCancelled(cancelled);
            verify(partial, source, cancelled);
        } catch (const CleanupModelError&) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw;
        }
        throwIfCancelled(cancelled);
        // Syncing before the rename means the final name never points at unwritten data.
        if (::fsync(file.get()) != 0)
            throw fileError("Could not write the cleanup model");
        // The partial and the destination share a directory, so the rename replaces the file in
        // one step.
        fs::rename(partial, destination);
        // Syncing the folder makes the rename last. A folder that cannot be opened is skipped.
        const Descriptor folder(::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0)
            ::fsync(folder.get());
        report(1.0);
        return true;
    }
};

} // namespace

std::shared_ptr<CleanupModelStore> CleanupModelStore::make(asio::any_io_executor executor,
                                                           std::optional<fs::path> directory, CleanupModelSource source,
                                                           transfer::NetworkPolicy policy)
{
    return std::make_shared<CleanupModelStore>(std::move(executor), std::move(directory), std::move(source),
                                               std::move(policy));
}

CleanupModelStore::CleanupModelStore(asio::any_io_executor executor, std::optional<fs::path> directory,
                                     CleanupModelSource source, transfer::NetworkPolicy policy)
    : strand_(asio::make_strand(executor)), source_(std::move(source)), policy_(std::move(policy))
{
    // Example: a digest starting abcdef12 gives kelvora-qwen3-0.6b-abcdef12.gguf.
    const std::string name = "kelvora-qwen3-0.6b-" + source_.sha256.substr(0, 8) + ".gguf";
    fileURL_ = directory.value_or(defaultDirectory()) / name;
}

fs::path CleanupModelStore::defaultDirectory()
{
    return platform::cleanupModelFolder();
}

fs::path CleanupModelStore::siblingPath(std::string_view suffix) const
{
    // Example: suffix .partial gives a hidden file named after the model plus .partial, in the
    // same folder.
    return fileURL_.parent_path() / ("." + fileURL_.filename().string() + std::string(suffix));
}

asio::awaitable<fs::path> CleanupModelStore::verifiedURL()
{
    // Capturing self keeps the store alive while the coroutine runs on the strand.
    auto operation = [self = shared_from_this()]() -> asio::awaitable<fs::path> {
        const fs::path file = self->fileURL_;
        // An absent file reports missing. A present but wrong file reports invalidDownload from
        // verify and is not deleted.
        if (!fs::exists(file))
            throw CleanupModelError::missing();
        auto check = [file, source = self->source_](const std::atomic<bool>& cancelled) {
            verify(file, source, cancelled);
            return true;
        };
        co_await compute::runBlocking<bool>(std::move(check));
        co_return file;
    };
    return asio::co_spawn(strand_, std::move(operation), asio::use_awaitable);
}

asio::awaitable<void> CleanupModelStore::download(ProgressCallback progress)
{
    auto operation = [self = shared_from_this(), progress = std::move(progress)]() mutable -> asio::awaitable<void> {
        DownloadJob job{self->source_, self->policy_, self->fileURL_, self->siblingPath(".partial"), self->siblingPath(".lock"),
                        std::move(progress)};
        // The job is moved into the blocking work, which runs it with the runner's cancellation
        // flag.
        auto work = [job = std::move(job)](const std::atomic<bool>& cancelled) { return job.run(cancelled); };
        co_await compute::runBlocking<bool>(std::move(work));
    };
    return asio::co_spawn(strand_, std::move(operation), asio::use_awaitable);
}

} // namespace lirra::cleanup
