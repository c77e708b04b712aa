/*
 * Checks the arithmetic of the unified streaming geometry and of the batch layout that cuts a
 * recording into overlapping windows. UnifiedConfig keeps ten integers in constructor order and
 * derives sample counts, latency and a context suffix from them, throwing std::logic_error on
 * overflow or a zero divisor. UnifiedBatchLayout takes such a config, derives window, overlap,
 * stride and padded model input, and lists window start offsets for a recording length.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "audrel/asr/unified/UnifiedBatchLayout.h"

namespace audrel {
namespace {

// The application's unified geometry.
UnifiedConfig applicationConfig() { return UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10); }

TEST(UnifiedConfig, KeepsItsFieldsInOrderAndDerivesTheStreamingSizes)
{
    const UnifiedConfig config(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    EXPECT_EQ((std::vector<int> {config.leftFrames, config.chunkFrames, config.rightFrames, config.sampleRate,
                  config.frameSamples, config.melFeatures, config.decoderLayers, config.decoderHidden, config.blankIdx,
                  config.maxSymbolsPerFrame}),
        (std::vector<int> {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    const UnifiedConfig application = applicationConfig();
    // Thirteen chunk frames of 1280 samples give 16640, and 70 + 13 + 13 = 96 frames give a window
    // of 122880. Latency counts chunk plus right context: 26 frames are 33280 samples, which at
    // 16000 Hz is 2080 ms.
    EXPECT_EQ(application.chunkSamples(), 16640);
    EXPECT_EQ(application.rightSamples(), 16640);
    EXPECT_EQ(application.windowSamples(), 122880);
    EXPECT_EQ(application.latencyMs(), 2080);
    EXPECT_EQ(application.contextSuffix(), "70_13_13");
}

TEST(UnifiedConfig, OverflowAndAZeroDivisorAreProgrammingErrors)
{
    // Summing three INT_MAX frame counts already overflows int, before any multiplication by the
    // frame size.
    const UnifiedConfig huge(INT_MAX, INT_MAX, INT_MAX, 16000, 1280, 128, 2, 640, 1024, 10);
    EXPECT_THROW((void)huge.windowSamples(), std::logic_error);
    EXPECT_THROW((void)huge.chunkSamples(), std::logic_error);
    // Three contexts of INT_MAX frames times INT_MAX samples pass even the 64-bit range.
    const UnifiedConfig extreme(INT_MAX, INT_MAX, INT_MAX, 16000, INT_MAX, 128, 2, 640, 1024, 10);
    EXPECT_THROW((void)extreme.windowSamples(), std::logic_error);
    EXPECT_THROW((void)extreme.latencyMs(), std::logic_error);
    // A sample rate of 0 leaves latency with a zero divisor.
    const UnifiedConfig silent(70, 13, 13, 0, 1280, 128, 2, 640, 1024, 10);
    EXPECT_THROW((void)silent.latencyMs(), std::logic_error);
}

TEST(UnifiedBatchLayout, WindowsAreWholeFramesOverlappingByTwoSeconds)
{
    const UnifiedBatchLayout layout {applicationConfig()};
    // Here 240000 / 1280 is 187.5, so the window is the 240000-sample model input rounded down to
    // whole frames, as it is for the 8 kHz config below. The stride is the window minus the
    // 32000-sample overlap.
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.windowSamples() / 1280, 187);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
    EXPECT_EQ(layout.modelInputSamples(), 240000);

    // 8 kHz with 1000-sample frames: W = 120000, overlap = 16000.
    const UnifiedBatchLayout other {UnifiedConfig(70, 13, 13, 8000, 1000, 128, 2, 640, 1024, 10)};
    EXPECT_EQ(other.windowSamples(), 120000);
    EXPECT_EQ(other.overlapSamples(), 16000);
    EXPECT_EQ(other.modelInputSamples(), 120000);
}

struct StartsRow {
    std::int64_t samples;
    std::vector<std::int64_t> starts;
};

TEST(UnifiedBatchLayout, AddsAWindowOnlyWhenItBringsMoreThanItsOverlap)
{
    // A new window starts one stride on and is added only when samples exceed the previous
    // window's end. For example, 239360 + 207360 = 446720 is the second window's end, so 446721
    // needs a third.
    const StartsRow rows[] = {
        {-5, {}},
        {0, {}},
        {1, {0}},
        {200000, {0}},
        {207360, {0}},
        {239360, {0}},
        {239361, {0, 207360}},
        {240000, {0, 207360}},
        {446720, {0, 207360}},
        {446721, {0, 207360, 414720}},
        {960000, {0, 207360, 414720, 622080, 829440}},
    };
    const UnifiedBatchLayout layout {applicationConfig()};
    for (const StartsRow& row : rows)
        EXPECT_EQ(layout.chunkStarts(row.samples), row.starts) << row.samples << " samples";
}

TEST(UnifiedBatchLayout, AFrameSizeOfZeroIsAProgrammingError)
{
    const UnifiedBatchLayout layout {UnifiedConfig(70, 13, 13, 16000, 0, 128, 2, 640, 1024, 10)};
    EXPECT_THROW((void)layout.windowSamples(), std::logic_error);
}

} // namespace
} // namespace audrel
