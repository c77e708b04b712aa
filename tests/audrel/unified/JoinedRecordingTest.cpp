// The demo model (models/demo, trained here on espeak-ng speech) on a recording of three windows
// made of held-out recordings: the shipped ones and three more in recordings/, none of their
// sentences trained on. They are placed from the engine's window constants so that words lie
// across the edges of the window overlaps: in the first overlap a sentence's last word across the
// second window's start and the next sentence's first word across the first window's end (one
// window hears the whole word, the other a piece of it, with a pause between); the second overlap
// lies wholly inside one sentence, both its edges in the middle of a sound.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "ManagerHarness.h"
#include "UnifiedDoubles.h"
#include "WordErrors.h"
#include "audrel/asr/unified/UnifiedAsrManager.h"
#include "audrel/shared/AudioConverter.h"

namespace audrel {
namespace {

namespace fs = std::filesystem;
using lirra::testing::wordsOf;

const fs::path sourceDir = LIRRA_SOURCE_DIR;
const fs::path demoFolder = sourceDir / "models" / "demo";
constexpr std::int64_t loudnessFrame = 160; // 10 ms at 16 kHz

// The bound of the demo model's own test over the shipped recordings (1 error in 34 words
// measured). Measured here: 3 errors in 56 words (0.054: "Sunday" heard as "Thursday", "at"
// and "in" lost), none of them from the join: the windows alone hear the same.
constexpr double wordErrorBound = 0.15;

struct Recording {
    std::vector<float> samples;
    std::string text;
    // The loud part: from the first to the past-the-end sample of the 10 ms frames whose RMS
    // reaches a tenth of the loudest frame's. Weak first and last sounds (a fricative, a final
    // stop) fall outside it, so a point a little inside it lies inside the first or last word.
    std::int64_t speechStart = 0;
    std::int64_t speechEnd = 0;
    std::vector<bool> loudFrames;

    bool loudAt(std::int64_t sample) const { return loudFrames.at(static_cast<std::size_t>(sample / loudnessFrame)); }
};

Recording loudPart(std::vector<float> samples, std::string text)
{
    constexpr auto frame = static_cast<std::size_t>(loudnessFrame);
    std::vector<double> rms(samples.size() / frame);
    for (std::size_t f = 0; f < rms.size(); ++f) {
        double sum = 0;
        for (std::size_t i = f * frame; i < (f + 1) * frame; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        rms[f] = std::sqrt(sum / frame);
    }
    const double threshold = *std::max_element(rms.begin(), rms.end()) / 10;
    const auto loud = [threshold](double value) { return value >= threshold; };
    const auto first = std::find_if(rms.begin(), rms.end(), loud) - rms.begin();
    const auto last = rms.rend() - std::find_if(rms.rbegin(), rms.rend(), loud);
    std::vector<bool> loudFrames(rms.size());
    std::transform(rms.begin(), rms.end(), loudFrames.begin(), loud);
    return Recording {std::move(samples), std::move(text), first * loudnessFrame, last * loudnessFrame, std::move(loudFrames)};
}

Recording readRecording(const fs::path& folder, const std::string& file)
{
    std::ifstream texts(folder / "texts.json");
    const std::string text = nlohmann::json::parse(texts).at(file).at("text");
    return loudPart(AudioConverter(16000).convertFile(folder / file), text);
}

// Where a recording goes: after the previous one with half a second of silence, or with its
// last word ending `into` after `seam` (the word starts before it), or its first word starting
// `into` before `seam`, or its loud part starting `into` before `seam` and going on across
// `seam` and the end of the overlap that begins there.
struct Placement {
    enum Anchor { afterPause, lastWordAcross, firstWordAcross, speechAcross };
    Recording recording;
    Anchor anchor = afterPause;
    std::int64_t seam = 0;
    double into = 0;
};

struct Joined {
    std::vector<float> samples;
    std::string text;
    // The words around the seams, as said: the last word before and the first word after a
    // pause with a seam at each side, or the sentence inside an overlap.
    std::set<std::vector<std::string>> seamWords;
};

Joined join(const std::vector<Placement>& placements, int sampleRate, std::int64_t overlap)
{
    Joined joined;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const Placement& placement = placements[i];
        const Recording& recording = placement.recording;
        const auto into = static_cast<std::int64_t>(placement.into * sampleRate);
        std::int64_t start = static_cast<std::int64_t>(joined.samples.size()) + sampleRate / 2;
        if (placement.anchor == Placement::lastWordAcross)
            start = placement.seam + into - recording.speechEnd;
        if (placement.anchor == Placement::firstWordAcross || placement.anchor == Placement::speechAcross)
            start = placement.seam - into - recording.speechStart;
        if (placement.anchor == Placement::speechAcross) {
            EXPECT_TRUE(recording.loudAt(placement.seam - start) && recording.loudAt(placement.seam + overlap - start))
                << "the overlap's edges are in the middle of a sound of: " << recording.text;
            EXPECT_LT(placement.seam + overlap - start, recording.speechEnd);
            joined.seamWords.insert(wordsOf(recording.text));
        }
        EXPECT_GE(start, static_cast<std::int64_t>(joined.samples.size())) << "recordings overlap: " << recording.text;
        joined.samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(start, 0)), 0.0f);
        joined.samples.insert(joined.samples.end(), recording.samples.begin(), recording.samples.end());
        joined.text += recording.text + " ";

        const auto seamBetween = [&](const Placement& left, const Placement& right) {
            joined.seamWords.insert({ wordsOf(left.recording.text).back(), wordsOf(right.recording.text).front() });
        };
        if (placement.anchor == Placement::lastWordAcross && i + 1 < placements.size())
            seamBetween(placement, placements[i + 1]);
        if (placement.anchor == Placement::firstWordAcross && i > 0)
            seamBetween(placements[i - 1], placement);
    }
    joined.samples.resize(joined.samples.size() + static_cast<std::size_t>(sampleRate / 2), 0.0f);
    return joined;
}

std::size_t occurrences(const std::vector<std::string>& words, const std::vector<std::string>& phrase)
{
    std::size_t count = 0;
    for (auto at = words.begin(); (at = std::search(at, words.end(), phrase.begin(), phrase.end())) != words.end(); ++at)
        ++count;
    return count;
}

TEST(DemoModelJoinedRecording, HearsTheWordsAcrossEveryWindowSeamOnce)
{
    const UnifiedConfig config = testing::metadataConfig(demoFolder);
    const UnifiedBatchLayout layout {config};
    // The windows start every stride and last a window: the second starts at S and the first
    // ends at W; the third starts at 2S and the second ends at S + W.
    const std::int64_t window = layout.windowSamples(), stride = layout.strideSamples();
    const fs::path shipped = sourceDir / "models" / "demo-samples";
    const fs::path more = sourceDir / "tests" / "audrel" / "unified" / "recordings";
    const auto from = [](const fs::path& folder, const std::string& file, Placement::Anchor anchor = Placement::afterPause,
                          std::int64_t seam = 0, double into = 0) {
        return Placement {readRecording(folder, file), anchor, seam, into};
    };
    const Joined joined = join(
        {
            from(more, "why-do-i-organise.flac"),
            from(shipped, "demo2-which-can-you-finish.wav"),
            // "February" from 0.2 s before the second window's start.
            from(shipped, "demo4-paul-discussed-the-last.wav", Placement::lastWordAcross, stride, 0.2),
            // "Another" until 0.1 s after the first window's end.
            from(shipped, "demo3-another-document-was-just.wav", Placement::firstWordAcross, window, 0.1),
            from(more, "peter-forgot-the-other.flac"),
            // Its loud part from 0.6 s before the third window's start to past the second window's end.
            from(shipped, "demo1-frank-found-one-money.wav", Placement::speechAcross, 2 * stride, 0.6),
            from(more, "lisa-found-the-other.flac"),
        },
        config.sampleRate, layout.overlapSamples());
    const auto total = static_cast<std::int64_t>(joined.samples.size());
    ASSERT_EQ(layout.chunkStarts(total), (std::vector<std::int64_t> {0, stride, 2 * stride}));
    ASSERT_GE(total, 20 * config.sampleRate);
    ASSERT_LE(total, 40 * config.sampleRate);
    ASSERT_EQ(joined.seamWords.size(), 2u);

    asio::io_context io;
    auto manager = UnifiedAsrManager::make(io.get_executor(), std::nullopt, config, UnifiedEncoderPrecision::int8);
    testing::runOn(io, manager->loadModels(demoFolder));
    const std::string heard = testing::runOn(io, manager->transcribe(joined.samples));

    RecordProperty("heard", heard);
    EXPECT_LE(lirra::testing::wordErrorRate(heard, joined.text), wordErrorBound) << heard;
    // A window's piece of a word must neither stand as a word of its own nor double it, and no
    // word may be lost or heard twice between the windows.
    for (const std::vector<std::string>& words : joined.seamWords)
        EXPECT_EQ(occurrences(wordsOf(heard), words), 1u) << ::testing::PrintToString(words) << " in: " << heard;
}

} // namespace
} // namespace audrel
