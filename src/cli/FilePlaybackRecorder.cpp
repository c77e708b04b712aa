/*
 * Imitates a microphone with an already loaded file. start stamps the time, previewAudio returns
 * the part played since that stamp, and stop clears the stamp and returns the whole file.
 * PrintingInserter delivers each text as a flushed line on a stream.
 */
#include "cli/FilePlaybackRecorder.h"

#include <algorithm>
#include <cstdio>

namespace lirra::cli {

asio::awaitable<void> FilePlaybackRecorder::start()
{
    std::lock_guard lock(mutex_);
    started_ = std::chrono::steady_clock::now();
    co_return;
}

asio::awaitable<CapturedAudio> FilePlaybackRecorder::stop()
{
    std::lock_guard lock(mutex_);
    // After stop, previews return no samples until the next start.
    started_.reset();
    co_return audio_;
}

asio::awaitable<CapturedAudio> FilePlaybackRecorder::previewAudio()
{
    std::chrono::duration<double> elapsed { 0 };
    {
        std::lock_guard lock(mutex_);
        if (started_)
            elapsed = std::chrono::steady_clock::now() - *started_;
    }
    co_return playedAfter(elapsed);
}

CapturedAudio FilePlaybackRecorder::playedAfter(std::chrono::duration<double> elapsed) const
{
    // The number played is elapsed time times rate, truncated, clamped at 0 and capped at the
    // file's length. For example, 1.5 s at 16000 Hz gives the first 24000 samples.
    const auto played = static_cast<std::size_t>(std::max(0.0, elapsed.count() * audio_.sampleRate));
    CapturedAudio audio { .samples = {}, .sampleRate = audio_.sampleRate };
    audio.samples.assign(audio_.samples.begin(),
        audio_.samples.begin() + static_cast<std::ptrdiff_t>(std::min(played, audio_.samples.size())));
    return audio;
}

asio::awaitable<TextInsertionResult> PrintingInserter::insert(std::string text)
{
    std::fprintf(out_, "%s\n", text.c_str());
    // Flushed, so each dictation appears at once even when out is a pipe.
    std::fflush(out_);
    co_return TextInsertionResult::inserted;
}

} // namespace lirra::cli
