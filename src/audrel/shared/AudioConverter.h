#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "audrel/shared/ASRConstants.h"

namespace audrel {

// Audio in any layout the converter takes: interleaved float frames of `channels` samples.
struct AudioBuffer {
    std::vector<float> samples;
    int channels = 1;
    double sampleRate = ASRConstants::sampleRate;
};

// Converts audio to the models' input: mono float32 at the target rate (16 kHz). Channels are
// averaged; the rate is changed with libsamplerate.
class AudioConverter {
public:
    struct FileFormat {
        std::int64_t frames = 0;
        int sampleRate = 0;
        int channels = 0;
    };

    explicit AudioConverter(int targetSampleRate = ASRConstants::sampleRate);

    int targetSampleRate() const { return targetSampleRate_; }

    // Fails with std::invalid_argument when the buffer has no channels, no rate, or a partial frame.
    std::vector<float> convert(const AudioBuffer& buffer) const;

    // Reads a WAV, FLAC, Ogg (or any other libsndfile format) file block by block. A missing,
    // unreadable or non-audio file fails with ASRError::fileAccessFailed.
    std::vector<float> convertFile(const std::filesystem::path& path) const;
    static FileFormat fileFormat(const std::filesystem::path& path);

private:
    int targetSampleRate_;
};

} // namespace audrel
