/*
 * Turns an audio file path into CapturedAudio through the library's converter. Every problem
 * becomes an unreadableAudio CommandFailure that names the path.
 */
#include "cli/AudioFile.h"

#include <filesystem>

#include "audrel/asr/ASRError.h"
#include "audrel/shared/AudioConverter.h"
#include "cli/ExitCode.h"

namespace lirra::cli {

CapturedAudio readAudioFile(const std::string& path)
{
    // A missing path is refused before any converter is built, so its message says "no such file"
    // rather than whatever the converter would report.
    if (!std::filesystem::exists(path))
        throw CommandFailure(ExitCode::unreadableAudio, "cannot read " + path + ": no such file");
    try {
        const audrel::AudioConverter converter;
        // The sample rate comes from the same converter that produced the samples, so the rate
        // reported is the one the converter targets.
        return CapturedAudio { .samples = converter.convertFile(path),
            .sampleRate = static_cast<double>(converter.targetSampleRate()) };
    } catch (const audrel::ASRError& error) {
        // The file's name is already in our message; the library's reason is what is new.
        const std::string reason = error.payload().empty() ? error.what() : error.payload();
        throw CommandFailure(ExitCode::unreadableAudio, "cannot read " + path + ": " + reason);
    } catch (const std::exception& error) {
        // Any other exception gets the same exit code, with its what() text as the reason.
        throw CommandFailure(ExitCode::unreadableAudio, "cannot read " + path + ": " + error.what());
    }
}

} // namespace lirra::cli
