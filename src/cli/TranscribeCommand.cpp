#include "cli/TranscribeCommand.h"

#include <asio/thread_pool.hpp>

#include "audrel/download/DownloadUtils.h"
#include "cli/AudioFile.h"
#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/ModelChoice.h"
#include "cli/Output.h"
#include "cli/RunToCompletion.h"
#include "cli/TranscriptFormat.h"
#include "core/Error.h"
#include "core/Text.h"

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
    Request request { .files = line.positional(), .model = ModelChoice::from(line) };
    if (request.files.empty())
        throw CommandFailure(ExitCode::usage, "transcribe needs at least one audio file");
    const std::string format = line.value("format").value_or("text");
    const std::optional<TranscriptFormat> chosen = transcriptFormatNamed(format);
    if (!chosen)
        throw CommandFailure(ExitCode::usage, "unknown format '" + format + "' (text, json or srt)");
    request.format = *chosen;
    if (request.format == TranscriptFormat::srt && request.files.size() > 1)
        throw CommandFailure(ExitCode::usage, "--format srt takes one file at a time");
    audrel::DownloadUtils::setEnforceOffline(line.flag(ModelChoice::offlineFlag));
    return request;
}

} // namespace

int runTranscribe(const std::vector<std::string>& words, std::FILE* out, std::FILE* err)
{
    const Request request = parse(words);
    // Read everything before the model loads: a typo in the last name should not cost a download.
    std::vector<CapturedAudio> recordings;
    for (const std::string& file : request.files)
        recordings.push_back(readAudioFile(file));

    asio::thread_pool pool;
    const auto recognizer = request.model.prepare(pool, err);
    ExitCode status = ExitCode::success;
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        const std::string& file = request.files[i];
        audrel::ASRResult result;
        try {
            result = runToCompletion(pool, recognizer->recognize(std::move(recordings[i])));
        } catch (const std::exception& error) {
            throw CommandFailure(ExitCode::failure, "cannot transcribe " + file + ": " + describe(error));
        }
        if (text::trimmed(result.text).empty()) {
            std::fprintf(err, "lirra-cli: no speech found in %s\n", file.c_str());
            status = ExitCode::noSpeech;
            continue;
        }
        const std::string prefix = request.files.size() > 1 && request.format == TranscriptFormat::text ? file + ": " : "";
        std::fputs((prefix + formatTranscript(request.format, file, result)).c_str(), out);
        flushOutput(out);
    }
    return static_cast<int>(status);
}

} // namespace lirra::cli
