#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "core/DictationDependencies.h"

namespace lirra::cli {

// A microphone that "hears" an audio file: from start() on, the file plays in real time, so
// the live preview sees as much of it as has played; stop() hands over the whole file, as if
// the speaker had finished the sentence.
class FilePlaybackRecorder final : public AudioRecording, public AudioPreviewProviding {
public:
    explicit FilePlaybackRecorder(CapturedAudio audio) : audio_(std::move(audio)) {}

    asio::awaitable<void> start() override;
    asio::awaitable<CapturedAudio> stop() override;
    asio::awaitable<CapturedAudio> previewAudio() override;

    // The audio played `elapsed` after the start.
    CapturedAudio playedAfter(std::chrono::duration<double> elapsed) const;

private:
    CapturedAudio audio_;
    mutable std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

// Delivers a dictation by printing it, one line to the given stream.
class PrintingInserter final : public TextInserting {
public:
    explicit PrintingInserter(std::FILE* out) : out_(out) {}
    asio::awaitable<TextInsertionResult> insert(std::string text) override;

private:
    std::FILE* out_;
};

} // namespace lirra::cli
