/*
 * Implements `models prepare cleanup` on a one-thread pool. A store built with the standard source
 * and the given network policy is first checked through verifiedURL. Only a failed check leads to
 * a download, and offline a download is refused. Download progress goes to a ProgressDisplay on
 * err, and the model file's path is printed on out. exitCodeFor maps store error kinds to exit
 * codes and is also used by the clean command.
 */
#include "cli/CleanupModelPreparation.h"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include <asio/thread_pool.hpp>

#include "cleanup/CleanupModelStore.h"
#include "cli/ProgressDisplay.h"
#include "cli/RunToCompletion.h"
#include "core/ModelPreparationProgress.h"

namespace lirra::cli {

namespace {

using cleanup::CleanupModelError;
using cleanup::CleanupModelStore;

constexpr const char* subject = "cleanup";

CommandFailure failureFor(const CleanupModelError& error)
{
    // Kinds without an exit code of their own become a plain failure.
    return CommandFailure(exitCodeFor(error.kind()).value_or(ExitCode::failure), error.description());
}

// The verified file, or the error that says why there is none.
std::optional<CleanupModelError> check(asio::thread_pool& pool, const std::shared_ptr<CleanupModelStore>& store)
{
    try {
        runToCompletion(pool, store->verifiedURL());
        return std::nullopt;
    } catch (const CleanupModelError& error) {
        // The error is returned rather than thrown, so the caller can choose between refusing and
        // downloading.
        return error;
    }
}

void download(asio::thread_pool& pool, const std::shared_ptr<CleanupModelStore>& store, std::FILE* err)
{
    // The display animates only when err is a terminal.
    ProgressDisplay display(err, ::isatty(::fileno(err)) == 1, subject);
    try {
        runToCompletion(pool, store->download([&display](double fraction) {
            display.update(ModelPreparationProgress::downloading(fraction));
        }));
    } catch (const CleanupModelError& error) {
        display.finish();
        throw failureFor(error);
    }
}

} // namespace

std::optional<ExitCode> exitCodeFor(CleanupModelError::Kind kind)
{
    switch (kind) {
    case CleanupModelError::Kind::missing: return ExitCode::cleanupModelMissing;
    case CleanupModelError::Kind::invalidDownload: return ExitCode::cleanupModelInvalid;
    case CleanupModelError::Kind::unavailable: return ExitCode::cleanupModelUnusable;
    // These two concern one cleanup run rather than the model file, so they get no exit code.
    case CleanupModelError::Kind::generationFailed:
    case CleanupModelError::Kind::limitExceeded: break;
    }
    return std::nullopt;
}

void prepareCleanupModel(const transfer::NetworkPolicy& network, std::FILE* out, std::FILE* err)
{
    asio::thread_pool pool(1);
    const auto store = CleanupModelStore::make(pool.get_executor(), std::nullopt, cleanup::CleanupModelSource::standard(), network);
    const bool offline = network.offline;
    if (const std::optional<CleanupModelError> problem = check(pool, store)) {
        // Offline with no model at all gets its own message pointing to the online command. Any
        // other offline problem, such as a file failing its check, keeps the error's own exit
        // code.
        if (offline && problem->kind() == CleanupModelError::Kind::missing)
            throw CommandFailure(ExitCode::cleanupModelMissing,
                "the cleanup model is not on this computer and --offline allows no download: download it once with "
                "'lirra-cli models prepare cleanup'");
        if (offline)
            throw failureFor(*problem);
        // Online, a missing model and a model failing its check are both downloaded.
        download(pool, store, err);
    }
    // Reached after a passing check or a finished download.
    std::fprintf(out, "%s\n", store->fileURL().c_str());
}

} // namespace lirra::cli
