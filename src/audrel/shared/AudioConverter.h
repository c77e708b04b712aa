#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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
// averaged; the rate is changed with libsamplerate. Audio longer than the limit is refused: a
// few kilobytes of file declared at a very low rate would otherwise grow to gigabytes here.
class AudioConverter {
public:
    // Four hours at 16 kHz: 230 million samples, under a gigabyte.
    static constexpr double defaultMaximumSeconds = 4 * 3600;

    struct FileFormat {
        std::int64_t frames = 0;
        int sampleRate = 0;
        int channels = 0;
    };

    explicit AudioConverter(int targetSampleRate = ASRConstants::sampleRate,
        double maximumSeconds = defaultMaximumSeconds);

    int targetSampleRate() const { return targetSampleRate_; }

    // Fails with std::invalid_argument when the buffer has no channels, no rate, or a partial
    // frame, or lasts longer than the limit.
    std::vector<float> convert(const AudioBuffer& buffer) const;

    // Reads a WAV, FLAC, Ogg (or any other libsndfile format) file block by block. A missing,
    // unreadable or non-audio file, or one longer than the limit, fails with
    // ASRError::fileAccessFailed.
    std::vector<float> convertFile(const std::filesystem::path& path) const;
    static FileFormat fileFormat(const std::filesystem::path& path);

private:
    // The refusal of audio lasting `seconds` (at least), or nothing when it is within the limit.
    std::optional<std::string> tooLong(double seconds) const;

    int targetSampleRate_;
    double maximumSeconds_;
};

} // namespace audrel
