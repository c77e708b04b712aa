/*
 * Transcribes one or more audio files. parse() checks the command line and sets the network
 * policy; runTranscribe() then reads every file, prepares the model only if at least one file was
 * readable, and transcribes and prints each file in order. Failures are kept per file in a vector
 * parallel to the file list, so each file's outcome is printed in its place and the first failure
 * decides the exit code.
 */
#include "cli/TranscribeCommand.h"

#include <algorithm>
#include <optional>

#include <asio/thread_pool.hpp>

#include "cli/AudioFile.h"
#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/ModelChoice.h"
#include "cli/Output.h"
#include "cli/RunToCompletion.h"
#include "cli/TranscriptFormat.h"
#include "core/Error.h"
#include "core/Text.h"
#include "speech/NetworkPolicyStart.h"

namespace lirra::cli {

namespace {

struct Request {
    std::vector<std::string> files;
    TranscriptFormat format = TranscriptFormat::text;
    ModelChoice model;
};

Request parse(const std::vector<std::string>& words)
{
    const CommandLine line(words,
        { .withValue = { ModelChoice::modelOption, ModelChoice::folderOption, "format" },
            .flags = { ModelChoice::offlineFlag } });
    // Every positional word is an audio file; ModelChoice::from() may already fail here on
    // conflicting or unknown model options.
    Request request { .files = line.positional(), .model = ModelChoice::from(line) };
    if (request.files.empty())
        throw CommandFailure(ExitCode::usage, "transcribe needs at least one audio file");
    const std::string format = line.value("format").value_or("text");
    const std::optional<TranscriptFormat> chosen = transcriptFormatNamed(format);
    if (!chosen)
        throw CommandFailure(ExitCode::usage, "unknown format '" + format + "' (text, json or srt)");
    request.format = *chosen;
    // SRT output is limited to exactly one file; text and JSON accept several.
    if (request.format == TranscriptFormat::srt && request.files.size() > 1)
        throw CommandFailure(ExitCode::usage, "--format srt takes one file at a time");
    // Set only after every usage check has passed.
    speech::startNetworkPolicy(line.flag(ModelChoice::offlineFlag));
    return request;
}

// The file's samples, or nothing with `failure` set.
std::optional<CapturedAudio> readable(const std::string& file, std::optional<CommandFailure>& failure)
{
    try {
        return readAudioFile(file);
    } catch (const CommandFailure& unreadable) {
        failure = unreadable;
        return std::nullopt;
    }
}

// What was said in the file, or nothing with `failure` set.
std::optional<audrel::ASRResult> transcribed(asio::thread_pool& pool, speech::ParakeetRecognizer& recognizer,
    CapturedAudio recording, const std::string& file, std::optional<CommandFailure>& failure)
{
    try {
        audrel::ASRResult result = runToCompletion(pool, recognizer.recognize(std::move(recording)));
        // A result whose text is only whitespace counts as no speech, with exit code noSpeech,
        // rather than an empty transcript.
        if (!text::trimmed(result.text).empty())
            return result;
        failure = CommandFailure(ExitCode::noSpeech, "no speech found in " + file);
    } catch (const std::exception& error) {
        failure = CommandFailure(ExitCode::failure, "cannot transcribe " + file + ": " + describe(error));
    }
    return std::nullopt;
}

// One file's transcript on `out`, or its failure on `err` (and, in JSON, on `out` too).
void print(const Request& request, const std::string& file, const std::optional<audrel::ASRResult>& result,
    const std::optional<CommandFailure>& failure, std::FILE* out, std::FILE* err)
{
    if (failure) {
        std::fprintf(err, "lirra-cli: %s\n", failure->what());
        // formatFailure() decides what, if anything, `out` gets for the failed file.
        std::fputs(formatFailure(request.format, file, failure->what()).c_str(), out);
    } else {
        // Plain text with two or more files gets "file: " before each transcript so the results
        // can be told apart.
        const std::string prefix = request.files.size() > 1 && request.format == TranscriptFormat::text ? file + ": " : "";
        std::fputs((prefix + formatTranscript(request.format, file, *result)).c_str(), out);
    }
    // Flushing after each file makes a write failure end the command as soon as it happens.
    flushOutput(out);
}

} // namespace

int runTranscribe(const std::vector<std::string>& words, std::FILE* out, std::FILE* err)
{
    const Request request = parse(words);
    // Read everything before the model loads: a typo in the last name should not cost a download.
    std::vector<std::optional<CapturedAudio>> recordings;
    std::vector<std::optional<CommandFailure>> failures(request.files.size());
    for (std::size_t i = 0; i < request.files.size(); ++i)
        recordings.push_back(readable(request.files[i], failures[i]));

    asio::thread_pool pool;
    std::shared_ptr<speech::ParakeetRecognizer> recognizer;
    // When no file could be read, no model is prepared and the recognizer stays null; it is never
    // used then, since only readable recordings reach transcribed().
    if (std::ranges::any_of(recordings, [](const auto& recording) { return recording.has_value(); }))
        recognizer = request.model.prepare(pool, err);
    // Each file is answered on its own, so one bad file does not cost the others their transcript.
    std::optional<ExitCode> firstFailure;
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        std::optional<audrel::ASRResult> result;
        if (recordings[i])
            result = transcribed(pool, *recognizer, std::move(*recordings[i]), request.files[i], failures[i]);
        print(request, request.files[i], result, failures[i], out, err);
        // With files a (unreadable), b (no speech) and c (fine), the exit code is a's failure
        // code, and every file is still printed.
        if (failures[i] && !firstFailure)
            firstFailure = failures[i]->code();
    }
    return static_cast<int>(firstFailure.value_or(ExitCode::success));
}

} // namespace lirra::cli
