/*
 * Records from the preferred input into memory. start and stop run open and close on sessionQueue_
 * and resume the awaiting coroutine with the result or the exception. The sound server's callbacks
 * append samples, report levels and record errors, and lock_ guards the samples, error and times
 * they share with preview and hand-over. An error recorded during a capture is thrown by stop in
 * place of its audio.
 */
#include "platform/audio/MicrophoneRecorder.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <pulse/error.h>

#include "platform/ApplicationPaths.h"
#include "platform/audio/MicrophoneInput.h"
#include "platform/audio/MicrophonePCM.h"

namespace lirra::platform {

namespace {

using Reason = MicrophoneRecorderError::Reason;

// Limits for reaching the server and for a new stream to leave its creating state; fragments are
// 16000 / 20 = 800 samples of 4 bytes, 3200 bytes.
constexpr std::chrono::seconds connectLimit { 5 };
constexpr std::chrono::seconds streamLimit { 5 };
// How long stop() waits for the server to answer before it closes the capture regardless.
constexpr std::chrono::seconds answerLimit { 1 };
// Buffers of 50 ms: two per level report.
constexpr std::uint32_t fragmentBytes = 16000 / 20 * sizeof(float);

// Wraps a plain call as a coroutine so co_spawn can run it on another executor.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> call(Work work)
{
    co_return work();
}

// Runs `work` on `queue` and resumes the caller with its result or its exception.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> runOn(asio::thread_pool& queue, Work work)
{
    // use_awaitable rethrows an exception from work in the awaiting coroutine.
    co_return co_await asio::co_spawn(queue, call(std::move(work)), asio::use_awaitable);
}

} // namespace

MicrophoneRecorder::MicrophoneRecorder(LevelCallback onLevel, std::shared_ptr<const CueGuard> cueGuard)
    : onLevel_(std::move(onLevel))
    , cueGuard_(std::move(cueGuard))
    , logger_(std::string(applicationIdentifier), "MicrophoneRecorder")
{
}

MicrophoneRecorder::~MicrophoneRecorder()
{
    // Waits for any open or close still running on the queue before the stream they use is torn
    // down.
    sessionQueue_.join();
    if (connection_) {
        PulseConnection::Lock lock(*connection_);
        tearDown();
    }
}

asio::awaitable<void> MicrophoneRecorder::start()
{
    const auto work = [this] { open(); };
    co_await runOn(sessionQueue_, work);
}

asio::awaitable<CapturedAudio> MicrophoneRecorder::stop()
{
    const auto work = [this] { return close(); };
    co_return co_await runOn(sessionQueue_, work);
}

asio::awaitable<CapturedAudio> MicrophoneRecorder::previewAudio()
{
    // Copies at most previewSampleLimit of the newest samples and leaves the capture as it is.
    CapturedAudio audio { .samples = {}, .sampleRate = transcriptionSampleRate };
    {
        std::lock_guard lock(lock_);
        const std::size_t count = std::min(capturedSamples_.size(), previewSampleLimit);
        // Example: were the limit 4 with 10 samples captured, samples 6 to 9 are copied.
        audio.samples.assign(capturedSamples_.end() - static_cast<std::ptrdiff_t>(count), capturedSamples_.end());
    }
    co_return audio;
}

void MicrophoneRecorder::open()
{
    // Any failure while opening releases the stream under the connection lock before the exception
    // goes on to start's caller.
    try {
        openStream();
    } catch (const std::exception& error) {
        logger_.error("Device capture startup failed: " + describe(error));
        if (connection_) {
            PulseConnection::Lock lock(*connection_);
            tearDown();
        }
        throw;
    }
}

void MicrophoneRecorder::openStream()
{
    if (stream_)
        throw MicrophoneRecorderError(Reason::inputSelectionFailed);
    PulseConnection& connection = readyConnection();
    PulseConnection::Lock pulse(connection);
    const MicrophoneInput::Device device = MicrophoneInput::preferredDevice(connection);
    {
        std::lock_guard lock(lock_);
        capturedSamples_.clear();
        captureError_.reset();
        lastLevelUpdate_.reset();
        // Starting the delivery clock here lets close fail a stream that never delivered once
        // deliveryLimit has passed since opening.
        lastDelivery_ = Clock::now();
    }

    const pa_sample_spec format = MicrophonePCM::settings();
    pa_channel_map mono;
    // A mono map to match the single-channel format, which the server mixes down to.
    pa_channel_map_init_mono(&mono);
    stream_ = pa_stream_new(connection.context(), "Dictation", &format, &mono);
    if (!stream_)
        throw MicrophoneRecorderError(Reason::inputSelectionFailed);
    pa_stream_set_state_callback(stream_, &MicrophoneRecorder::streamStateChanged, this);
    pa_stream_set_read_callback(stream_, &MicrophoneRecorder::streamReadable, this);
    // All fields but fragsize are left to the server with -1; fragsize asks for 50 ms buffers, and
    // ADJUST_LATENCY has the server treat it as the latency to aim for.
    const pa_buffer_attr buffering { .maxlength = std::uint32_t(-1), .tlength = std::uint32_t(-1), .prebuf = std::uint32_t(-1),
        .minreq = std::uint32_t(-1), .fragsize = fragmentBytes };
    // Pinned to the chosen source: when it goes away the capture fails instead of silently
    // moving to another input.
    if (pa_stream_connect_record(stream_, device.id.c_str(), &buffering,
            static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) < 0)
        throw MicrophoneRecorderError(Reason::inputSelectionFailed);
    // Only ready counts; a stream that failed or terminated meanwhile has already recorded its
    // error through the state callback.
    const auto settled = [this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; };
    const bool running = connection.waitFor(settled, streamLimit) && pa_stream_get_state(stream_) == PA_STREAM_READY;
    {
        std::lock_guard lock(lock_);
        // An error recorded by a callback during startup is thrown in place of the generic
        // inputSelectionFailed.
        if (captureError_)
            throw *captureError_;
    }
    if (!running)
        throw MicrophoneRecorderError(Reason::inputSelectionFailed);
    logger_.notice("Device capture started: " + device.name + ", uid: " + device.id + "; output 16000 Hz mono");
}

// A connection that failed (the server died or restarted) is replaced by a new one.
PulseConnection& MicrophoneRecorder::readyConnection()
{
    if (connection_) {
        PulseConnection::Lock pulse(*connection_);
        // An existing connection is reused only while its context is ready.
        if (connection_->state() == PA_CONTEXT_READY)
            return *connection_;
    }
    connection_ = std::make_unique<PulseConnection>("Lirra");
    int failure = 0;
    {
        PulseConnection::Lock pulse(*connection_);
        if (connection_->waitUntilReady(connectLimit))
            return *connection_;
        // The error code is read while the new connection still exists and its lock is held.
        failure = connection_->errorCode();
    }
    connection_.reset();
    // A refused connection becomes permissionDenied, any other failure inputUnavailable, and no
    // connection is kept.
    throw MicrophoneRecorderError(isAccessRefusal(failure) ? Reason::permissionDenied : Reason::inputUnavailable);
}

// With the connection's lock held.
void MicrophoneRecorder::tearDown()
{
    if (!stream_)
        return;
    // Callbacks are cleared first so nothing reaches this recorder once the stream goes.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    // Only a stream still creating or ready is disconnected; one that failed or ended is just
    // unreferenced.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

CapturedAudio MicrophoneRecorder::close()
{
    bool wasCapturing = false;
    if (connection_) {
        PulseConnection::Lock pulse(*connection_);
        wasCapturing = stream_ != nullptr;
        // Only a ready stream gets the final round trip, after which its last buffers are taken
        // here directly.
        if (wasCapturing && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            // One round trip: everything the server sent before it (buffers, the news that the
            // input went away) has then been handled.
            connection_->finish(pa_stream_update_timing_info(stream_, nullptr, nullptr), answerLimit);
            // The round trip may itself have brought the news that the stream failed.
            if (pa_stream_get_state(stream_) == PA_STREAM_READY)
                receive(stream_);
        }
        tearDown();
    }
    if (wasCapturing) {
        std::unique_lock lock(lock_);
        // A capture whose last buffer, or opening when none came, is older than deliveryLimit
        // fails as inputUnavailable unless another error is already known.
        if (!captureError_ && lastDelivery_ && Clock::now() - *lastDelivery_ >= deliveryLimit) {
            // Unlocked first because recordRuntimeError takes lock_ itself and std::mutex is not
            // recursive.
            lock.unlock();
            recordRuntimeError(MicrophoneRecorderError(Reason::inputUnavailable), "the input delivered no audio");
        }
    }
    return handOver();
}

// Either throws the recorded error, discarding the samples, or moves the samples out; both leave
// the recorder empty for the next session.
CapturedAudio MicrophoneRecorder::handOver()
{
    CapturedAudio audio { .samples = {}, .sampleRate = transcriptionSampleRate };
    {
        std::lock_guard lock(lock_);
        lastDelivery_.reset();
        if (captureError_) {
            // Copied out before the member is reset so the throw still carries it.
            const MicrophoneRecorderError error = *captureError_;
            capturedSamples_.clear();
            captureError_.reset();
            throw error;
        }
        // The swap leaves capturedSamples_ empty without copying the samples.
        audio.samples.swap(capturedSamples_);
    }
    logger_.notice("Device capture stopped with " + std::to_string(audio.samples.size()) + " samples at 16000 Hz");
    return audio;
}

void MicrophoneRecorder::recordRuntimeError(MicrophoneRecorderError error, const std::string& cause)
{
    {
        std::lock_guard lock(lock_);
        captureError_ = error;
    }
    logger_.error("Device capture runtime error: " + error.description() + " (" + cause + ")");
}

void MicrophoneRecorder::streamStateChanged(pa_stream* stream, void* self)
{
    auto* recorder = static_cast<MicrophoneRecorder*>(self);
    // Signalled on every state change so a thread waiting on the stream state re-checks it.
    recorder->connection_->signal();
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // Failure or termination, during startup or capture, records inputUnavailable with the
    // server's message.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        recorder->recordRuntimeError(MicrophoneRecorderError(Reason::inputUnavailable),
            pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
}

void MicrophoneRecorder::streamReadable(pa_stream* stream, std::size_t, void* self)
{
    static_cast<MicrophoneRecorder*>(self)->receive(stream);
}

// With the connection's lock held: takes every buffer the stream holds.
void MicrophoneRecorder::receive(pa_stream* stream)
{
    const void* data = nullptr;
    std::size_t bytes = 0;
    // A peek of zero bytes means nothing is buffered and ends the loop; a hole has bytes but no
    // data and is still dropped.
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        // A hole (data lost by the server) carries no samples.
        if (data)
            deliver(data, bytes, *pa_stream_get_sample_spec(stream));
        pa_stream_drop(stream);
    }
}

void MicrophoneRecorder::deliver(const void* data, std::size_t bytes, const pa_sample_spec& format)
{
    std::vector<float> samples;
    try {
        // A malformed buffer records its error and is skipped while the stream keeps running; stop
        // then throws that error.
        samples = MicrophonePCM::samples(data, bytes, format);
    } catch (const MicrophoneRecorderError& error) {
        std::lock_guard lock(lock_);
        captureError_ = error;
        return;
    }
    const Clock::time_point now = Clock::now();
    // While a cue may be echoing, the buffer is zeroed rather than dropped, so the recording keeps
    // its length and timing.
    if (cueGuard_ && cueGuard_->holdsOut(now))
        std::fill(samples.begin(), samples.end(), 0.0f);
    float peak = 0;
    // The level is the absolute peak of this buffer alone.
    for (const float sample : samples)
        peak = std::max(peak, std::abs(sample));
    bool reportLevel = false;
    {
        std::lock_guard lock(lock_);
        capturedSamples_.insert(capturedSamples_.end(), samples.begin(), samples.end());
        lastDelivery_ = now;
        // The first buffer of a capture always reports; later ones only once levelInterval has
        // passed since the last report.
        if (!lastLevelUpdate_ || now - *lastLevelUpdate_ >= levelInterval) {
            lastLevelUpdate_ = now;
            reportLevel = true;
        }
    }
    // Called outside lock_, with the peak capped at 1.
    if (reportLevel && onLevel_)
        onLevel_(std::min(peak, 1.0f));
}

} // namespace lirra::platform
