/*
 * Builds the recorder and its matching hold function for a command-line dictation, from --audio or
 * from --seconds.
 */
#include "cli/DictationInput.h"

#include <chrono>
#include <thread>

#include "cli/AudioFile.h"
#include "cli/ExitCode.h"
#include "cli/FilePlaybackRecorder.h"
#include "cli/HoldDuration.h"
#include "platform/audio/MicrophoneRecorder.h"

namespace lirra::cli {

DictationInput DictationInput::from(const CommandLine& line, std::FILE* err)
{
    const HoldDuration duration = HoldDuration::from(line);
    if (const std::optional<std::string> file = line.value(audioOption)) {
        // --seconds applies only to the microphone, so combining it with --audio is a usage error.
        if (duration.seconds)
            throw CommandFailure(ExitCode::usage, "--seconds is for the microphone, not --audio");
        const CapturedAudio audio = readAudioFile(*file);
        // Hold the shortcut while the "speaker" talks.
        return { std::make_shared<FilePlaybackRecorder>(audio),
            [length = audio.duration()] { std::this_thread::sleep_for(std::chrono::duration<double>(length)); } };
    }
    // Otherwise the microphone records, and the hold sleeps --seconds or reads standard input
    // until Enter.
    return { std::make_shared<platform::MicrophoneRecorder>(), [duration, err] { duration.wait(stdin, err); } };
}

} // namespace lirra::cli
