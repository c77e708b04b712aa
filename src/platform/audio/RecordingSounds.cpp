/*
 * Plays short cue clips over a sound-server connection of its own. play() loads a WAV file into a
 * Clip, stops the previous sound, then either starts a playback stream or parks the clip in
 * pending_ until the connection's state callback sees READY. The stream's state callback writes
 * the whole clip once the stream is ready and drains it; drained() or a failure tears the stream
 * down. active_, activeClip_ and pending_ are touched under the connection's lock or on the event
 * thread.
 */
#include "platform/audio/RecordingSounds.h"

#include <string>
#include <utility>

#include <sndfile.h>

#include "platform/ApplicationPaths.h"

namespace lirra::platform {

RecordingSounds::RecordingSounds(std::filesystem::path folder, std::shared_ptr<CueGuard> cueGuard)
    : folder_(std::move(folder))
    , cueGuard_(std::move(cueGuard))
    , logger_(std::string(applicationIdentifier) + ".dev", "RecordingSounds")
{
    // Connected ahead, so the first cue plays at once.
    liveConnection();
}

RecordingSounds::~RecordingSounds()
{
    // No connection means no stream and no pending clip to drop.
    if (!connection_)
        return;
    // Held so no stream callback runs on the event thread while the stream is torn down.
    PulseConnection::Lock pulse(*connection_);
    pending_.reset();
    stopActive();
}

std::chrono::milliseconds RecordingSounds::Clip::length() const
{
    // Example: 22050 interleaved samples in 2 channels at 44100 Hz are 11025 frames, so 250 ms;
    // integer division rounds down.
    const auto frames = samples.size() / format.channels;
    return std::chrono::milliseconds(frames * 1000 / format.rate);
}

std::chrono::milliseconds RecordingSounds::play(RecordingSound sound)
{
    // Loaded before the lock is taken, so reading the file never holds up the event thread.
    const std::shared_ptr<const Clip> clip = sound == RecordingSound::none ? nullptr : load(sound);
    PulseConnection& connection = liveConnection();
    PulseConnection::Lock pulse(connection);
    // Ends the previous cue first, which tells the cue guard it ended, before cueStarted below.
    stopActive();
    pending_.reset();
    if (!clip)
        return std::chrono::milliseconds(0);
    if (cueGuard_)
        cueGuard_->cueStarted();
    // Otherwise the clip waits for the state callback set in liveConnection; a later play()
    // replaces it.
    if (connection.state() == PA_CONTEXT_READY)
        startStream(clip);
    else
        pending_ = clip;
    return clip->length();
}

// The file's samples, scaled to the playing volume; nothing when it is missing or unreadable.
std::shared_ptr<const RecordingSounds::Clip> RecordingSounds::load(RecordingSound sound) const
{
    const std::filesystem::path file = folder_ / (std::string(rawValue(sound)) + ".wav");
    SF_INFO info {};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (!handle) {
        logger_.warning("Recording sound not found: " + file.string());
        return nullptr;
    }
    auto clip = std::make_shared<Clip>();
    clip->format = { .format = PA_SAMPLE_FLOAT32LE, .rate = static_cast<std::uint32_t>(info.samplerate),
        .channels = static_cast<std::uint8_t>(info.channels) };
    // Sized from the header's frame count, then shrunk to the frames actually read.
    clip->samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    clip->samples.resize(static_cast<std::size_t>(sf_readf_float(handle, clip->samples.data(), info.frames) * info.channels));
    sf_close(handle);
    // Rejects rates or channel counts libpulse does not accept, and files with no samples.
    if (!pa_sample_spec_valid(&clip->format) || clip->samples.empty())
        return nullptr;
    for (float& sample : clip->samples)
        sample *= volume;
    return clip;
}

// A connection that is ready or on its way; a lost one (the server restarted) is replaced.
PulseConnection& RecordingSounds::liveConnection()
{
    if (connection_) {
        PulseConnection::Lock pulse(*connection_);
        if (PA_CONTEXT_IS_GOOD(connection_->state()))
            return *connection_;
        pending_.reset();
        stopActive();
    }
    // Runs on the event thread with the lock held; exchange clears pending_, so the clip starts
    // only once.
    const auto playPending = [this](pa_context_state_t state) {
        if (state == PA_CONTEXT_READY && pending_)
            startStream(std::exchange(pending_, nullptr));
    };
    // Assigning destroys any lost connection, after the new one has been made.
    connection_ = std::make_unique<PulseConnection>("Lirra sounds", playPending);
    return *connection_;
}

// With the connection's lock held.
void RecordingSounds::stopActive()
{
    // Called even when nothing plays, so cueEnded can arrive with no stream active.
    if (cueGuard_)
        cueGuard_->cueEnded();
    if (!active_)
        return;
    // The callback is cleared first, so the disconnect's state change does not call back into
    // stopActive.
    pa_stream_set_state_callback(active_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(active_)))
        pa_stream_disconnect(active_);
    pa_stream_unref(active_);
    active_ = nullptr;
    activeClip_.reset();
}

// With the connection's lock held; the samples are written once the stream is ready.
void RecordingSounds::startStream(std::shared_ptr<const Clip> clip)
{
    active_ = pa_stream_new(connection_->context(), "Recording sound", &clip->format, nullptr);
    if (!active_)
        return;
    activeClip_ = std::move(clip);
    pa_stream_set_state_callback(active_, &RecordingSounds::streamStateChanged, this);
    // A short buffer, so the cue is heard now and not after the output's usual latency.
    const std::uint32_t bytesPerSecond = static_cast<std::uint32_t>(pa_bytes_per_second(&activeClip_->format));
    // Target length is 50 ms of audio: 44100 Hz stereo float gives 352800 bytes per second, so
    // 17640 bytes; the -1 fields leave the choice to the server.
    const pa_buffer_attr buffering { .maxlength = std::uint32_t(-1), .tlength = bytesPerSecond / 20, .prebuf = std::uint32_t(-1),
        .minreq = std::uint32_t(-1), .fragsize = std::uint32_t(-1) };
    // A stream that fails to connect is dropped at once, and the cue counts as ended.
    if (pa_stream_connect_playback(active_, nullptr, &buffering, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
        stopActive();
}

void RecordingSounds::streamStateChanged(pa_stream* stream, void* self)
{
    auto* sounds = static_cast<RecordingSounds*>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: {
        // The whole clip goes in one write; activeClip_ keeps the samples alive as long as the
        // stream.
        const auto& samples = sounds->activeClip_->samples;
        pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        // Completion arrives in drained(), so the operation handle itself is released at once.
        if (pa_operation* drain = pa_stream_drain(stream, &RecordingSounds::drained, self))
            pa_operation_unref(drain);
        break;
    }
    case PA_STREAM_FAILED: sounds->stopActive(); break;
    default: break;
    }
}

// The sound has played to its end: its stream goes, unless another sound has taken its place.
void RecordingSounds::drained(pa_stream* stream, int, void* self)
{
    auto* sounds = static_cast<RecordingSounds*>(self);
    // Compared with active_ because play() may have replaced this stream before its drain
    // completed.
    if (sounds->active_ == stream)
        sounds->stopActive();
}

} // namespace lirra::platform
