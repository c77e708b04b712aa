#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <pulse/sample.h>
#include <pulse/stream.h>

#include "core/RecordingSound.h"
#include "log/Logger.h"
#include "platform/audio/CueGuard.h"
#include "platform/audio/PulseConnection.h"

namespace lirra::platform {

// Plays the recording cues: one sound file per RecordingSound name ("Glass.wav"), at 45 % of
// full scale, one sound at a time. Playing never waits for the sound server: a sound asked for
// while the connection is still being made starts once it is.
class RecordingSounds {
public:
    static constexpr float volume = 0.45f;

    // A cue guard shared with the recorder learns when each sound starts and has played out.
    explicit RecordingSounds(std::filesystem::path folder, std::shared_ptr<CueGuard> cueGuard = nullptr);
    ~RecordingSounds();
    RecordingSounds(const RecordingSounds&) = delete;
    RecordingSounds& operator=(const RecordingSounds&) = delete;

    // Stops whatever is playing, then plays `sound` (nothing for none or a missing file).
    // Answers how long the sound lasts (zero when nothing plays).
    std::chrono::milliseconds play(RecordingSound sound);

private:
    struct Clip {
        pa_sample_spec format;
        std::vector<float> samples;
        std::chrono::milliseconds length() const;
    };

    std::shared_ptr<const Clip> load(RecordingSound sound) const;
    PulseConnection& liveConnection();
    void stopActive();
    void startStream(std::shared_ptr<const Clip> clip);

    static void streamStateChanged(pa_stream* stream, void* self);
    static void drained(pa_stream* stream, int success, void* self);

    std::filesystem::path folder_;
    std::shared_ptr<CueGuard> cueGuard_;
    log::Logger logger_;
    // Under the connection's lock: the sound playing, its samples, and one waiting for the connection.
    pa_stream* active_ = nullptr;
    std::shared_ptr<const Clip> activeClip_;
    std::shared_ptr<const Clip> pending_;
    // Declared last: its event thread stops before the members its callbacks use go away.
    std::unique_ptr<PulseConnection> connection_;
};

} // namespace lirra::platform
