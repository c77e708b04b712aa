#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "cleanup/CleanupModelSource.h"
#include "transfer/NetworkPolicy.h"

namespace lirra::cleanup {

// Owns the cleanup model file: where it lives, its download, and the proof (exact size and
// SHA-256) that a copy is the expected one before it is handed out. Its operations run one at a
// time on its own strand; while a download or a digest runs on a worker thread, other calls get in.
//
// Downloads go to a partial file beside the model and are renamed over it only once verified,
// so a wrong or half-written model never appears under the model's name. A transfer that breaks
// off (or is cancelled) keeps its partial file, and the next download asks only for the rest.
class CleanupModelStore : public std::enable_shared_from_this<CleanupModelStore> {
public:
    using ProgressCallback = std::function<void(double)>;

    static constexpr std::string_view modelName = "Kelvora \u00B7 Qwen3 0.6B";
    static constexpr std::int64_t byteCount = CleanupModelSource::standardByteCount;

    // `directory` absent: the default folder (defaultDirectory()). Downloads obey `policy`: an
    // offline one fails them before any file or request is made.
    static std::shared_ptr<CleanupModelStore> make(asio::any_io_executor executor,
                                                   std::optional<std::filesystem::path> directory = std::nullopt,
                                                   CleanupModelSource source = CleanupModelSource::standard(),
                                                   transfer::NetworkPolicy policy = {});
    CleanupModelStore(asio::any_io_executor executor, std::optional<std::filesystem::path> directory,
                      CleanupModelSource source, transfer::NetworkPolicy policy);

    // platform::cleanupModelFolder(): $XDG_DATA_HOME/lirra/models/cleanup.
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& fileURL() const { return fileURL_; }

    // The model file when it is present, complete and correct: CleanupModelError::missing without
    // a file, invalidDownload for a wrong size or digest.
    asio::awaitable<std::filesystem::path> verifiedURL();

    // Brings the verified model to fileURL(). `progress` gets fractions up to 0.99 from the
    // transfer's thread while bytes arrive, and 1.0 once the verified file is in place.
    asio::awaitable<void> download(ProgressCallback progress);

private:
    std::filesystem::path siblingPath(std::string_view suffix) const;

    asio::strand<asio::any_io_executor> strand_;
    CleanupModelSource source_;
    transfer::NetworkPolicy policy_;
    std::filesystem::path fileURL_;
};

} // namespace lirra::cleanup
