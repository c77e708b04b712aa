#pragma once

#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/CapturedAudio.h"
#include "core/ModelPreparationProgress.h"
#include "core/TextInsertionResult.h"

// The five services the dictation session needs from the outside world. Implementations are
// safe to call from any thread; failures are exceptions derived from lirra::Error whose
// description the user sees.
namespace lirra {

class AudioRecording {
public:
    virtual ~AudioRecording() = default;
    // Returns once audio is being captured; on failure nothing is captured.
    virtual asio::awaitable<void> start() = 0;
    // Ends the capture and returns all of it; a new start() may follow.
    virtual asio::awaitable<CapturedAudio> stop() = 0;
};

// Offered by recorders that can show the audio of a recording in progress; the session
// discovers it on its recorder at run time.
class AudioPreviewProviding {
public:
    virtual ~AudioPreviewProviding() = default;
    // A copy of the recent audio, without disturbing the recording; answers even while stop() runs.
    virtual asio::awaitable<CapturedAudio> previewAudio() = 0;
};

class SpeechRecognizing {
public:
    using ProgressCallback = std::function<void(ModelPreparationProgress)>;

    virtual ~SpeechRecognizing() = default;
    // Shortest recording worth recognizing, in seconds.
    virtual double minimumAudioDuration() const { return 0; }
    // Fetches, checks and loads the model; `progress` may be called from any thread.
    virtual asio::awaitable<void> prepare(ProgressCallback progress) = 0;
    // Empty text means nothing was recognized. The audio outlives the wait.
    virtual asio::awaitable<std::string> transcribe(const CapturedAudio& audio) = 0;
};

class TextInserting {
public:
    virtual ~TextInserting() = default;
    // Answers inserted or copiedToClipboard, never previewed.
    virtual asio::awaitable<TextInsertionResult> insert(std::string text) = 0;
};

class TextCleaning {
public:
    virtual ~TextCleaning() = default;
    // A cleaned version of the text, or the text unchanged; the answer is validated by the caller.
    virtual asio::awaitable<std::string> clean(std::string text) = 0;
};

} // namespace lirra
