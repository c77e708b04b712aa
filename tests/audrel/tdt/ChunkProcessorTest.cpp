/*
 * Tests the chunked decoding path: the plan that cuts a sample source into overlapping windows of
 * 1280-sample frames, the conversion of a decoder hypothesis into timed tokens, the set of ids
 * where a transcript may be spliced, and the merge of per-chunk token lists into one transcript.
 * Plans are built over silent sources, since only sample counts matter to them; merges take
 * hand-made token lists with frame timestamps. The merge cases use a small vocabulary in which "▁"
 * marks a word start and single letters are continuation pieces, so seam handling can be traced id
 * by id. `mergeChunks` joins two neighbouring chunks and `mergeAll` folds a whole recording's
 * chunk results in plan order.
 */
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/ChunkProcessor.h"
#include "audrel/asr/tdt/SequenceMatcher.h"

namespace audrel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::shared_ptr<const AudioSampleSource> silence(std::size_t count)
{
    auto samples = std::make_shared<std::vector<float>>(count, 0.0f);
    // The source borrows the samples; keep them alive with it.
    struct Owning final : AudioSampleSource {
        std::shared_ptr<std::vector<float>> samples;
        ArrayAudioSampleSource source;
        explicit Owning(std::shared_ptr<std::vector<float>> s) : samples(std::move(s)), source(*samples) {}
        std::int64_t sampleCount() const override { return source.sampleCount(); }
        void copySamples(float* into, std::int64_t offset, std::int64_t count) const override
        {
            source.copySamples(into, offset, count);
        }
    };
    return std::make_shared<Owning>(samples);
}

// Plan ---------------------------------------------------------------------------------------

TEST(ChunkProcessorPlanTest, LayoutOfTheApplicationSettings)
{
    // Default settings over 240001 samples: a 238080-sample window (186 frames of 1280), a
    // 206080-sample step (161 frames), and 32000 samples of overlap between them.
    const ChunkProcessor processor(silence(240001), ASRConfig {});
    EXPECT_EQ(processor.chunkLayout(true, true), (ChunkProcessor::Layout {238080, 32000, 206080, 0}));
    // With the extra arguments the window and step each grow by one frame (239360, 207360) and the
    // last field becomes 2560, twice the 1280 given; with the second flag false it is 0.
    const ChunkProcessor warm(silence(240001), ASRConfig {}, 2.0, 1280, 2);
    EXPECT_EQ(warm.chunkLayout(false, true), (ChunkProcessor::Layout {239360, 32000, 207360, 2560}));
    EXPECT_EQ(warm.chunkLayout(false, false).warmupPrefixSamples, 0);
    // Half of 40000 is 20000, rounded down to whole frames: 15 × 1280 = 19200.
    EXPECT_EQ(processor.overlapSamples(40000), 19200); // half the chunk, on whole frames
}

TEST(ChunkProcessorPlanTest, JustOverOneWindowMakesTwoChunks)
{
    // 240001 samples exceed one 238080-sample window, so a second chunk is needed for the last
    // 1921 samples.
    const ChunkProcessor processor(silence(240001), ASRConfig {});
    const auto plan = processor.chunkPlan();
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].start, 0);
    EXPECT_EQ(plan[0].readStart, 0);
    EXPECT_EQ(plan[0].end, 238080);
    EXPECT_FALSE(plan[0].isLast);
    EXPECT_EQ(plan[0].contextFrameAdjustment(), 0);
    // The first window is 238080 / 1280 = 186 frames.
    EXPECT_EQ(plan[0].actualAudioFrames(), 186);
    EXPECT_EQ(plan[0].globalFrameOffset(), 0);
    EXPECT_EQ(plan[1].start, 206080);
    // Reading starts one frame before the chunk: 206080 − 1280 = 204800, a frame of context that
    // the adjustment of 1 later skips.
    EXPECT_EQ(plan[1].readStart, 204800);
    EXPECT_EQ(plan[1].end, 240001);
    // 240001 − 204800 = 35201 samples, read from `readStart` on.
    EXPECT_EQ(plan[1].sampleCount(), 35201);
    EXPECT_TRUE(plan[1].isLast);
    // Only chunks that are not last carry a progress value.
    EXPECT_FALSE(plan[1].progressAfterScheduling.has_value());
    EXPECT_EQ(plan[1].contextFrameAdjustment(), 1);
    // Window frame 0 is the context frame [204800, 206080): global frame 160. Every frame that
    // holds audio is decoded: frames 1..27 (the context frame is skipped by the adjustment).
    EXPECT_EQ(plan[1].globalFrameOffset(), 160);
    // 35201 / 1280 is 27.5, rounded up to 28 frames, so the partial last frame is decoded too.
    EXPECT_EQ(plan[1].actualAudioFrames(), 28);
    EXPECT_EQ(processor.readChunk(plan[1]).size(), 35201u);
}

TEST(ChunkProcessorPlanTest, SixtySecondsMakeFiveChunksWithProgress)
{
    // 60 s at 16 kHz. Starts step by 206080 and the last chunk ends at the recording's end; each
    // non-last chunk reports its end over the total, e.g. 238080 / 960000.
    const ChunkProcessor processor(silence(960000), ASRConfig {});
    const auto plan = processor.chunkPlan();
    std::vector<int> starts;
    std::vector<bool> last;
    std::vector<double> progress;
    for (const auto& chunk : plan) {
        starts.push_back(chunk.start);
        last.push_back(chunk.isLast);
        if (chunk.progressAfterScheduling)
            progress.push_back(*chunk.progressAfterScheduling);
    }
    EXPECT_THAT(starts, ElementsAre(0, 206080, 412160, 618240, 824320));
    EXPECT_THAT(last, ElementsAre(false, false, false, false, true));
    EXPECT_THAT(progress, ElementsAre(238080.0 / 960000, 444160.0 / 960000, 650240.0 / 960000, 856320.0 / 960000));
    EXPECT_EQ(plan.back().end, 960000);
    // The starts for a step of 206080 are the same five as the plan's.
    EXPECT_EQ(processor.regularChunkStarts(206080).size(), 5u);
}

TEST(ArrayAudioSampleSourceTest, ReadsClampToTheSamples)
{
    const std::vector<float> samples {1, 2, 3, 4};
    const ArrayAudioSampleSource source(samples);
    std::vector<float> buffer(3, 0.0f);
    // The negative offset reads from the first sample, giving 1, 2, 3; reads past the end copy
    // nothing, leaving those places at the zeros they held.
    source.copySamples(buffer.data(), -2, 3);
    EXPECT_THAT(buffer, ElementsAre(1, 2, 3));
    buffer.assign(3, 0.0f);
    source.copySamples(buffer.data(), 2, 3);
    EXPECT_THAT(buffer, ElementsAre(3, 4, 0));
    buffer.assign(3, 0.0f);
    source.copySamples(buffer.data(), 4, 3);
    EXPECT_THAT(buffer, ElementsAre(0, 0, 0));
}

TEST(ChunkProcessorTaskTest, HypothesisBecomesTimedTokens)
{
    TdtHypothesis hypothesis;
    hypothesis.ySequence = {5, 6};
    hypothesis.timestamps = {10, 12};
    hypothesis.tokenConfidences = {0.5f, 0.25f};
    // Only one duration is given yet no error is raised; both tokens come out with 0 in the last
    // field.
    hypothesis.tokenDurations = {2};
    EXPECT_THAT(ChunkProcessor::timedTokens(hypothesis),
        ElementsAre(TimedToken {5, 10, 0.5f, 0}, TimedToken {6, 12, 0.25f, 0}));
    // Confidences shorter than tokens and timestamps is a misalignment and throws.
    hypothesis.tokenConfidences = {0.5f};
    try {
        ChunkProcessor::timedTokens(hypothesis);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.payload(), "Token, timestamp, and confidence arrays are misaligned");
    }
}

// Splice-safe ids -----------------------------------------------------------------------------

TEST(ChunkProcessorSpliceTest, WordStartsPunctuationAndSymbolsAreSafe)
{
    // Safe: "▁the", " x" (leading space), "," and "€" (punctuation and symbol), "¿?" and a bare
    // "▁". Not safe: "ing" and "a.", which begin with a letter, and the empty string.
    const Vocabulary vocabulary {{1, "\u2581the"}, {2, " x"}, {3, ","}, {4, "\u20ac"}, {5, "ing"}, {6, ""},
        {7, "\u00bf?"}, {8, "a."}, {9, "\u2581"}};
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    ASSERT_TRUE(safe.has_value());
    EXPECT_EQ(*safe, (ChunkProcessor::SpliceSafeIds {1, 2, 3, 4, 7, 9}));
    // An empty vocabulary gives no set at all, not an empty one.
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}).has_value());
}

TEST(SequenceMatcherTest, LongestCommonSubsequenceInOrder)
{
    const auto tokens = [](std::vector<int> ids) {
        std::vector<IndexedToken> list;
        for (std::size_t i = 0; i < ids.size(); ++i)
            list.push_back(IndexedToken {static_cast<int>(i), TimedToken {ids[i], 0, 0, 0}, 0, 0.08});
        return list;
    };
    const auto same = [](const IndexedToken& a, const IndexedToken& b) { return a.token.token == b.token.token; };
    // Tokens 1, 3 and 4 are shared in order; the result pairs their indices in the two lists:
    // (0,0), (2,2), (3,3).
    EXPECT_THAT(SequenceMatcher::findLongestCommonSubsequence(tokens({1, 2, 3, 4}), tokens({1, 9, 3, 4, 5}), same),
        ElementsAre(std::pair {0, 0}, std::pair {2, 2}, std::pair {3, 3}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(tokens({1}), tokens({2}), same).empty());
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence({}, tokens({2}), same).empty());
}

// Merge ---------------------------------------------------------------------------------------

enum Word : int {
    the = 1, cat, sat, on, mat, hel, lo, world, no, way, ing, period, s, to, be, longPiece, er, x, a, an,
    // Ids from 100 to 119 are continuation pieces, each a single lowercase letter with no
    // word-start mark.
    c0 = 100, // c0 + i: continuation pieces
};

const Vocabulary& mergeVocabulary()
{
    // Built once on first use and shared by every merge case.
    static const Vocabulary vocabulary = [] {
        Vocabulary v {{the, "\u2581the"}, {cat, "\u2581cat"}, {sat, "\u2581sat"}, {on, "\u2581on"}, {mat, "\u2581mat"},
            {hel, "\u2581hel"}, {lo, "lo"}, {world, "\u2581world"}, {no, "\u2581no"}, {way, "\u2581way"}, {ing, "ing"},
            {period, "."}, {s, "s"}, {to, "\u2581to"}, {be, "\u2581be"}, {longPiece, "long"}, {er, "er"}, {x, "\u2581x"},
            {a, "\u2581a"}, {an, "\u2581an"}};
        for (int i = 0; i < 20; ++i)
            v[c0 + i] = std::string(1, static_cast<char>('a' + i));
        return v;
    }();
    return vocabulary;
}

struct Tok {
    int id;
    int frame;
};

std::vector<TimedToken> chunk(std::initializer_list<Tok> tokens)
{
    std::vector<TimedToken> list;
    for (const Tok& t : tokens)
        list.push_back(TimedToken {t.id, t.frame, 0.9f, 1});
    return list;
}

std::vector<int> ids(const std::vector<TimedToken>& tokens)
{
    std::vector<int> result;
    for (const auto& t : tokens)
        result.push_back(t.token);
    return result;
}

std::vector<int> frames(const std::vector<TimedToken>& tokens)
{
    std::vector<int> result;
    for (const auto& t : tokens)
        result.push_back(t.timestamp);
    return result;
}

struct MergeCase {
    const char* name;
    std::vector<TimedToken> left;
    std::vector<TimedToken> right;
    std::vector<int> expected;
    // False passes no safe-id set to the merge, to show how the seam is cut without word
    // boundaries.
    bool withSpliceSafeIds = true;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const MergeCase& value, std::ostream* os) { *os << value.name; }

class ChunkMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(ChunkMergeTest, MergedWordsAppearOnce)
{
    const MergeCase& c = GetParam();
    // An empty source: merging reads only the token lists.
    const ChunkProcessor processor(silence(0), ASRConfig {});
    const auto safe = c.withSpliceSafeIds ? ChunkProcessor::spliceSafeTokenIds(mergeVocabulary()) : std::nullopt;
    EXPECT_EQ(ids(processor.mergeChunks(c.left, c.right, safe)), c.expected);
}

// `count` continuation pieces starting at c0 + `from`, on consecutive frames from `firstFrame`.
std::vector<TimedToken> continuation(int from, int count, int firstFrame)
{
    std::vector<TimedToken> list;
    for (int i = 0; i < count; ++i)
        list.push_back(TimedToken {c0 + from + i, firstFrame + i, 0.9f, 1});
    return list;
}

std::vector<TimedToken> join(std::vector<std::vector<TimedToken>> parts)
{
    std::vector<TimedToken> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<int> idsOf(std::vector<std::vector<int>> parts)
{
    std::vector<int> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each case is one seam: a left chunk, the right chunk that overlaps it, and the ids the merged
// result must hold in order; the frames place tokens in global time, so equal frames mean the same
// moment heard by both windows.
INSTANTIATE_TEST_SUITE_P(Seams, ChunkMergeTest,
    ::testing::Values(
        MergeCase {"EmptyLeftGivesRight", {}, chunk({{cat, 5}}), {cat}},
        MergeCase {"EmptyRightGivesLeft", chunk({{cat, 5}}), {}, {cat}},
        MergeCase {"BothEmpty", {}, {}, {}},
        MergeCase {"AdjacentFramesDoNotOverlap", chunk({{the, 99}, {cat, 100}}), chunk({{sat, 101}, {on, 105}}),
            {the, cat, sat, on}},
        MergeCase {"OverlapAgreeingExactly",
            chunk({{no, 100}, {the, 160}, {cat, 164}, {sat, 168}, {on, 172}, {the, 176}, {mat, 180}}),
            chunk({{cat, 164}, {sat, 168}, {on, 172}, {the, 176}, {mat, 180}, {world, 190}}),
            {no, the, cat, sat, on, the, mat, world}},
        MergeCase {"OverlapOneFrameLate",
            chunk({{no, 100}, {the, 160}, {cat, 164}, {sat, 168}, {on, 172}, {the, 176}, {mat, 180}}),
            chunk({{cat, 165}, {sat, 169}, {on, 173}, {the, 177}, {mat, 181}, {world, 191}}),
            {no, the, cat, sat, on, the, mat, world}},
        MergeCase {"OverlapOneFrameEarly",
            chunk({{no, 100}, {the, 160}, {cat, 164}, {sat, 168}, {on, 172}, {the, 176}, {mat, 180}}),
            chunk({{the, 159}, {cat, 163}, {sat, 167}, {on, 171}, {the, 175}, {mat, 179}, {world, 189}}),
            {no, the, cat, sat, on, the, mat, world}},
        // The right chunk lost the first of three identical words at its cut; pairing each word
        // with its twin in time keeps all three.
        MergeCase {"RepeatedWordMissingAtTheRightStart", chunk({{the, 140}, {no, 160}, {no, 165}, {no, 170}}),
            chunk({{no, 165}, {no, 170}, {way, 180}}), {the, no, no, no, way}},
        MergeCase {"RepeatedWordAgreeing", chunk({{no, 160}, {no, 165}, {no, 170}}),
            chunk({{no, 160}, {no, 165}, {no, 170}, {way, 180}}), {no, no, no, way}},
        // A single overlap token on a side is still matched, whichever chunk places it earlier.
        MergeCase {"SingleOverlapTokenRightEarlier", chunk({{the, 100}, {cat, 170}}), chunk({{cat, 169}, {sat, 200}}),
            {the, cat, sat}},
        MergeCase {"SingleOverlapTokenRightLater", chunk({{the, 100}, {cat, 170}}), chunk({{cat, 170}, {sat, 200}}),
            {the, cat, sat}},
        MergeCase {"SingleOverlapTokenOneEachSide", chunk({{the, 150}, {cat, 170}, {sat, 172}}),
            chunk({{sat, 171}, {on, 200}}), {the, cat, sat, on}},
        // No shared token: split at the midpoint; the straddling word is completed from the left
        // and the right part's continuation pieces are skipped.
        MergeCase {"NoSharedTokenSplitsAtTheMidpoint", chunk({{the, 150}, {hel, 158}, {lo, 165}, {world, 170}}),
            chunk({{mat, 157}, {on, 160}, {er, 166}, {ing, 167}, {to, 172}}), {the, hel, lo, to}},
        MergeCase {"NoSharedTokenWithoutVocabulary", chunk({{the, 150}, {hel, 158}, {lo, 165}, {world, 170}}),
            chunk({{mat, 157}, {on, 160}, {er, 166}, {ing, 167}, {to, 172}}), {the, hel, er, ing, to}, false},
        // The seam falls inside a word: the right chunk's whole word replaces the left's.
        MergeCase {"SeamWordTakenWholeFromTheRight", chunk({{the, 150}, {cat, 156}, {be, 162}, {longPiece, 165}}),
            chunk({{cat, 156}, {be, 162}, {longPiece, 165}, {s, 167}, {to, 172}}), {the, cat, be, longPiece, s, to}},
        // The right chunk has nothing after the last match: the left's remaining words stay.
        MergeCase {"RightEndsBeforeTheLeft", chunk({{the, 150}, {cat, 156}, {sat, 162}, {on, 168}, {mat, 174}}),
            chunk({{the, 150}, {cat, 156}, {sat, 162}}), {the, cat, sat, on, mat}},
        // Matches that are not contiguous: each gap from the side that heard more tokens. After
        // the last match the right heard nothing until after the left's "mat": it stays.
        MergeCase {"GapsFromTheRicherSide", chunk({{a, 150}, {x, 155}, {be, 160}, {cat, 165}, {mat, 170}}),
            chunk({{a, 150}, {no, 154}, {on, 157}, {be, 160}, {way, 163}, {cat, 165}, {world, 175}}),
            {a, no, on, be, way, cat, mat, world}},
        // "▁hel" and "lo" of the left's "hello" sit in the right's "▁hel ing" and "lo" at the same
        // frames: pieces of different words do not align the chunks.
        MergeCase {"PiecesOfDifferentWordsDoNotMatch", chunk({{the, 150}, {hel, 160}, {lo, 162}}),
            chunk({{hel, 160}, {ing, 161}, {lo, 162}, {world, 175}}), {the, hel, lo, world}},
        // The left chunk missed words just before its end that the right chunk heard (its first
        // word, which its window may have cut, not counted).
        MergeCase {"WordsBeforeTheFirstMatchFromTheSideThatHeardMore",
            chunk({{the, 140}, {cat, 150}, {mat, 170}, {world, 175}}),
            chunk({{x, 150}, {sat, 158}, {on, 162}, {a, 165}, {mat, 170}, {world, 175}, {to, 190}}),
            {the, x, sat, on, a, mat, world, to}},
        MergeCase {"AFirstWordCutByTheWindowDoesNotCount", chunk({{the, 140}, {cat, 150}, {mat, 170}, {world, 175}}),
            chunk({{x, 150}, {mat, 170}, {world, 175}, {to, 190}}), {the, cat, mat, world, to}},
        // No match; the left completes the word straddling the midpoint only after the right's
        // next word began: the word is left out rather than spliced into the right's by the sort.
        MergeCase {"StraddlingWordCompletedTooLateIsDropped", chunk({{the, 140}, {hel, 150}, {lo, 180}}),
            chunk({{x, 160}, {cat, 170}, {sat, 175}}), {the, sat}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkMergeLongWordTest, PopFailsAndTheLeftCompletesTheWord)
{
    // A word of 14 pieces: the last 12 merged tokens hold no word start, so the seam word cannot
    // be popped; the left chunk completes it and the right resumes at its next word start.
    const auto left = join({chunk({{the, 140}, {be, 149}}), continuation(0, 12, 150), chunk({{world, 170}})});
    // The right's piece c0 + 13 at frame 162 and the left's "▁world" at 170 are both absent from
    // the expected result.
    const auto right = join({continuation(0, 12, 150), continuation(13, 1, 162), chunk({{to, 175}})});
    const ChunkProcessor processor(silence(0), ASRConfig {});
    const auto merged = processor.mergeChunks(left, right, ChunkProcessor::spliceSafeTokenIds(mergeVocabulary()));
    std::vector<int> pieces;
    for (int i = 0; i < 12; ++i)
        pieces.push_back(c0 + i);
    EXPECT_EQ(ids(merged), idsOf({{the, be}, pieces, {to}}));
}

TEST(ChunkMergeLongWordTest, LeftEndingInsideTheWordIsCompletedFromTheRight)
{
    const auto left = join({chunk({{the, 140}, {be, 149}}), continuation(0, 12, 150)});
    // The left stops after piece c0 + 11; the right supplies c0 + 12 and c0 + 13, giving all 14
    // pieces of the word.
    const auto right = join({continuation(0, 12, 150), continuation(12, 2, 162), chunk({{to, 175}})});
    const ChunkProcessor processor(silence(0), ASRConfig {});
    const auto merged = processor.mergeChunks(left, right, ChunkProcessor::spliceSafeTokenIds(mergeVocabulary()));
    std::vector<int> pieces;
    for (int i = 0; i < 14; ++i)
        pieces.push_back(c0 + i);
    EXPECT_EQ(ids(merged), idsOf({{the, be}, pieces, {to}}));
}

// Whole recordings through the plan and mergeAll -------------------------------------------

// Words at every fifth global frame, spoken in [fromFrame, toFrame).
std::vector<TimedToken> spokenWords(int fromFrame, int toFrame, int shift = 0)
{
    std::vector<TimedToken> list;
    // Frames run from 0 in steps of 5, so words sit on multiples of 5 whatever `fromFrame` is; the
    // id 1000 + frame makes each word unique, and `shift` moves only the timestamp.
    for (int frame = 0; frame < toFrame; frame += 5) {
        if (frame >= fromFrame)
            list.push_back(TimedToken {1000 + frame, frame + shift, 0.9f, 1});
    }
    return list;
}

TEST(ChunkMergeAllTest, LastChunkShorterThanTheOverlapAddsOnlyItsNewWords)
{
    const ChunkProcessor processor(silence(240001), ASRConfig {});
    const auto plan = processor.chunkPlan();
    ASSERT_EQ(plan.size(), 2u);
    // The first window hears frames [0, 186); the last one [160, 188) and cuts its first word.
    const auto first = spokenWords(0, 186);
    // 160 + 3 = 163, so the last chunk's first word is at 165; both lists hold the words 165 to
    // 185 and the merge keeps each once.
    const auto last = spokenWords(plan[1].globalFrameOffset() + 3, 188);
    const auto merged = processor.mergeAll({first, last}, std::nullopt);
    EXPECT_EQ(ids(merged), ids(spokenWords(0, 188)));
    EXPECT_EQ(frames(merged), frames(spokenWords(0, 188)));
}

TEST(ChunkMergeAllTest, LastChunkThatMissesTheFinalWordKeepsTheLeftOne)
{
    const ChunkProcessor processor(silence(240001), ASRConfig {});
    const auto first = spokenWords(0, 186);
    // Words 165 to 175 stamped one frame late; the left's 180 and 185 have no counterpart on the
    // right and are kept.
    const auto last = spokenWords(163, 180, 1); // one frame late, and deaf to its end
    const auto merged = processor.mergeAll({first, last}, std::nullopt);
    EXPECT_EQ(ids(merged), ids(spokenWords(0, 186)));
}

TEST(ChunkMergeAllTest, ChunksThatHeardTheSameAudioProduceEachWordOnce)
{
    const ChunkProcessor processor(silence(960000), ASRConfig {});
    const auto plan = processor.chunkPlan();
    std::vector<std::vector<TimedToken>> results;
    for (const auto& c : plan) {
        // Each chunk hears from its first frame after the context frame to its last audio frame;
        // 960000 / 1280 = 750 frames, so the union is the words 0 to 745.
        const int from = c.globalFrameOffset() + c.contextFrameAdjustment();
        results.push_back(spokenWords(from, c.globalFrameOffset() + c.actualAudioFrames()));
    }
    EXPECT_EQ(ids(processor.mergeAll(results, std::nullopt)), ids(spokenWords(0, 750)));
}

TEST(ChunkMergeAllTest, EmptyChunkContributesNothing)
{
    const ChunkProcessor processor(silence(960000), ASRConfig {});
    // Words 0 to 145 and 330 to 475, with nothing in the chunk between; the merge is their plain
    // concatenation.
    const auto first = spokenWords(0, 150);   // silence at the end of the first window
    const auto third = spokenWords(330, 480); // and the whole second window silent
    const auto merged = processor.mergeAll({first, {}, third}, std::nullopt);
    EXPECT_EQ(ids(merged), idsOf({ids(first), ids(third)}));
    EXPECT_TRUE(processor.mergeAll({}, std::nullopt).empty());
    // A leading empty chunk leaves the next chunk's words unchanged.
    EXPECT_EQ(ids(processor.mergeAll({{}, first}, std::nullopt)), ids(first));
}

TEST(ChunkMergeAllTest, SingleChunkIsOnlySorted)
{
    const ChunkProcessor processor(silence(960000), ASRConfig {});
    // Sorted by frame and stable for equal frames: cat at 5, then "the" and "sat" at 10 in their
    // given order.
    const auto merged = processor.mergeAll({chunk({{the, 10}, {cat, 5}, {sat, 10}})}, std::nullopt);
    EXPECT_THAT(ids(merged), ElementsAre(cat, the, sat));
}

TEST(ChunkMergeWordTest, WordInitialIndexAndPopSeamWord)
{
    const auto safe = *ChunkProcessor::spliceSafeTokenIds(mergeVocabulary());
    auto tokens = chunk({{the, 1}, {hel, 2}, {lo, 3}});
    // Searching back from index 2 ("lo") finds the word start "▁hel" at index 1; a list of pieces
    // only has no word start.
    EXPECT_EQ(ChunkProcessor::wordInitialIndex(tokens, 2, safe), 1);
    EXPECT_EQ(ChunkProcessor::wordInitialIndex(chunk({{lo, 1}, {ing, 2}}), 1, safe), std::nullopt);
    // Removes the last word from its start to the end ("▁hel lo"), leaving "the".
    EXPECT_TRUE(ChunkProcessor::popSeamWord(tokens, safe));
    EXPECT_THAT(ids(tokens), ElementsAre(the));
    std::vector<TimedToken> empty;
    EXPECT_FALSE(ChunkProcessor::popSeamWord(empty, safe));
    auto pieces = continuation(0, 3, 0);
    // No word start to pop back to, so it returns false and leaves all three pieces in place.
    EXPECT_FALSE(ChunkProcessor::popSeamWord(pieces, safe));
    EXPECT_EQ(pieces.size(), 3u);
}

} // namespace
} // namespace audrel
