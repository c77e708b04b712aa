/*
 * Fetches model repositories from the Hugging Face hub into a local folder and opens them.
 * loadModels and loadRepository check which needed files exist, call downloadRepo for missing
 * ones, then load. A failed load that deleting the folder may cure gets one delete, re-download
 * and retry. downloadRepo lists the repository, checks every path, then fetches each absent file
 * into a locked PartialFile that is verified and renamed into place. The network policy and the
 * retry sleep are process-wide under mutexes. Progress gives downloading 0 to 0.5 and loading the
 * rest.
 */
#include "audrel/download/DownloadUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

#include "audrel/download/HubListing.h"
#include "audrel/download/HubText.h"
#include "audrel/download/HubTransport.h"
#include "audrel/download/ModelNames.h"
#include "audrel/download/ModelRegistry.h"
#include "audrel/download/ObservableLogger.h"
#include "audrel/shared/SystemInfo.h"
#include "compute/BlockingWork.h"
#include "platform/ApplicationPaths.h"
#include "compute/FileDigest.h"

namespace fs = std::filesystem;

namespace audrel {

using OfflineError = DownloadUtils::OfflineError;
using DownloadPhase = DownloadUtils::DownloadPhase;

// Its timeout is the one every hub request in this file uses.
const DownloadUtils::DownloadConfig DownloadUtils::DownloadConfig::defaultConfig{};

// MARK: - Errors

OfflineError OfflineError::networkDisabled(std::string operation)
{
    OfflineError error(Kind::networkDisabled, "Audrel offline mode: " + operation + " blocked");
    // The operation is kept apart from the message so callers can tell which call was blocked.
    error.operation_ = std::move(operation);
    return error;
}

OfflineError OfflineError::modelMissing(std::string repo, std::vector<std::string> missing)
{
    // Names are joined with ", ", so {"a", "b"} becomes "a, b".
    std::string joined;
    for (const std::string& name : missing)
        joined += (joined.empty() ? "" : ", ") + name;
    OfflineError error(Kind::modelMissing, "Audrel offline mode: required models missing for " + repo + ": " + joined);
    error.repo_ = std::move(repo);
    error.missing_ = std::move(missing);
    return error;
}

namespace {

// With a minimum backoff of 1 s, the four attempts are separated by waits of 1, 2 and 4 s. A
// fourth failure is rethrown.
constexpr int maximumAttempts = 4;
constexpr double minimumBackoffSeconds = 1.0;
// Bounds on what a listing may make us hold or walk, whatever the server sends.
constexpr std::size_t maximumListingBytes = 64 * 1024 * 1024;
constexpr int maximumListingDepth = 32;
constexpr std::size_t maximumListedEntries = 200000;

// Process-wide state, read and written only under its mutex. An empty processPolicy means it is
// loaded from the registry on next use.
std::mutex policyMutex;
std::optional<lirra::transfer::NetworkPolicy> processPolicy;
std::mutex sleepMutex;
DownloadUtils::SleepFunction customSleep;

// A function-local static, so it is built once on first use, even with concurrent callers.
const ObservableLogger& logger()
{
    static const ObservableLogger instance("DownloadUtils");
    return instance;
}

std::string describe(std::exception_ptr error)
{
    // Any exception becomes text for a log line. Non-standard ones get a fixed message instead of
    // propagating.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

bool isCancellation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        // Only asio's operation_aborted counts. Every other error, including other system_error
        // codes, is treated as a real failure.
        return failure.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> throwIfCancelled()
{
    // Any cancellation type other than none stops the operation, not only a terminal one.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw asio::system_error(asio::error::operation_aborted);
}

asio::awaitable<void> timerSleep(std::chrono::duration<double> seconds)
{
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::duration_cast<asio::steady_timer::duration>(seconds));
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleepFor(std::chrono::duration<double> seconds)
{
    DownloadUtils::SleepFunction sleep;
    {
        // The function is copied under the lock and called after it is released, so the mutex is
        // never held across the co_await. setSleepFunction may replace it meanwhile.
        std::lock_guard lock(sleepMutex);
        sleep = customSleep;
    }
    if (sleep)
        co_await sleep(seconds);
    else
        co_await timerSleep(seconds);
}

// A downloaded file whose SHA-256 differs from the one the listing gives.
class ChecksumError : public std::runtime_error {
public:
    ChecksumError() : std::runtime_error("The downloaded file does not match its listed SHA-256 checksum.") {}
};

// Rate limits, 5xx statuses, damaged bodies and transport failures that a later attempt may
// not meet.
bool isRetryable(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLError& failure) {
        return failure.isTransient();
    } catch (const HuggingFaceDownloadError& failure) {
        if (failure.kind() == HuggingFaceDownloadError::Kind::rateLimited)
            return true;
        if (failure.kind() != HuggingFaceDownloadError::Kind::downloadFailed)
            return false;
        try {
            std::rethrow_exception(failure.underlying());
        } catch (const HttpStatusError& status) {
            // 429 and 503 already became rateLimited in fetchFileOnce. This case covers the other
            // 5xx statuses; other 4xx statuses are final.
            return status.code() >= 500 && status.code() <= 599;
        } catch (const BodyLengthError&) {
            return true;
        } catch (const ChecksumError&) {
            return true;
        } catch (...) {
            return false;
        }
    } catch (...) {
        return false;
    }
}

// Failures of the hub or of the connection: deleting the local folder cannot repair them.
bool isNetworkFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLError&) {
        return true;
    } catch (const ModelRegistry::Error&) {
        return true;
    } catch (const HuggingFaceDownloadError& failure) {
        // Every hub error except modelNotFound counts as a network failure. A file missing after
        // download therefore goes on to the delete-and-retry path.
        return failure.kind() != HuggingFaceDownloadError::Kind::modelNotFound;
    } catch (...) {
        return false;
    }
}

// A full disk or a refused write: deleting and downloading the repository again cannot help,
// and the user must see the real cause.
bool isLocalDiskError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        // Only errno-based categories are read, so an unrelated category with the same numeric
        // value is not mistaken for a disk error.
        if (failure.code().category() != std::generic_category() && failure.code().category() != std::system_category())
            return false;
        switch (failure.code().value()) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EACCES:
        case EPERM:
        case EROFS:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

// Progress of one downloadRepo. Reports never go down: a retried file restarts its byte count,
// and a server may send more bytes than it listed.
class ProgressReporter {
public:
    explicit ProgressReporter(DownloadUtils::ProgressHandler handler) : handler_(std::move(handler)) {}

    bool isActive() const { return static_cast<bool>(handler_); }

    // The lock serialises reports coming from the byte callback inside the blocking download and
    // from the coroutine. After 0.3, a retried file reporting 0.1 still sends 0.3.
    void report(double fraction, const DownloadPhase& phase)
    {
        if (!handler_)
            return;
        std::lock_guard lock(mutex_);
        highest_ = std::max(highest_, fraction);
        handler_(DownloadUtils::DownloadProgress{highest_, phase});
    }

private:
    DownloadUtils::ProgressHandler handler_;
    std::mutex mutex_;
    double highest_ = 0;
};

// removeAbandonedPartials recognises a partial file by this marker followed by exactly six
// characters.
constexpr std::string_view partialMarker = ".partial-";
constexpr std::size_t partialSuffixLength = 6; // mkostemp's XXXXXX

// A download in progress, beside its destination so that the final move is an atomic rename on
// one file system. Removed unless moved into place. It holds a lock on itself while it lives, so
// that a later download can tell the leftovers of a killed one from a transfer still running.
class PartialFile {
public:
    PartialFile(const fs::path& folder, const std::string& name)
    {
        // The temporary name is hidden with a leading dot and lives in the destination's folder.
        // For "encoder.gguf" it is ".encoder.gguf.partial-" plus six characters chosen by
        // mkostemp.
        std::string pattern = (folder / ("." + name + std::string(partialMarker) + "XXXXXX")).string();
        // mkostemp creates and opens the file exclusively. O_CLOEXEC keeps the descriptor, and
        // with it the lock, out of child processes.
        descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor_ < 0)
            throw std::system_error(errno, std::generic_category(), "Could not create a file for the download");
        path_ = pattern;
        // LOCK_NB makes a failed lock throw at once instead of waiting.
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0)
            throw std::system_error(errno, std::generic_category(), "Could not lock the file of the download");
    }
    // The source is left with no path and descriptor -1, so only one object ever closes or unlinks
    // the file.
    PartialFile(PartialFile&& other) noexcept
        : path_(std::exchange(other.path_, {})), descriptor_(std::exchange(other.descriptor_, -1))
    {
    }
    PartialFile& operator=(PartialFile&&) = delete;
    ~PartialFile()
    {
        closeDescriptor();
        // A cleared path means moveTo succeeded, so only an unfinished download is deleted.
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    int descriptor() const { return descriptor_; }

    const fs::path& path() const { return path_; }

    // Makes the bytes durable before the rename publishes them.
    void finish()
    {
        if (::fsync(descriptor_) != 0)
            throw std::system_error(errno, std::generic_category(), "Could not write the downloaded file");
    }

    // The lock is held until the file has its final name.
    void moveTo(const fs::path& destination)
    {
        // If rename throws, path_ stays set and the destructor deletes the partial file.
        fs::rename(path_, destination);
        path_.clear();
        // Closing after the rename releases the lock only once the file no longer carries a
        // partial name.
        closeDescriptor();
    }

private:
    int closeDescriptor()
    {
        // Idempotent: a second call, from the destructor after moveTo, does nothing.
        if (descriptor_ < 0)
            return 0;
        return ::close(std::exchange(descriptor_, -1));
    }

    fs::path path_;
    int descriptor_ = -1;
};

// A file of a listing, with what the listing says of it.
struct ListedFile {
    std::string path;
    // -1 means the listing gave no size. The length check in fetchFileOnce is then skipped, and
    // the file counts 0 bytes toward progress.
    std::int64_t size = -1;
    std::string sha256; // empty when not listed
};

// Removes the partial files of downloads that were killed: those that nobody holds locked.
void removeAbandonedPartials(const fs::path& repoPath)
{
    std::error_code error;
    // The error_code overloads end the walk quietly on any error, so cleanup never makes a
    // download fail.
    for (fs::recursive_directory_iterator entry(repoPath, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const std::size_t marker = name.rfind(partialMarker);
        // Matches only hidden names with the marker followed by exactly six characters, and only
        // regular files. A file merely containing the marker elsewhere is left alone.
        if (!name.starts_with('.') || marker == std::string::npos ||
            name.size() != marker + partialMarker.size() + partialSuffixLength || !entry->is_regular_file(error))
            continue;
        // O_NOFOLLOW makes a symlink that looks like a partial file fail to open, so it is
        // skipped.
        const int descriptor = ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0)
            continue;
        // A running download, in this process or another, holds the lock on its own open file, so
        // only abandoned files can be locked and unlinked here.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::unlink(entry->path().c_str()) == 0)
            logger().info("Removed the file of an unfinished download: " + detail::printablePath(name));
        ::close(descriptor);
    }
}

// One attempt at one file: the body lands in a partial file beside the destination. Its length
// and, when listed, its SHA-256 must match the listing.
std::shared_ptr<PartialFile> fetchFileOnce(const detail::HubRequest& request, const lirra::transfer::NetworkPolicy& policy,
                                           const fs::path& folder, const std::string& fileName, const ListedFile& file,
                                           const detail::ByteCallback& onBytes, const std::atomic<bool>& cancelled)
{
    // A shared_ptr, so the verified file can travel back through runBlocking and the coroutine to
    // the caller that renames it.
    auto partial = std::make_shared<PartialFile>(folder, fileName);
    detail::FileResponse response;
    try {
        // Wrapped in downloadFailed so isRetryable sees it as a damaged body and tries again.
        response = detail::fetchToFile(request, policy, partial->descriptor(), file.size, onBytes, cancelled);
    } catch (const BodyLengthError&) {
        throw HuggingFaceDownloadError::downloadFailed(file.path, std::current_exception());
    }
    const long status = response.status;
    // 429 and 503 are checked before the general status test, so they become rateLimited and are
    // always retried.
    if (status == 429 || status == 503)
        throw HuggingFaceDownloadError::rateLimited(static_cast<int>(status),
                                                    "Rate limited while downloading " + file.path);
    if (status < 200 || status > 299)
        throw HuggingFaceDownloadError::downloadFailed(file.path,
                                                       std::make_exception_ptr(HttpStatusError(static_cast<int>(status))));
    if (file.size >= 0 && response.bytes != file.size)
        throw HuggingFaceDownloadError::downloadFailed(file.path,
                                                       std::make_exception_ptr(BodyLengthError(file.size, response.bytes)));
    // fsync runs before hashing and before the rename, so a checksum match describes bytes already
    // on disk.
    partial->finish();
    // An empty sha256 skips verification. Hashing reads the file back and can be cut short by the
    // cancellation flag.
    if (!file.sha256.empty() && lirra::compute::sha256Hex(partial->path(), cancelled) != file.sha256)
        throw HuggingFaceDownloadError::downloadFailed(file.path, std::make_exception_ptr(ChecksumError()));
    return partial;
}

asio::awaitable<std::shared_ptr<PartialFile>> downloadFileWithRetry(detail::HubRequest request, lirra::transfer::NetworkPolicy policy,
                                                                    fs::path folder, std::string fileName, ListedFile file,
                                                                    detail::ByteCallback onBytes, int maxAttempts,
                                                                    double minBackoff)
{
    for (int attempt = 1;; ++attempt) {
        // Checked before every attempt, including the first, and again after each backoff sleep.
        co_await throwIfCancelled();
        std::exception_ptr failure;
        try {
            // The lambda captures copies, so the blocking work owns all its inputs.
            auto work = [request, policy, folder, fileName, file, onBytes](const std::atomic<bool>& cancelled) {
                return fetchFileOnce(request, policy, folder, fileName, file, onBytes, cancelled);
            };
            co_return co_await lirra::compute::runBlocking<std::shared_ptr<PartialFile>>(std::move(work));
        } catch (...) {
            failure = std::current_exception();
        }
        // The failed attempt's PartialFile has already been destroyed by now, so nothing is left
        // on disk between attempts.
        if (attempt >= maxAttempts || !isRetryable(failure))
            std::rethrow_exception(failure);
        // Doubles each time: attempt 1 waits 1.0 s, attempt 2 waits 2.0 s, attempt 3 waits 4.0 s.
        const double delay = minBackoff * std::pow(2.0, attempt - 1);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", delay);
        logger().warning("Download attempt " + std::to_string(attempt) + " for " + detail::printablePath(file.path) +
                         " failed: " + describe(failure) + ". Retrying in " + seconds + "s.");
        co_await sleepFor(std::chrono::duration<double>(delay));
    }
}

bool beginsWithAny(const std::string& path, const std::vector<std::string>& patterns)
{
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) { return path.starts_with(pattern); });
}

// Walks the repository's folders depth first from the root and collects the files it needs.
class RepositoryLister {
public:
    RepositoryLister(lirra::transfer::NetworkPolicy policy, std::optional<std::string> token, std::string remote,
                     std::set<std::string> required, const std::atomic<bool>& cancelled)
        : policy_(std::move(policy)), token_(std::move(token)), remote_(std::move(remote)),
          required_(std::move(required)), cancelled_(cancelled)
    {
        // A required name "x" also selects everything under "x/", for models stored as folders.
        for (const std::string& name : required_)
            patterns_.push_back(name + "/");
    }

    std::vector<ListedFile> list()
    {
        listFolder("", 0);
        return std::move(files_);
    }

private:
    void listFolder(const std::string& folder, int depth)
    {
        // Checked once per folder, so a deep listing can be abandoned between requests.
        if (cancelled_.load())
            throw asio::system_error(asio::error::operation_aborted);
        // A listing that nests without end or names a folder twice is not a repository.
        if (depth > maximumListingDepth)
            throw HuggingFaceDownloadError::invalidResponse();
        // A folder named twice is skipped instead of listed again.
        if (!visited_.insert(folder).second)
            return;
        const std::string url = ModelRegistry::apiModels(
            remote_, folder.empty() ? std::string("tree/main") : "tree/main/" + detail::percentEncodePath(folder));
        const detail::HubResponse response = detail::fetchToMemory(
            detail::HubRequest{url, token_, DownloadUtils::DownloadConfig::defaultConfig.timeout}, policy_, cancelled_,
            maximumListingBytes);
        if (response.status == 429 || response.status == 503)
            throw HuggingFaceDownloadError::rateLimited(static_cast<int>(response.status), "Rate limited while listing files");
        // A 404 for the root means the repository does not exist. Deeper 404s fall through to body
        // parsing.
        if (folder.empty() && response.status == 404)
            throw HuggingFaceDownloadError::repositoryNotFound(remote_);
        detail::rejectHtmlBody(response.body, folder);
        // The remaining entry budget is passed down, so all folders together stay under
        // maximumListedEntries.
        std::vector<detail::ListedEntry> entries = detail::parseListingBody(response.body, maximumListedEntries - entriesSeen_);
        entriesSeen_ += entries.size();
        for (detail::ListedEntry& entry : entries) {
            if (entry.type == "file" && selectsFile(entry.path)) {
                files_.push_back(ListedFile{std::move(entry.path), entry.size, std::move(entry.sha256)});
            } else if (entry.type == "directory" && descendsInto(entry.path)) {
                // A folder path that leaves the repository throws before any request is made for
                // it.
                if (!detail::containedRelativePath(entry.path))
                    throw HuggingFaceDownloadError::unsafePath(entry.path);
                listFolder(entry.path, depth + 1);
            }
        }
    }

    // With no required names every file is taken. Otherwise a file is taken when it is required,
    // lies under a required folder, or ends in .json or .txt.
    bool selectsFile(const std::string& path) const
    {
        return patterns_.empty() || required_.contains(path) || beginsWithAny(path, patterns_) || path.ends_with(".json") ||
               path.ends_with(".txt");
    }

    // Enters folders under a required name and every ancestor of one. For required "a/b", folder
    // "a" is entered because "a/b/" starts with "a/"; folder "c" is not.
    bool descendsInto(const std::string& path) const
    {
        if (patterns_.empty() || beginsWithAny(path, patterns_))
            return true;
        const std::string prefix = path + "/";
        return std::any_of(patterns_.begin(), patterns_.end(),
                           [&](const std::string& pattern) { return pattern.starts_with(prefix); });
    }

    lirra::transfer::NetworkPolicy policy_;
    std::optional<std::string> token_;
    std::string remote_;
    std::set<std::string> required_;
    std::vector<std::string> patterns_;
    // A reference, so the lister must not outlive the flag; here it lives only inside the listing
    // lambda.
    const std::atomic<bool>& cancelled_;
    std::vector<ListedFile> files_;
    std::set<std::string> visited_;
    std::size_t entriesSeen_ = 0;
};

bool isWithin(const fs::path& path, const fs::path& root)
{
    // weakly_canonical resolves the links that exist, so a symlinked folder is judged by where it
    // really points.
    const fs::path canonicalPath = fs::weakly_canonical(path);
    const fs::path canonicalRoot = fs::weakly_canonical(root);
    auto rootPart = canonicalRoot.begin();
    auto pathPart = canonicalPath.begin();
    // Compares whole components, so "/m/repo2" is not within "/m/repo". Empty components, such as
    // a trailing slash, are skipped.
    for (; rootPart != canonicalRoot.end(); ++rootPart, ++pathPart) {
        if (rootPart->empty())
            continue;
        if (pathPart == canonicalPath.end() || *pathPart != *rootPart)
            return false;
    }
    return true;
}

// Makes sure root/relative is a folder, replacing plain files that sit where one of its
// folders must be. Only the part inside `root` is ever replaced.
void createDirectoryRobustly(const fs::path& root, const fs::path& relative)
{
    fs::path current = root;
    for (const fs::path& component : relative) {
        current /= component;
        // symlink_status makes a dangling link count as existing, so it is replaced instead of
        // passed over.
        const fs::file_status link = fs::symlink_status(current);
        if (!fs::exists(link)) {
            // From the first missing component on, the whole rest of the path is created in one
            // call.
            fs::create_directories(root / relative);
            return;
        }
        std::error_code ignored;
        // status follows links, so a link to a folder is kept. Anything else in the way is
        // removed, and a link is removed without touching its target.
        if (fs::is_directory(fs::status(current, ignored)))
            continue;
        logger().warning("Removing file blocking directory creation: " + detail::printablePath(current.string()));
        fs::remove(current);
        fs::create_directory(current);
    }
}

bool somethingExists(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

bool startsWithGgufMagic(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    // A file shorter than four bytes fails the read and counts as not GGUF.
    return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "GGUF";
}

std::string bracketList(const std::vector<std::string>& names)
{
    std::string list = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
    return list + "]";
}

asio::awaitable<DownloadUtils::Models> loadModelsOnce(Repo repo, std::vector<std::string> modelNames, fs::path directory,
                                                      ml::ComputeUnits computeUnits, std::optional<std::string> variant,
                                                      DownloadUtils::ProgressHandler progressHandler)
{
    co_await SystemInfo::logOnce(logger().logger());
    fs::create_directories(directory);
    const std::string folder = folderName(repo);
    const fs::path repoPath = directory / folder;
    // Wanted is the required set plus every requested name. Requested names outside the required
    // set go to downloadRepo as extras.
    const std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
    std::set<std::string> extra;
    std::set<std::string> wanted = required;
    for (const std::string& name : modelNames) {
        if (!required.contains(name))
            extra.insert(name);
        wanted.insert(name);
    }

    std::vector<std::string> missing;
    for (const std::string& name : wanted) {
        // Only existence is tested. A damaged file is caught later by the magic check or the open,
        // and the failure leads to repair.
        if (!fs::exists(repoPath / name))
            missing.push_back(name);
    }
    if (missing.empty()) {
        logger().info("Found " + folder + " locally, no download needed");
        if (progressHandler)
            progressHandler({0.5, DownloadPhase::downloading(0, 0)});
    } else if (DownloadUtils::networkPolicy().offline) {
        logger().error("Offline mode: required models missing at " + repoPath.string() + ": " + bracketList(missing));
        throw OfflineError::modelMissing(folder, missing);
    } else {
        logger().info("Models not found in cache at " + repoPath.string());
        co_await DownloadUtils::downloadRepo(repo, directory, variant, extra, progressHandler);
    }

    const ml::ModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    DownloadUtils::Models models;
    const std::size_t count = modelNames.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = modelNames[i];
        const fs::path modelPath = repoPath / name;
        if (!fs::exists(modelPath))
            throw DownloadUtils::ModelFileError(DownloadUtils::ModelFileError::Kind::noSuchFile, modelPath,
                                                "Model file not found: " + name);
        if (!fs::is_regular_file(modelPath))
            throw DownloadUtils::ModelFileError(DownloadUtils::ModelFileError::Kind::corruptFile, modelPath,
                                                "Model path is not a regular file: " + name);
        // The magic is checked before opening, so a truncated or foreign file fails as
        // corruptFile.
        if (!startsWithGgufMagic(modelPath)) {
            logger().error("Missing GGUF magic in " + name);
            throw DownloadUtils::ModelFileError(DownloadUtils::ModelFileError::Kind::corruptFile, modelPath,
                                                "Missing GGUF magic in model: " + name);
        }
        co_await throwIfCancelled();
        if (progressHandler)
            progressHandler({0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(count), DownloadPhase::compiling(name)});
        const auto started = std::chrono::steady_clock::now();
        // The open ignores the cancellation flag. Cancellation is only checked between models,
        // before each open starts.
        auto open = [modelPath, configuration, architecture = ModelNames::networkArchitecture(name)](const std::atomic<bool>&) {
            return ml::openModel(modelPath, configuration, architecture);
        };
        std::shared_ptr<ml::Model> model = co_await lirra::compute::runBlocking<std::shared_ptr<ml::Model>>(std::move(open));
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
        models[name] = std::move(model);
        char milliseconds[32];
        std::snprintf(milliseconds, sizeof milliseconds, "%.2f", elapsed.count());
        logger().info("Compiled model " + name + " in " + milliseconds + " ms :: " + SystemInfo::summary());
    }
    if (progressHandler)
        progressHandler({1.0, DownloadPhase::compiling("")});
    co_return models;
}

// Downloads the repository when a needed file is missing, then runs `load` on its folder.
asio::awaitable<void> loadRepositoryOnce(Repo repo, fs::path directory, std::optional<std::string> variant,
                                         std::set<std::string> neededNames, DownloadUtils::ProgressHandler progressHandler,
                                         DownloadUtils::RepositoryLoader load)
{
    const fs::path repoPath = directory / folderName(repo);
    const std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
    std::vector<std::string> missing;
    std::set<std::string> extra;
    // Only the names the caller needs decide whether to download. The required set only decides
    // which of them are extras.
    for (const std::string& name : neededNames) {
        if (!fs::exists(repoPath / name))
            missing.push_back(name);
        if (!required.contains(name))
            extra.insert(name);
    }
    if (missing.empty()) {
        if (progressHandler)
            progressHandler({0.5, DownloadPhase::downloading(0, 0)});
    } else if (DownloadUtils::networkPolicy().offline) {
        logger().error("Offline mode: required models missing at " + repoPath.string() + ": " + bracketList(missing));
        throw OfflineError::modelMissing(folderName(repo), missing);
    } else {
        co_await DownloadUtils::downloadRepo(repo, directory, variant, extra, progressHandler);
    }
    // The loader runs whether or not anything was downloaded, always on the repository folder.
    co_await load(repoPath);
}

// After a failed load: ends here with the failure unless deleting `cache` and downloading it
// again can mend it. A cancelled load is not a broken cache, and a failing hub or connection or
// a full or refused disk is not cured by deleting files: those failures keep the files.
void prepareRepair(std::exception_ptr failure, const fs::path& cache)
{
    // These failures propagate untouched and keep the files on disk.
    if (isCancellation(failure) || isNetworkFailure(failure) || isLocalDiskError(failure))
        std::rethrow_exception(failure);
    const std::string description = describe(failure);
    if (DownloadUtils::networkPolicy().offline) {
        logger().warning("Offline mode: load failed and re-download blocked. " + description);
        std::rethrow_exception(failure);
    }
    logger().warning("First load failed: " + description);
    logger().info("Deleting cache and re-downloading…");
    std::error_code removal;
    // With an error_code, a failed removal only logs. Zero removed and no error means nothing was
    // there.
    const auto removed = fs::remove_all(cache, removal);
    if (!removal && removed > 0) {
        logger().info("Successfully deleted corrupted cache at " + cache.string());
    } else if (removal && removal != std::errc::no_such_file_or_directory) {
        logger().warning("Failed to delete cache: " + removal.message());
        logger().info("Will attempt to overwrite during re-download");
    }
}

} // namespace

// MARK: - DownloadUtils

lirra::transfer::NetworkPolicy DownloadUtils::networkPolicy()
{
    std::lock_guard lock(policyMutex);
    // Loaded lazily from the registry on first use. Each caller gets a copy, so a later
    // setNetworkPolicy does not change a policy already taken.
    if (!processPolicy)
        processPolicy = ModelRegistry::networkPolicy(false);
    return *processPolicy;
}

void DownloadUtils::setNetworkPolicy(std::optional<lirra::transfer::NetworkPolicy> policy)
{
    std::lock_guard lock(policyMutex);
    // Passing nullopt makes the next networkPolicy call load it from the registry again.
    processPolicy = std::move(policy);
}

DownloadUtils::SleepFunction DownloadUtils::setSleepFunction(SleepFunction sleep)
{
    std::lock_guard lock(sleepMutex);
    // Returns the previous function so the caller can restore it later.
    return std::exchange(customSleep, std::move(sleep));
}

asio::awaitable<void> DownloadUtils::downloadRepo(Repo repo, fs::path directory, std::optional<std::string> variant,
                                                  std::set<std::string> additionalModelNames,
                                                  ProgressHandler progressHandler)
{
    const std::string folder = folderName(repo);
    // Checked first, so offline mode touches neither the network nor the disk here.
    if (DownloadUtils::networkPolicy().offline)
        throw OfflineError::networkDisabled("downloadRepo(" + folder + ")");
    logger().info("Downloading " + folder + " from HuggingFace...");
    const fs::path repoPath = directory / folder;
    fs::create_directories(repoPath);
    // Cleanup runs before listing, so partial files left by a killed download do not pile up
    // across runs.
    removeAbandonedPartials(repoPath);

    std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());

    // Shared, because every file's byte callback captures the same reporter.
    auto progress = std::make_shared<ProgressReporter>(std::move(progressHandler));
    progress->report(0, DownloadPhase::listing());

    const lirra::transfer::NetworkPolicy policy = DownloadUtils::networkPolicy();
    const std::optional<std::string> token = detail::accessToken();
    const std::string remote = remotePath(repo);
    auto listing = [policy, token, remote, required](const std::atomic<bool>& cancelled) {
        return RepositoryLister(policy, token, remote, required, cancelled).list();
    };
    // The listing runs on a blocking thread and receives the cancellation flag from runBlocking.
    const std::vector<ListedFile> files = co_await lirra::compute::runBlocking<std::vector<ListedFile>>(std::move(listing));

    // Every path is checked before anything is written, so a hostile listing writes nothing.
    std::vector<fs::path> relativePaths;
    relativePaths.reserve(files.size());
    for (const ListedFile& file : files) {
        auto relative = detail::containedRelativePath(file.path);
        if (!relative)
            throw HuggingFaceDownloadError::unsafePath(file.path);
        // A link inside the repository folder must not carry a download elsewhere.
        if (!isWithin((repoPath / *relative).parent_path(), repoPath))
            throw HuggingFaceDownloadError::unsafePath(file.path);
        relativePaths.push_back(std::move(*relative));
    }

    logger().info("Found " + std::to_string(files.size()) + " files to download");
    std::int64_t totalBytes = 0;
    for (const ListedFile& file : files)
        totalBytes = detail::addListedSize(totalBytes, file.size);
    std::int64_t doneBytes = 0;
    const int count = static_cast<int>(files.size());

    for (int i = 0; i < count; ++i) {
        const ListedFile& file = files[static_cast<std::size_t>(i)];
        const fs::path destination = repoPath / relativePaths[static_cast<std::size_t>(i)];
        // An unknown size (-1) counts as 0 bytes of progress.
        const std::int64_t listedSize = std::max<std::int64_t>(file.size, 0);
        // An existing destination is taken as done without checking it against its listed size or
        // checksum.
        if (somethingExists(destination)) {
            doneBytes = detail::addListedSize(doneBytes, listedSize);
            continue;
        }
        co_await throwIfCancelled();
        const fs::path parentRelative = relativePaths[static_cast<std::size_t>(i)].parent_path();
        // The check is repeated after creating the folders. weakly_canonical now resolves them, so
        // a link among them cannot lead outside.
        createDirectoryRobustly(repoPath, parentRelative);
        if (!isWithin(destination.parent_path(), repoPath))
            throw HuggingFaceDownloadError::unsafePath(file.path);
        // A file listed as empty is created directly, without any request. A size of -1 still goes
        // through the download.
        if (file.size == 0) {
            std::ofstream empty(destination, std::ios::binary);
            if (!empty)
                throw std::system_error(errno, std::generic_category(), "Could not create " + destination.string());
            continue;
        }

        detail::ByteCallback onBytes;
        if (progress->isActive() && totalBytes >= 1) {
            const double done = static_cast<double>(doneBytes);
            const double total = static_cast<double>(totalBytes);
            // For example, done 100, total 400, a file listed at 100 and 50 bytes received give
            // 0.5 × 150 / 400 = 0.1875. The cap keeps an oversized body from passing 0.5.
            onBytes = [progress, done, total, i, count, listedSize](std::int64_t received) {
                // A file counts for no more than its listed size.
                const double counted = static_cast<double>(std::min(received, listedSize));
                progress->report(std::min(0.5 * (done + counted) / total, 0.5), DownloadPhase::downloading(i, count));
            };
        }
        const detail::HubRequest request{ModelRegistry::resolveModel(remote, detail::percentEncodePath(file.path)), token,
                                          DownloadConfig::defaultConfig.timeout};
        std::shared_ptr<PartialFile> partial =
            co_await downloadFileWithRetry(request, policy, destination.parent_path(), destination.filename().string(),
                                           file, onBytes, maximumAttempts, minimumBackoffSeconds);
        // Something may have appeared at the destination during the download. It is removed first
        // because the rename cannot replace a folder.
        if (somethingExists(destination)) {
            std::error_code ignored;
            fs::remove_all(destination, ignored);
        }
        partial->moveTo(destination);

        doneBytes = detail::addListedSize(doneBytes, listedSize);
        const int completed = i + 1;
        // Logs every tenth file and the last, instead of every file.
        if (completed % 10 == 0 || completed == count)
            logger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(count) + " files");
        // Progress follows bytes when sizes are known and file counts otherwise. Three of four
        // files with no sizes give 0.375.
        const double fraction = totalBytes >= 1 ? 0.5 * static_cast<double>(doneBytes) / static_cast<double>(totalBytes)
                                                : 0.5 * static_cast<double>(completed) / static_cast<double>(count);
        progress->report(fraction, DownloadPhase::downloading(completed, count));
    }

    // Every required name, including the extras, must exist after the loop. Otherwise
    // modelNotFound is thrown, which prepareRepair treats as repairable.
    for (const std::string& name : required) {
        if (!fs::exists(repoPath / name))
            throw HuggingFaceDownloadError::modelNotFound(name);
    }
    logger().info("Downloaded all required models for " + folder);
}

asio::awaitable<void> DownloadUtils::downloadFile(std::string repository, std::string path, fs::path destination,
                                                  ProgressHandler progressHandler)
{
    if (DownloadUtils::networkPolicy().offline)
        throw OfflineError::networkDisabled("downloadFile(" + detail::printablePath(path) + ")");
    // An existing destination ends the call with no network access and no progress report.
    if (somethingExists(destination))
        co_return;
    logger().info("Downloading " + path + " of " + repository + " from HuggingFace...");
    auto progress = std::make_shared<ProgressReporter>(std::move(progressHandler));
    progress->report(0, DownloadPhase::listing());
    const lirra::transfer::NetworkPolicy policy = DownloadUtils::networkPolicy();
    const std::optional<std::string> token = detail::accessToken();
    auto listing = [policy, token, repository, path](const std::atomic<bool>& cancelled) {
        return RepositoryLister(policy, token, repository, {path}, cancelled).list();
    };
    const std::vector<ListedFile> files = co_await lirra::compute::runBlocking<std::vector<ListedFile>>(std::move(listing));
    // The lister also returns .json and .txt files, so the exact path is searched for.
    const auto listed = std::find_if(files.begin(), files.end(), [&](const ListedFile& file) { return file.path == path; });
    if (listed == files.end())
        throw HuggingFaceDownloadError::modelNotFound(path);

    fs::create_directories(destination.parent_path());
    removeAbandonedPartials(destination.parent_path());
    detail::ByteCallback onBytes;
    // Byte progress is reported only when the listing gives a size. Otherwise the only reports are
    // 0 and the final 0.5.
    if (progress->isActive() && listed->size >= 1) {
        const double total = static_cast<double>(listed->size);
        onBytes = [progress, total](std::int64_t received) {
            progress->report(std::min(0.5 * static_cast<double>(received) / total, 0.5), DownloadPhase::downloading(0, 1));
        };
    }
    const detail::HubRequest request{ModelRegistry::resolveModel(repository, detail::percentEncodePath(path)), token,
                                      DownloadConfig::defaultConfig.timeout};
    std::shared_ptr<PartialFile> partial =
        co_await downloadFileWithRetry(request, policy, destination.parent_path(), destination.filename().string(),
                                       *listed, onBytes, maximumAttempts, minimumBackoffSeconds);
    partial->moveTo(destination);
    // Ends at 0.5, leaving the second half to whatever loads the file.
    progress->report(0.5, DownloadPhase::downloading(1, 1));
}

asio::awaitable<DownloadUtils::Models> DownloadUtils::loadModels(Repo repo, std::vector<std::string> modelNames,
                                                                 fs::path directory, ml::ComputeUnits computeUnits,
                                                                 std::optional<std::string> variant,
                                                                 ProgressHandler progressHandler)
{
    co_await SystemInfo::logOnce(logger().logger());
    // Names come from the caller; one that leaves the folder is a mistake, not a broken cache.
    for (const std::string& name : modelNames) {
        if (!detail::containedRelativePath(name))
            throw std::invalid_argument("Invalid model name: " + detail::printablePath(name));
    }
    std::exception_ptr failure;
    try {
        co_return co_await loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler);
    } catch (...) {
        failure = std::current_exception();
    }
    prepareRepair(failure, directory / folderName(repo));
    // A second failure propagates as it is; there is no further repair.
    co_return co_await loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler);
}

asio::awaitable<void> DownloadUtils::loadRepository(Repo repo, fs::path directory, std::optional<std::string> variant,
                                                    std::set<std::string> neededNames, ProgressHandler progressHandler,
                                                    RepositoryLoader load)
{
    co_await SystemInfo::logOnce(logger().logger());
    fs::create_directories(directory);
    std::exception_ptr failure;
    try {
        co_await loadRepositoryOnce(repo, directory, variant, neededNames, progressHandler, load);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    prepareRepair(failure, directory / folderName(repo));
    // The retry reruns the whole check, download and load on the cleaned folder. Its failure
    // propagates.
    co_await loadRepositoryOnce(repo, directory, variant, neededNames, progressHandler, load);
}

// MARK: - MLModelConfigurationUtils

namespace MLModelConfigurationUtils {

fs::path defaultModelsDirectory(std::optional<Repo> repo)
{
    fs::path models = lirra::platform::speechModelsFolder();
    // With a repository, its own folder inside the speech models folder; without one, the shared
    // parent.
    if (repo)
        models /= folderName(*repo);
    return models;
}

ml::ModelConfiguration defaultConfiguration(ml::ComputeUnits computeUnits)
{
    ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // Every configuration from here allows low-precision GPU accumulation, whatever compute units
    // are chosen.
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

} // namespace MLModelConfigurationUtils

} // namespace audrel
