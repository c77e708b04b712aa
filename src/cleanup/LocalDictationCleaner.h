#pragma once

#include <filesystem>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "cleanup/CleanupEngine.h"
#include "core/BootClock.h"
#include "core/DictationDependencies.h"

namespace lirra::cleanup {

// The cleanup step the dictation session sees: it holds at most one loaded model and sends it
// only English text that the cleanup validation lets through. Its operations run one at a time
// on its own strand; a generation runs there synchronously, bounded by the time limit and
// stopped by cancellation of the caller.
class LocalDictationCleaner : public TextCleaning, public std::enable_shared_from_this<LocalDictationCleaner> {
public:
    static constexpr BootClock::duration defaultTimeLimit = std::chrono::seconds(4);

    // `timeLimit` covers prompt processing and generation; `clock` measures it (tests pass
    // their own).
    static std::shared_ptr<LocalDictationCleaner> make(asio::any_io_executor executor,
                                                       BootClock::duration timeLimit = defaultTimeLimit,
                                                       CleanupEngine::Clock clock = &BootClock::now);
    LocalDictationCleaner(asio::any_io_executor executor, BootClock::duration timeLimit, CleanupEngine::Clock clock);

    // Loads the model unless one is loaded already (the file is then not opened at all). A
    // cancellation that arrives while the model loads leaves it loaded and is reported.
    asio::awaitable<void> load(std::filesystem::path modelPath);
    // Frees the model and everything llama.cpp holds for it.
    asio::awaitable<void> unload();

    // The model's answer for English text the validation lets through; other text unchanged.
    // CleanupModelError::unavailable when such text arrives without a loaded model.
    asio::awaitable<std::string> clean(std::string text) override;

private:
    asio::strand<asio::any_io_executor> strand_;
    BootClock::duration timeLimit_;
    CleanupEngine::Clock clock_;
    std::unique_ptr<CleanupEngine> engine_;
};

} // namespace lirra::cleanup
