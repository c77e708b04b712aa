#pragma once

#include <cstdint>
#include <span>

namespace audrel {

// Where chunk samples are read from.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual std::int64_t sampleCount() const = 0;
    // Writes up to `count` samples starting at `offset` into `into` (pre-filled with zeros by
    // the caller, so a short read leaves zeros). May fail.
    virtual void copySamples(float* into, std::int64_t offset, std::int64_t count) const = 0;
};

// Over samples in memory, which the caller keeps alive while the source is used.
class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::span<const float> samples) : samples_(samples) {}

    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    // A negative offset is treated as 0; an offset at or past the end copies nothing.
    void copySamples(float* into, std::int64_t offset, std::int64_t count) const override;

private:
    std::span<const float> samples_;
};

} // namespace audrel
