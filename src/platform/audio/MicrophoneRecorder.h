#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/thread_pool.hpp>
#include <pulse/stream.h>

#include "core/DictationDependencies.h"
#include "log/Logger.h"
#include "platform/audio/CueGuard.h"
#include "platform/audio/MicrophoneRecorderError.h"
#include "platform/audio/PulseConnection.h"

namespace lirra::platform {

// Records one dictation at a time from the chosen input as 16 kHz mono float samples, and
// reports the input level ten times a second. Opening and closing run one at a time on the
// recorder's own thread; buffers arrive on the sound server connection's event thread.
// Failures while recording are kept and reported by the next stop(), which then discards the
// audio.
class MicrophoneRecorder final : public AudioRecording, public AudioPreviewProviding {
public:
    // Receives the peak of a buffer in [0, 1], on the event thread; it must not block.
    using LevelCallback = std::function<void(float)>;

    static constexpr double transcriptionSampleRate = 16000;
    static constexpr std::size_t previewSampleLimit = 240000;
    static constexpr std::chrono::milliseconds levelInterval { 100 };
    // A capture that has delivered nothing for this long has lost its input.
    static constexpr std::chrono::seconds deliveryLimit { 2 };

    // With a cue guard shared with the recording sounds, audio that arrives while a cue plays
    // is recorded as silence.
    explicit MicrophoneRecorder(LevelCallback onLevel = nullptr, std::shared_ptr<const CueGuard> cueGuard = nullptr);
    ~MicrophoneRecorder() override;
    MicrophoneRecorder(const MicrophoneRecorder&) = delete;
    MicrophoneRecorder& operator=(const MicrophoneRecorder&) = delete;

    asio::awaitable<void> start() override;
    asio::awaitable<CapturedAudio> stop() override;
    asio::awaitable<CapturedAudio> previewAudio() override;

private:
    using Clock = std::chrono::steady_clock;

    void open();
    void openStream();
    CapturedAudio close();
    CapturedAudio handOver();
    PulseConnection& readyConnection();
    void tearDown();
    void receive(pa_stream* stream);
    void deliver(const void* data, std::size_t bytes, const pa_sample_spec& format);
    void recordRuntimeError(MicrophoneRecorderError error, const std::string& cause);

    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamReadable(pa_stream* stream, std::size_t bytes, void* self);

    // Guards the recording: samples, the first failure, the level clock, the last delivery.
    std::mutex lock_;
    std::vector<float> capturedSamples_;
    std::optional<MicrophoneRecorderError> captureError_;
    std::optional<Clock::time_point> lastLevelUpdate_;
    std::optional<Clock::time_point> lastDelivery_;

    LevelCallback onLevel_;
    std::shared_ptr<const CueGuard> cueGuard_;
    log::Logger logger_;
    // Touched on the session thread, and by callbacks under the connection's lock.
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    // Declared last: destroyed (joined) first, so no open or close outlives the members.
    asio::thread_pool sessionQueue_ { 1 };
};

} // namespace lirra::platform
