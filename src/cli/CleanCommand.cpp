/*
 * Implements the clean command. It takes a transcript from the positional words or from standard
 * input, trims it, and runs the local cleanup model on it only when CleanupValidation allows. The
 * cleaned coroutine runs on a one-thread pool through runToCompletion: it picks the model file,
 * loads it into a LocalDictationCleaner and cleans the text. The answer is delivered only if
 * CleanupValidation::accepted approves it. CleanupModelError prints a note, then either ends the
 * command with the kind's exit code or lets the original text be printed.
 */
#include "cli/CleanCommand.h"

#include <filesystem>
#include <optional>

#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>

#include "cleanup/CleanupModelError.h"
#include "cleanup/CleanupModelStore.h"
#include "cleanup/LocalDictationCleaner.h"
#include "cli/CleanupModelPreparation.h"
#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/RunToCompletion.h"
#include "core/CleanupValidation.h"
#include "core/Text.h"

namespace lirra::cli {

namespace {

using cleanup::CleanupModelError;

// Reads the stream to its end in 4 KiB chunks. An empty stream yields "", while a read error (as
// opposed to end of file) becomes a failure.
std::string readAll(std::FILE* in)
{
    std::string text;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, read);
    if (std::ferror(in))
        throw CommandFailure(ExitCode::failure, "could not read the text from standard input");
    return text;
}

// Joins words with single spaces and no leading space: {"um", "hello"} gives "um hello", and an
// empty list gives "".
std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

asio::awaitable<std::string> cleaned(std::optional<std::string> given, std::string text)
{
    const auto executor = co_await asio::this_coro::executor;
    // No co_await inside a conditional expression, and no temporaries of a call inside a
    // co_await expression: GCC 12 miscompiles both (the store's temporaries were destroyed twice
    // when the model was missing).
    std::filesystem::path model;
    if (given) {
        model = *given;
    } else {
        // Without --model, the path is the store's verified file, and the store is made on the
        // coroutine's own executor.
        const auto store = cleanup::CleanupModelStore::make(executor);
        model = co_await store->verifiedURL();
    }
    const auto cleaner = cleanup::LocalDictationCleaner::make(executor);
    co_await cleaner->load(model);
    // The cleaner's answer is the coroutine's result and is what runToCompletion returns to
    // runClean.
    co_return co_await cleaner->clean(text);
}

} // namespace

int runClean(const std::vector<std::string>& words, std::FILE* in, std::FILE* out, std::FILE* err)
{
    const CommandLine line(words, {{"model"}, {}});
    const std::optional<std::string> model = line.value("model");
    // An explicit --model that does not exist is rejected before any text is read, with the
    // cleanupModelUnusable code.
    if (model && !std::filesystem::exists(*model))
        throw CommandFailure(ExitCode::cleanupModelUnusable, "no such file " + *model + " to use as the cleanup model");
    // As in the session: the transcript is trimmed, and text the validation refuses is delivered
    // without asking the model.
    const std::string transcript = text::trimmed(line.positional().empty() ? readAll(in) : joined(line.positional()));
    std::string delivered = transcript;
    // Text the validation refuses never reaches the model and is printed unchanged.
    if (CleanupValidation::canProcess(transcript)) {
        try {
            asio::thread_pool pool(1);
            const std::string answer = runToCompletion(pool, cleaned(model, transcript));
            // accepted yields the text to deliver when the answer passes. A rejected answer
            // identical to the transcript needs no note; any other rejected answer gets the note,
            // and the original is kept.
            if (auto accepted = CleanupValidation::accepted(answer, transcript))
                delivered = std::move(*accepted);
            else if (answer != transcript)
                std::fputs("lirra-cli: the cleaned text changed more than hesitation sounds; the original text was kept\n", err);
        } catch (const CleanupModelError& error) {
            std::fprintf(err, "lirra-cli: %s\n", error.description().c_str());
            if (error.kind() == CleanupModelError::Kind::missing)
                std::fputs("lirra-cli: 'lirra-cli models prepare cleanup' downloads it\n", err);
            // Kinds with an exit code (missing, invalidDownload, unavailable) end the command with
            // it. generationFailed and limitExceeded fall through, so the original text is printed
            // and the command succeeds.
            if (const auto code = exitCodeFor(error.kind()))
                return static_cast<int>(*code);
        }
    }
    std::fprintf(out, "%s\n", delivered.c_str());
    return static_cast<int>(ExitCode::success);
}

} // namespace lirra::cli
