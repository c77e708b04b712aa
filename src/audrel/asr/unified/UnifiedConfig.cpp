/*
 * Computes the sample counts and the latency that follow from the frame geometry. Each goes
 * through one checked multiply that throws std::logic_error when the result leaves the int range.
 * It also builds the file-name suffix from the three context sizes.
 */
#include "audrel/asr/unified/UnifiedConfig.h"

#include <limits>
#include <stdexcept>

namespace audrel {

namespace {

int checkedProduct(long long a, long long b)
{
    // The sum of three ints times an int can pass the 64-bit range too: the product is checked.
    long long product = 0;
    // __builtin_mul_overflow, a GCC and Clang builtin, catches 64-bit overflow. The range test
    // then rejects products that fit in 64 bits but not in an int.
    if (__builtin_mul_overflow(a, b, &product) || product < std::numeric_limits<int>::min()
        || product > std::numeric_limits<int>::max())
        throw std::logic_error("UnifiedConfig: derived value out of range");
    return static_cast<int>(product);
}

} // namespace

UnifiedConfig::UnifiedConfig(int leftFrames, int chunkFrames, int rightFrames, int sampleRate, int frameSamples,
    int melFeatures, int decoderLayers, int decoderHidden, int blankIdx, int maxSymbolsPerFrame)
    : leftFrames(leftFrames)
    , chunkFrames(chunkFrames)
    , rightFrames(rightFrames)
    , sampleRate(sampleRate)
    , frameSamples(frameSamples)
    , melFeatures(melFeatures)
    , decoderLayers(decoderLayers)
    , decoderHidden(decoderHidden)
    , blankIdx(blankIdx)
    , maxSymbolsPerFrame(maxSymbolsPerFrame)
{
}

int UnifiedConfig::chunkSamples() const { return checkedProduct(chunkFrames, frameSamples); }

int UnifiedConfig::rightSamples() const { return checkedProduct(rightFrames, frameSamples); }

int UnifiedConfig::windowSamples() const
{
    // The sum is taken in long long, so the three frame counts cannot overflow before the check.
    // For example, 70 + 13 + 13 = 96 frames of 1280 give 122880 samples.
    return checkedProduct(static_cast<long long>(leftFrames) + chunkFrames + rightFrames, frameSamples);
}

int UnifiedConfig::latencyMs() const
{
    // Checked before dividing, so a zero rate throws std::logic_error instead of dividing by zero.
    if (sampleRate == 0)
        throw std::logic_error("UnifiedConfig: sample rate is zero");
    const int lookahead = checkedProduct(static_cast<long long>(chunkFrames) + rightFrames, frameSamples);
    // Integer division truncates. Chunk 13 plus right 13 frames of 1280 gives 33280 samples; ×
    // 1000 / 16000 = 2080 ms.
    return checkedProduct(lookahead, 1000) / sampleRate;
}

std::string UnifiedConfig::contextSuffix() const
{
    // Fields joined by underscores in the order left, chunk, right.
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

} // namespace audrel
