/*
 * Turns the command line into one speech model choice and builds a recognizer for it. from() picks
 * a folder, a named model or the saved setting; recognizer() makes an unprepared recognizer, and
 * prepare() loads it while a ProgressDisplay reports on `err`. Every failure on the way leaves as
 * a CommandFailure with an exit code.
 */
#include "cli/ModelChoice.h"

#include <unistd.h>

#include "cli/ExitCode.h"
#include "cli/ProgressDisplay.h"
#include "cli/RunToCompletion.h"
#include "core/Error.h"
#include "platform/PreferencesStore.h"

namespace lirra::cli {

// With neither option the model saved in the preferences is used; --offline travels with every
// choice.
ModelChoice ModelChoice::from(const CommandLine& line)
{
    const std::optional<std::string> model = line.value(modelOption);
    const std::optional<std::string> folder = line.value(folderOption);
    if (model && folder)
        throw CommandFailure(ExitCode::usage, "give --model or --model-folder, not both");
    const bool offline = line.flag(offlineFlag);
    if (folder)
        return { .folder = std::filesystem::path(*folder), .offline = offline };
    if (model)
        return { .model = modelNamed(*model), .offline = offline };
    return { .model = platform::PreferencesStore().load().speechModel, .offline = offline };
}

SpeechModel ModelChoice::modelNamed(const std::string& name)
{
    if (const std::optional<SpeechModel> model = speechModelFromRawValue(name))
        return *model;
    std::string known;
    // Every known raw value goes into the error, joined by commas, so a typo can be corrected from
    // the message alone.
    for (SpeechModel model : allSpeechModels)
        known += (known.empty() ? "" : ", ") + std::string(rawValue(model));
    throw CommandFailure(ExitCode::unknownModel, "unknown model '" + name + "' (known models: " + known + ")");
}

std::string ModelChoice::subject() const
{
    return folder ? folder->filename().string() : std::string(rawValue(*model));
}

std::shared_ptr<speech::ParakeetRecognizer> ModelChoice::recognizer(asio::thread_pool& pool) const
{
    if (!folder) {
        // Said before any progress line, which would announce a download that cannot happen.
        if (offline && !speech::ParakeetRecognizer::hasCachedFiles(*model))
            throw CommandFailure(ExitCode::modelUnavailable, "the " + subject()
                    + " model is not on this computer and --offline allows no download: download it once with "
                      "'lirra-cli models prepare " + subject() + "', or give --model-folder DIR");
        return speech::ParakeetRecognizer::make(pool.get_executor(), *model);
    }
    // A ModelFolderError from inspecting or loading the folder becomes modelUnavailable with its
    // own message.
    try {
        return speech::ParakeetRecognizer::make(pool.get_executor(), speech::ModelFolder::inspect(*folder));
    } catch (const speech::ModelFolderError& error) {
        throw CommandFailure(ExitCode::modelUnavailable, error.what());
    }
}

std::shared_ptr<speech::ParakeetRecognizer> ModelChoice::prepare(asio::thread_pool& pool, std::FILE* err) const
{
    // Built outside the try, so recognizer()'s own CommandFailures keep their message instead of
    // gaining the 'cannot prepare' prefix.
    const std::shared_ptr<speech::ParakeetRecognizer> prepared = recognizer(pool);
    try {
        // The display is destroyed when the try block is left, by return or by exception, so an
        // open bar line is ended before any failure message is printed.
        ProgressDisplay display(err, ::isatty(::fileno(err)) == 1, subject());
        const auto show = [&display](ModelPreparationProgress progress) { display.update(progress); };
        runToCompletion(pool, prepared->prepare(show));
        return prepared;
    } catch (const std::exception& error) {
        throw CommandFailure(ExitCode::modelUnavailable, "cannot prepare " + subject() + ": " + describe(error));
    }
}

} // namespace lirra::cli
