/*
 * Unit-tests the decoder building blocks one at a time: the recurrent state holder, the strided
 * encoder frame copy, the decoder projection normalizer, the joint input provider, the token
 * language filter and the duration mapping. It then checks the language hint through full decodes
 * over the scripted models. Failures are compared by their exact ASRError payload text through
 * failureMessage. Each hint case plans a single joint decision with top-K candidates and asserts
 * the kept token, its confidence, and that the same token was fed back to the predictor.
 */
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptedModels.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/decoder/EncoderFrameView.h"
#include "audrel/asr/tdt/decoder/ReusableJointInputProvider.h"
#include "audrel/asr/tdt/decoder/TdtDecoderState.h"
#include "audrel/asr/tdt/decoder/TdtDecoderV3.h"
#include "audrel/asr/tdt/decoder/TdtDurationMapping.h"
#include "audrel/asr/tdt/decoder/TdtModelInference.h"
#include "audrel/asr/tdt/decoder/TokenLanguageFilter.h"
#include "audrel/shared/ANEMemoryUtils.h"

namespace audrel::testing {
namespace {

using ::testing::ElementsAre;

// Returns the payload of an ASRError thrown by action, or "<no failure>" when it returns normally,
// so a missed failure shows as a readable mismatch; other exception types pass through.
std::string failureMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ASRError& error) {
        return error.payload();
    }
    return "<no failure>";
}

TEST(TdtDecoderStateTest, FreshStateIsAlignedZeroedAndEmpty)
{
    TdtDecoderState state(2);
    // Two layers give shape {2, 1, 640}, and the cell strides {640, 640, 1} show dense row-major
    // storage.
    EXPECT_EQ(state.hiddenState.shape(), (std::vector<std::int64_t> {2, 1, 640}));
    EXPECT_EQ(state.cellState.strides(), (std::vector<std::int64_t> {640, 640, 1}));
    // The buffer must start on a 64-byte boundary; 1279 is the last of the 2 * 640 elements and
    // must start at zero.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(state.hiddenState.data()) % 64, 0u);
    EXPECT_EQ(state.hiddenState.data<float>()[1279], 0.0f);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
    EXPECT_EQ(TdtDecoderState::make(1).hiddenState.shape(), (std::vector<std::int64_t> {1, 1, 640}));
}

TEST(TdtDecoderStateTest, CopiesShareTheTensorsAndResetClearsEverything)
{
    TdtDecoderState state(2);
    // Copying the state shares its tensors, so a write through the copy shows through the
    // original.
    TdtDecoderState copy = state;
    copy.hiddenState.data<float>()[7] = 3.0f;
    EXPECT_EQ(state.hiddenState.data<float>()[7], 3.0f);
    state.cellState.data<float>()[1279] = 2.0f;
    state.lastToken = 4;
    // A negative jump still counts as set; the check after reset passes only if reset empties the
    // optional.
    state.timeJump = -2;
    state.predictorOutput = ml::Tensor::make(ml::ElementType::float32, {1, 1, 640});
    state.reset();
    EXPECT_EQ(state.hiddenState.data<float>()[7], 0.0f);
    EXPECT_EQ(state.cellState.data<float>()[1279], 0.0f);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
}

TEST(TdtDecoderStateTest, UpdateTakesOnlyTheStateOutputsPresent)
{
    TdtDecoderState state(2);
    const ml::Tensor originalCell = state.cellState;
    const ml::Tensor newHidden = ml::Tensor::make(ml::ElementType::float32, {2, 1, 640});
    // update adopts h_out by sharing its buffer; c_out is absent, so the cell keeps its old
    // tensor; the decoder entry leaves both state tensors alone.
    state.update({{"h_out", newHidden}, {"decoder", ml::Tensor::make(ml::ElementType::float32, {1, 1, 640})}});
    EXPECT_TRUE(state.hiddenState.sharesMemoryWith(newHidden));
    EXPECT_TRUE(state.cellState.sharesMemoryWith(originalCell));
}

TEST(EncoderFrameViewTest, CopiesAFrameIntoAPaddedDestination)
{
    const ml::Tensor encoder = makeEncoderOutput(5, 32, EncoderLayout::timeThenHidden);
    // The view covers 4 of the 5 frames; on a {1, frames, hidden} tensor it finds time on axis 1
    // and hidden on axis 2.
    const EncoderFrameView view(encoder, 4, 32);
    EXPECT_EQ(view.count, 4);
    EXPECT_EQ(view.timeAxis, 1);
    EXPECT_EQ(view.hiddenAxis, 2);
    std::vector<float> destination(32 * 16, -1.0f);
    // With destination stride 16, hidden value h of frame 3 lands at destination[h * 16]: 3000 at
    // 0, 3031 at 496, and the slots between keep -1.
    view.copyFrame(3, destination.data(), 16);
    EXPECT_EQ(destination[0], 3000.0f);
    EXPECT_EQ(destination[31 * 16], 3031.0f);
    EXPECT_EQ(destination[1], -1.0f);
}

TEST(EncoderFrameViewTest, FrameAndStrideFailures)
{
    const ml::Tensor encoder = makeEncoderOutput(5, 32);
    const EncoderFrameView view(encoder, 5, 32);
    std::vector<float> destination(32);
    // Valid indexes run from 0 to count - 1, so 5 fails on a 5-frame view, as does -1; a
    // destination stride of 2^33 is refused.
    EXPECT_EQ(failureMessage([&] { view.copyFrame(5, destination.data(), 1); }), "Encoder frame index out of range: 5");
    EXPECT_EQ(failureMessage([&] { view.copyFrame(-1, destination.data(), 1); }), "Encoder frame index out of range: -1");
    EXPECT_EQ(failureMessage([&] { view.copyFrame(0, destination.data(), std::int64_t {1} << 33); }),
        "Destination stride exceeds supported range");

    std::vector<float> memory(64);
    // Strides {64, 0, 1} give the 32-wide hidden axis stride 0, which is refused; a stride of 2^32
    // on that axis is refused as too large.
    const ml::Tensor zeroStride = ml::Tensor::wrap(memory.data(), ml::ElementType::float32, {1, 32, 2}, {64, 0, 1});
    EXPECT_EQ(failureMessage([&] { EncoderFrameView(zeroStride, 2, 32).copyFrame(0, destination.data(), 1); }),
        "Invalid hidden stride: 0");
    const ml::Tensor hugeStride
        = ml::Tensor::wrap(memory.data(), ml::ElementType::float32, {1, 32, 2}, {64, std::int64_t {1} << 32, 1});
    EXPECT_EQ(failureMessage([&] { EncoderFrameView(hugeStride, 2, 32).copyFrame(0, destination.data(), 1); }),
        "Hidden stride exceeds supported range");
}

// Either projection layout must become the same padded step: strides {10240, 16, 1} (10240 = 640 *
// 16) put hidden value i at i * 16, and only the first slot of each 16 is written.
TEST(TdtModelInferenceTest, NormalizesEitherLayoutIntoTheAlignedDecoderStep)
{
    for (std::vector<std::int64_t> shape : {std::vector<std::int64_t> {1, 1, 640}, std::vector<std::int64_t> {1, 640, 1}}) {
        const ml::Tensor projection = ml::Tensor::make(ml::ElementType::float32, shape);
        for (int i = 0; i < 640; ++i)
            projection.data<float>()[i] = static_cast<float>(i);
        const ml::Tensor step = TdtModelInference::normalizeDecoderProjection(projection);
        EXPECT_EQ(step.strides(), (std::vector<std::int64_t> {10240, 16, 1}));
        EXPECT_EQ(step.data<float>()[639 * 16], 639.0f);
        EXPECT_EQ(step.data<float>()[1], 0.0f); // padding untouched
    }
}

TEST(TdtModelInferenceTest, NormalizeFailures)
{
    const ml::Tensor projection = ml::Tensor::make(ml::ElementType::float32, {1, 1, 640});
    // A prepared destination of the wrong shape is named by its dimensions joined with x; an int32
    // destination of the right shape fails with the same shape message.
    EXPECT_EQ(failureMessage([&] {
        TdtModelInference::normalizeDecoderProjection(projection, ml::Tensor::make(ml::ElementType::float32, {1, 640, 2}));
    }),
        "Prepared decoder step shape mismatch: 1x640x2");
    EXPECT_EQ(failureMessage([&] {
        TdtModelInference::normalizeDecoderProjection(projection, ml::Tensor::make(ml::ElementType::int32, {1, 640, 1}));
    }),
        "Prepared decoder step shape mismatch: 1x640x1");
    std::vector<float> memory(640);
    // A stride of 2^32 on the projection's hidden axis, or on the destination's, is refused with
    // its own message.
    const ml::Tensor hugeStride
        = ml::Tensor::wrap(memory.data(), ml::ElementType::float32, {1, 1, 640}, {640, 640, std::int64_t {1} << 32});
    EXPECT_EQ(failureMessage([&] { TdtModelInference::normalizeDecoderProjection(hugeStride); }),
        "Decoder projection stride exceeds supported range");
    std::vector<float> destinationMemory(640);
    const ml::Tensor hugeDestination = ml::Tensor::wrap(
        destinationMemory.data(), ml::ElementType::float32, {1, 640, 1}, {640, std::int64_t {1} << 32, 1});
    EXPECT_EQ(failureMessage([&] { TdtModelInference::normalizeDecoderProjection(projection, hugeDestination); }),
        "Decoder destination stride exceeds supported range");
}

TEST(ReusableJointInputProviderTest, AnswersExactlyItsTwoNames)
{
    // The provider exposes exactly encoder_step and decoder_step, in that order, handing out the
    // given tensors without copying; any other name gives an empty optional.
    const ml::Tensor encoderStep = ml::Tensor::make(ml::ElementType::float32, {1, 4, 1});
    const ml::Tensor decoderStep = ml::Tensor::make(ml::ElementType::float32, {1, 640, 1});
    const ReusableJointInputProvider provider(encoderStep, decoderStep);
    EXPECT_THAT(provider.featureNames(), ElementsAre("encoder_step", "decoder_step"));
    EXPECT_TRUE(provider.featureValue("encoder_step")->sharesMemoryWith(encoderStep));
    EXPECT_TRUE(provider.featureValue("decoder_step")->sharesMemoryWith(decoderStep));
    EXPECT_FALSE(provider.featureValue("targets").has_value());
    EXPECT_TRUE(provider.features().at("encoder_step").sharesMemoryWith(encoderStep));
}

// The language hint.

const Vocabulary& hintVocabulary()
{
    // Texts start with the word-boundary mark: 5, 7, 8 and 11 are Latin (11 accented), 6 is
    // Cyrillic, 9 Greek, 10 only the mark; the blocklist cases treat 506 and 1502 as blocked
    // English words.
    static const Vocabulary vocabulary {
        {5, "\u2581hello"},
        {6, "\u2581\u043f\u0440\u0438\u0432\u0435\u0442"}, // "▁привет"
        {7, "\u2581hola"},
        {8, "\u2581el"},
        {9, "\u2581\u03ba\u03b1\u03bb\u03ac"}, // "▁καλά"
        {10, "\u2581"},
        {11, "\u2581caf\u00e9"},
        {506, "\u2581the"},
        {1502, "\u2581and"},
    };
    return vocabulary;
}

JointStep blankStep(int durationBin) { return JointStep {testBlank, 0.9f, durationBin}; }

// A decision for token at bin 1 carrying the top-K lists the filter picks from; probability 0.5 is
// the confidence expected whenever the token is kept.
JointStep hinted(int token, std::vector<int> ids, std::vector<float> logits, float probability = 0.5f)
{
    return JointStep {token, probability, 1, std::move(ids), std::move(logits)};
}

// Reference softmax in double, exp(logit[index]) over the sum of all exps; {3, 2, 1} at index 1
// gives about 7.389 / 30.19 ≈ 0.245, the confidence expected after a replacement.
float softmax(const std::vector<float>& logits, std::size_t index)
{
    double sum = 0;
    for (float l : logits)
        sum += std::exp(static_cast<double>(l));
    return static_cast<float>(std::exp(static_cast<double>(logits[index])) / sum);
}

// An empty language means no hint; withVocabulary false passes a null vocabulary.
struct HintCase {
    const char* name;
    std::optional<Language> language;
    bool withVocabulary;
    JointStep decision;
    int expectedToken;
    float expectedConfidence;
};

void PrintTo(const HintCase& value, std::ostream* os) { *os << value.name; }

class TdtLanguageHintTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(TdtLanguageHintTest, MainLoopDecisionIsFilteredByScript)
{
    const HintCase& c = GetParam();
    ScriptedPredictor predictor;
    ScriptedJoint joint;
    joint.plan = {c.decision};
    TdtDecoderState state(2);
    ASRConfig config;
    TdtDecoderV3 decoder(config);
    // An 8-frame window with no context that is not the last chunk; only the planned decision is a
    // token and the fallback answers blanks, so exactly one token results.
    const TdtHypothesis hypothesis = decoder.decodeWithTimings(makeEncoderOutput(8), 8, 8, predictor, joint, state, 0,
        false, 0, c.language, c.withVocabulary ? &hintVocabulary() : nullptr);
    ASSERT_THAT(hypothesis.ySequence, ElementsAre(c.expectedToken));
    EXPECT_FLOAT_EQ(hypothesis.tokenConfidences[0], c.expectedConfidence);
    // The predictor must be fed the filtered token, not the joint's raw one.
    EXPECT_EQ(predictor.fedTokens.back(), c.expectedToken);
}

// A replacement takes the allowed candidate with the highest logit, the first on a tie, and its
// confidence becomes its softmax over the whole top-K; Russian with ids {5, 6, 7} and logits {3,
// 2, 1} swaps Latin 5 for Cyrillic 6. The token keeps its own probability when it already fits, is
// boundary-only or unknown, when nothing fits, or without vocabulary, top-K or language. In the
// Spanish case 506, the blank 8192 and 1502 are passed over and 8 wins its tie with 7.
INSTANTIATE_TEST_SUITE_P(Hints, TdtLanguageHintTest,
    ::testing::Values(
        HintCase {"LatinTokenForRussianBecomesCyrillic", Language::russian, true,
            hinted(5, {5, 6, 7}, {3, 2, 1}), 6, softmax({3, 2, 1}, 1)},
        HintCase {"CyrillicTokenForEnglishBecomesTheBestLatin", Language::english, true,
            hinted(6, {6, 7, 5}, {4, 1, 2}), 5, softmax({4, 1, 2}, 2)},
        HintCase {"EqualLogitsTakeTheFirst", Language::english, true, hinted(6, {6, 7, 5}, {4, 2, 2}), 7,
            softmax({4, 2, 2}, 1)},
        HintCase {"GreekKeepsGreek", Language::greek, true, hinted(9, {5, 9}, {5, 1}), 9, 0.5f},
        HintCase {"AccentedLatinIsLatin", Language::french, true, hinted(11, {6, 11}, {5, 1}), 11, 0.5f},
        HintCase {"BoundaryOnlyTextIsKept", Language::russian, true, hinted(10, {6, 10}, {5, 1}), 10, 0.5f},
        HintCase {"UnknownTokenIsKept", Language::russian, true, hinted(77, {6, 77}, {5, 1}), 77, 0.5f},
        HintCase {"NoAllowedCandidateKeepsTheToken", Language::russian, true, hinted(5, {5, 7}, {5, 1}), 5, 0.5f},
        HintCase {"NoVocabularyNoFilter", Language::russian, false, hinted(5, {5, 6}, {1, 5}), 5, 0.5f},
        HintCase {"EmptyTopKNoFilter", Language::russian, true, hinted(5, {}, {}), 5, 0.5f},
        HintCase {"EnglishBlocklistForSpanish", Language::spanish, true,
            hinted(506, {506, 8192, 1502, 8, 7}, {5, 4, 3, 2, 2}), 8, softmax({5, 4, 3, 2, 2}, 3)},
        HintCase {"EnglishKeepsEnglishWords", Language::english, true, hinted(506, {506, 8}, {5, 2}), 506, 0.5f},
        HintCase {"BlocklistWithoutReplacementKeeps", Language::german, true, hinted(506, {506, 1502}, {5, 2}), 506,
            0.5f},
        HintCase {"NoLanguageNoFilter", std::nullopt, true, hinted(6, {6, 5}, {1, 5}), 6, 0.5f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TdtLanguageHintTest, AppliesDuringBlankSkippingButNotInTheFlush)
{
    ScriptedPredictor predictor;
    ScriptedJoint joint;
    // Main loop: blank at 0, then (skipping) Cyrillic 6 at frame 1 -> Latin 5; blanks to the end.
    // Flush step 0: Cyrillic 6 stays.
    joint.plan = {hinted(testBlank, {6}, {1}), hinted(6, {6, 5}, {5, 1}, 0.4f), blankStep(4), hinted(6, {6, 5}, {5, 1}, 0.3f)};
    TdtDecoderState state(2);
    TdtDecoderV3 decoder(ASRConfig {});
    const TdtHypothesis hypothesis = decoder.decodeWithTimings(makeEncoderOutput(8), 8, 6, predictor, joint, state, 0,
        true, 0, Language::english, &hintVocabulary());
    // The flush token is evaluated at frame 6 but stamped at the last real frame 5, and it keeps
    // its own probability 0.3.
    EXPECT_THAT(hypothesis.ySequence, ElementsAre(5, 6));
    EXPECT_THAT(hypothesis.timestamps, ElementsAre(1, 5));
    EXPECT_FLOAT_EQ(hypothesis.tokenConfidences[1], 0.3f);
}

TEST(TokenLanguageFilterTest, ScriptRanges)
{
    // Latin includes accented letters such as ï and ẞ; a single Cyrillic letter among Latin fails
    // either script, while spaces, digits and punctuation are accepted for any script.
    EXPECT_TRUE(TokenLanguageFilter::isMadeOfScript("\u2581na\u00efve\u1e9e", Script::latin));
    EXPECT_FALSE(TokenLanguageFilter::isMadeOfScript("\u2581\u0434a", Script::latin));
    EXPECT_TRUE(TokenLanguageFilter::isMadeOfScript("\u0434\u0430, 1?", Script::cyrillic));
    EXPECT_FALSE(TokenLanguageFilter::isMadeOfScript("\u0434a", Script::cyrillic));
    EXPECT_TRUE(TokenLanguageFilter::isMadeOfScript("\u1f00\u03b1!", Script::greek));
    // A lone 0xFF byte is not valid UTF-8 and is not accepted as Latin.
    EXPECT_FALSE(TokenLanguageFilter::isMadeOfScript("\xff", Script::latin));
    // A softmax over an infinite logit comes out as 0.
    EXPECT_EQ(TokenLanguageFilter::softmaxProbability({INFINITY, 1}, 0), 0.0f);
    EXPECT_EQ(TokenLanguageFilter::englishBlocklistIds.size(), 44u);
}

TEST(TdtDurationMappingTest, MapsBinsAndRejectsOutOfRange)
{
    // The bin is an index into the duration table, so bin 3 of {0, 1, 2, 3, 4} gives 3; a negative
    // index is refused.
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(3, {0, 1, 2, 3, 4}), 3);
    EXPECT_EQ(failureMessage([] { TdtDurationMapping::mapDurationBin(-1, {0, 1}); }), "Duration bin index out of range: -1");
}

} // namespace
} // namespace audrel::testing
