/*
 * Derives the offline window geometry from the unified configuration. Window, overlap and stride
 * are whole encoder frames, while the model's fixed input keeps the full 15 s. chunkStarts spaces
 * windows by the stride over a recording. Every size throws std::logic_error instead of returning
 * a zero, negative or over-int value.
 */
#include "audrel/asr/unified/UnifiedBatchLayout.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace audrel {

namespace {

constexpr long long windowSeconds = 15;
constexpr long long overlapSeconds = 2;

// Rounds a sample count down to whole frames of frameSamples, the granularity the encoder works
// in.
int wholeFrames(long long samples, int frameSamples)
{
    if (frameSamples <= 0)
        throw std::logic_error("UnifiedBatchLayout: frameSamples must be positive");
    // With 240000 samples and frameSamples 1280 this gives 187 frames, so 239360 samples. Division
    // truncates toward zero, so a negative count stays negative and throws below.
    const long long rounded = samples / frameSamples * frameSamples;
    if (rounded < 0 || rounded > std::numeric_limits<int>::max())
        throw std::logic_error("UnifiedBatchLayout: window out of range");
    return static_cast<int>(rounded);
}

} // namespace

int UnifiedBatchLayout::windowSamples() const
{
    return wholeFrames(config.sampleRate * windowSeconds, config.frameSamples);
}

int UnifiedBatchLayout::overlapSamples() const
{
    // The overlap is capped at half a window, so the stride stays at least half a window. At 16
    // kHz, min(119680, 32000) = 32000, which is already 25 frames of 1280.
    return wholeFrames(std::min<long long>(windowSamples() / 2, overlapSeconds * config.sampleRate), config.frameSamples);
}

int UnifiedBatchLayout::strideSamples() const { return windowSamples() - overlapSamples(); }

int UnifiedBatchLayout::modelInputSamples() const
{
    // Not rounded to frames: the preprocessor always takes the full 15 s, and the window's samples
    // fill only its start.
    const long long samples = config.sampleRate * windowSeconds;
    if (samples <= 0 || samples > std::numeric_limits<int>::max())
        throw std::logic_error("UnifiedBatchLayout: model input out of range");
    return static_cast<int>(samples);
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const
{
    std::vector<std::int64_t> starts;
    if (totalSamples < 1)
        return starts;
    starts.push_back(0);
    const std::int64_t stride = strideSamples();
    const std::int64_t overlap = overlapSamples();
    // A zero stride would never advance.
    if (stride <= 0)
        throw std::logic_error("UnifiedBatchLayout: the stride must be positive");
    // Once a start fails the check, later ones fail too, since start only grows. With 500000
    // samples, 207360 (+32000 = 239360) and 414720 (446720) are kept and 622080 ends the loop.
    // With 230000 samples only 0 remains, because its window already reaches 239360.
    for (std::int64_t start = stride; start < totalSamples; start += stride) {
        if (start + overlap < totalSamples)
            starts.push_back(start);
    }
    return starts;
}

} // namespace audrel
