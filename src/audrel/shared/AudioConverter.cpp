/*
 * Turns in-memory buffers and sound files into mono float samples at the target rate. Both paths
 * average the channels with mixToMono, then feed the result through Resampler, which wraps one
 * libsamplerate state. convertFile works in blocks of 16384 frames, so a file is never held whole.
 * tooLong is consulted before any work, using the declared length. For files it is consulted again
 * after each block, using what has actually been produced, which bounds memory even when the
 * header lies or gives no length.
 */
#include "audrel/shared/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include <samplerate.h>
#include <sndfile.h>

#include "audrel/asr/ASRError.h"

namespace audrel {

namespace {

// SRC_SINC_MEDIUM_QUALITY: the same 97 dB signal-to-noise ratio as SRC_SINC_BEST_QUALITY at
// a quarter of its time (0.41 s against 1.8 s for a minute of 44.1 kHz audio, bench/README.md).
// Its pass band ends at 7.2 kHz instead of 7.8 kHz, which reaches only the top four or five of
// the networks' 128 mel bands, where speech carries little energy.
constexpr int converterType = SRC_SINC_MEDIUM_QUALITY;
// Frames per read; the interleaved buffer holds this many frames of every channel.
constexpr std::int64_t blockFrames = 16384;

// libsamplerate fed block by block.
class Resampler {
public:
    // An exact ratio of 1 creates no converter state, and process then copies input through
    // unchanged.
    Resampler(double inputRate, int outputRate) : ratio_(outputRate / inputRate)
    {
        if (ratio_ == 1.0)
            return;
        int error = 0;
        state_.reset(src_new(converterType, 1, &error));
        if (!state_)
            throw std::runtime_error(std::string("Could not set up the sample rate converter: ") + src_strerror(error));
    }

    void process(std::span<const float> input, bool last, std::vector<float>& output)
    {
        if (!state_) {
            output.insert(output.end(), input.begin(), input.end());
            return;
        }
        // Output space per call is the expected frame count plus slack. For 16384 frames going
        // from 44.1 kHz to 16 kHz: ceil(5944.3) + 64 = 6009.
        const long room = static_cast<long>(std::ceil(static_cast<double>(input.size()) * ratio_)) + 64;
        SRC_DATA data {};
        data.src_ratio = ratio_;
        data.end_of_input = last ? 1 : 0;
        std::size_t offset = 0;
        // One call may not consume all the input, so the loop repeats on the remaining slice.
        do {
            const std::size_t start = output.size();
            // Grows the output to the worst case, then shrinks it to the frames actually
            // generated, so no unwritten frames stay behind.
            output.resize(start + static_cast<std::size_t>(room));
            data.data_in = input.data() + offset;
            data.input_frames = static_cast<long>(input.size() - offset);
            data.data_out = output.data() + start;
            data.output_frames = room;
            if (const int error = src_process(state_.get(), &data); error != 0)
                throw std::runtime_error(std::string("Sample rate conversion failed: ") + src_strerror(error));
            output.resize(start + static_cast<std::size_t>(data.output_frames_gen));
            offset += static_cast<std::size_t>(data.input_frames_used);
            // At the end the converter drains its filter even after all input is used.
        } while (offset < input.size() || (last && data.output_frames_gen > 0));
    }

private:
    struct Release {
        void operator()(SRC_STATE* state) const { src_delete(state); }
    };
    double ratio_;
    std::unique_ptr<SRC_STATE, Release> state_;
};

// Averages the channels of interleaved frames.
void mixToMono(std::span<const float> interleaved, int channels, std::vector<float>& mono)
{
    // A trailing partial frame is ignored. convert checks for whole frames first, and convertFile
    // passes only whole frames. Stereo (0.5, -0.1) becomes 0.2.
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    mono.resize(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel)
            sum += interleaved[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
        mono[frame] = sum / static_cast<float>(channels);
    }
}

struct CloseFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, CloseFile>;

SoundFile openForReading(const std::filesystem::path& path, SF_INFO& info)
{
    std::error_code ignored;
    // The error_code overload keeps this check from throwing. A directory gets its own message
    // instead of libsndfile's.
    if (std::filesystem::is_directory(path, ignored))
        throw ASRError::fileAccessFailed(path, "Is a directory");
    info = SF_INFO {};
    SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    // With a null handle, sf_strerror reports why the last open failed.
    if (!file)
        throw ASRError::fileAccessFailed(path, sf_strerror(nullptr));
    // Refusing zero channels or a zero rate keeps the later divisions by the rate and by the
    // channel count well defined.
    if (info.channels < 1 || info.samplerate < 1)
        throw ASRError::fileAccessFailed(path, "The file holds no audio channels");
    return file;
}

// "17 h 36 min", "4 min 05 s", "9 s".
std::string describeDuration(double seconds)
{
    // Clamped before the cast so very large durations stay in range; fractions are dropped. 63365
    // s gives 17 h with 2165 s left over, which is 36 min.
    const auto whole = static_cast<long long>(std::min(seconds, 1e15));
    char text[64];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole % 3600 / 60);
    else if (whole >= 60)
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld s", whole);
    return text;
}

} // namespace

AudioConverter::AudioConverter(int targetSampleRate, double maximumSeconds)
    : targetSampleRate_(targetSampleRate), maximumSeconds_(maximumSeconds)
{
}

std::optional<std::string> AudioConverter::tooLong(double seconds) const
{
    // A duration exactly at the limit is accepted.
    if (seconds <= maximumSeconds_)
        return std::nullopt;
    return "The recording lasts " + describeDuration(seconds) + ", longer than the " + describeDuration(maximumSeconds_)
        + " that can be transcribed at once";
}

std::vector<float> AudioConverter::convert(const AudioBuffer& buffer) const
{
    // The negated comparison also rejects a NaN rate.
    if (buffer.channels < 1 || !(buffer.sampleRate > 0)
        || buffer.samples.size() % static_cast<std::size_t>(buffer.channels) != 0)
        throw std::invalid_argument("An audio buffer needs channels, a sample rate and whole frames");
    const double frames = static_cast<double>(buffer.samples.size() / static_cast<std::size_t>(buffer.channels));
    // Checked from the buffer's frame count before mixing, so an oversized request allocates
    // nothing more.
    if (const auto refusal = tooLong(frames / buffer.sampleRate))
        throw std::invalid_argument(*refusal);
    std::vector<float> mono;
    mixToMono(buffer.samples, buffer.channels, mono);
    std::vector<float> converted;
    // A single call with last set converts the whole signal and drains the filter.
    Resampler(buffer.sampleRate, targetSampleRate_).process(mono, true, converted);
    return converted;
}

std::vector<float> AudioConverter::convertFile(const std::filesystem::path& path) const
{
    SF_INFO info;
    const SoundFile file = openForReading(path, info);
    // A stream of unknown length says SF_COUNT_MAX: only what is converted can tell then.
    const bool lengthKnown = info.frames != SF_COUNT_MAX;
    // With an unknown length, 0 s passes here and the per-block check below does the work.
    if (const auto refusal = tooLong(lengthKnown ? static_cast<double>(info.frames) / info.samplerate : 0))
        throw ASRError::fileAccessFailed(path, *refusal);
    Resampler resampler(info.samplerate, targetSampleRate_);
    // Allocated only after openForReading has ensured a positive channel count.
    std::vector<float> interleaved(static_cast<std::size_t>(blockFrames * info.channels));
    std::vector<float> mono;
    std::vector<float> converted;
    for (;;) {
        const sf_count_t read = sf_readf_float(file.get(), interleaved.data(), blockFrames);
        if (sf_error(file.get()) != SF_ERR_NO_ERROR)
            throw ASRError::fileAccessFailed(path, sf_strerror(file.get()));
        // A short read marks the end. A file whose length is an exact multiple of the block gets
        // one more read of 0 frames, which still drains the converter.
        const bool last = read < blockFrames;
        // Only the frames just read are mixed, so samples left over from the previous block are
        // not reused.
        mixToMono(std::span<const float>(interleaved).first(static_cast<std::size_t>(read * info.channels)),
            info.channels, mono);
        resampler.process(mono, last, converted);
        // The header's length may be wrong: what has been converted counts.
        if (const auto refusal = tooLong(static_cast<double>(converted.size()) / targetSampleRate_))
            throw ASRError::fileAccessFailed(path, *refusal);
        if (last)
            return converted;
    }
}

AudioConverter::FileFormat AudioConverter::fileFormat(const std::filesystem::path& path)
{
    SF_INFO info;
    (void)openForReading(path, info);
    // The SoundFile is dropped at once, which closes the file. frames may be SF_COUNT_MAX when the
    // length is unknown.
    return FileFormat {static_cast<std::int64_t>(info.frames), info.samplerate, info.channels};
}

} // namespace audrel
