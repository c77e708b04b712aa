/*
 * Drives TdtDecoderV3, and once TdtDecoderV2, end to end over ScriptedPredictor and ScriptedJoint
 * through Harness, which holds every decode argument with defaults for a 40-frame last window.
 * Each test scripts the joint's decisions, then checks the hypothesis against the models' records:
 * the frames the joint saw, the tokens fed to the predictor and whether bound buffers were reused.
 * The tests cover the start frame, blank skipping, zero-duration and per-frame symbol limits, the
 * token cap, the emission threshold, the final flush and the state carried to the next window.
 * They also cover confidence clamping, encoder and decoder layouts, cancellation and every
 * processing failure message.
 */
#include <cmath>
#include <stop_token>
#include <system_error>

#include <asio/error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptedModels.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/decoder/TdtDecoderV2.h"
#include "audrel/asr/tdt/decoder/TdtDecoderV3.h"

namespace audrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr int blank = testBlank;

// A non-blank decision for token with its duration bin and probability; with no top-K lists the
// language filter has nothing to choose from.
JointStep emit(int token, int durationBin = 1, float probability = 0.9f) { return JointStep {token, probability, durationBin}; }
JointStep blankStep(int durationBin = 1) { return JointStep {blank, 0.9f, durationBin}; }

// One decode call over scripted networks.
struct Harness {
    ScriptedPredictor predictor;
    ScriptedJoint joint;
    ASRConfig config;
    // Like the models, the state outlives each decode, so a test can preset it and inspect it
    // afterwards.
    TdtDecoderState state {2};
    // By default 40 frames of 1024 hidden values in the hidden-then-time layout, all of them
    // counted as real audio.
    ml::Tensor encoder = makeEncoderOutput(40);
    int encoderSequenceLength = 40;
    int actualAudioFrames = 40;
    int contextFrameAdjustment = 0;
    bool isLastChunk = true;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    const Vocabulary* vocabulary = nullptr;
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<int> initialTimeIndexOverride;
    std::stop_source stop;

    // Builds a new decoder from config on every call, so config changes made before decode take
    // effect, while the models, state and stop source are reused.
    TdtHypothesis decode()
    {
        TdtDecoderV3 decoder(config);
        return decoder.decodeWithTimings(encoder, encoderSequenceLength, actualAudioFrames, predictor, joint, state,
            contextFrameAdjustment, isLastChunk, globalFrameOffset, language, vocabulary, emitTokensAfterGlobalFrame,
            initialTimeIndexOverride, stop.get_token());
    }
};

TEST(TdtDecoderTest, EncoderOutputOfOneFrameRunsNoModel)
{
    Harness run;
    // With encoderSequenceLength 1 nothing runs, and the state is not even primed.
    run.encoderSequenceLength = 1;
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(run.joint.evaluations, 0);
    EXPECT_TRUE(run.predictor.fedTokens.empty());
    EXPECT_FALSE(run.state.predictorOutput.has_value());
}

TEST(TdtDecoderTest, StartBeyondTheEffectiveLengthRunsNoModel)
{
    Harness run;
    run.actualAudioFrames = 12;
    // Starting at 12 on 12 real frames leaves no frame to decode.
    run.initialTimeIndexOverride = 12;
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(run.joint.evaluations, 0);
    EXPECT_TRUE(run.predictor.fedTokens.empty());
}

struct StartCase {
    const char* name;
    std::optional<int> timeJump;
    int contextFrameAdjustment;
    std::optional<int> initialTimeIndexOverride;
    int expectedFirstFrame;
};

void PrintTo(const StartCase& value, std::ostream* os) { *os << value.name; }

class TdtDecoderStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(TdtDecoderStartTest, FirstJointEvaluationIsAtTheStartFrame)
{
    const StartCase& c = GetParam();
    Harness run;
    // Not the last chunk, so no flush evaluations follow; only the first frame is checked.
    run.isLastChunk = false;
    run.state.timeJump = c.timeJump;
    run.contextFrameAdjustment = c.contextFrameAdjustment;
    run.initialTimeIndexOverride = c.initialTimeIndexOverride;
    run.decode();
    ASSERT_FALSE(run.joint.frames.empty());
    EXPECT_EQ(run.joint.frames.front(), c.expectedFirstFrame);
}

// A fresh state starts at the context adjustment, and a carried jump starts at jump plus context,
// clamped at 0 (-3 + 1 gives 0); the override replaces both, and a zero jump with zero context
// starts at frame 25.
INSTANTIATE_TEST_SUITE_P(StartFrames, TdtDecoderStartTest,
    ::testing::Values(StartCase {"FreshStateStartsAtTheContextAdjustment", std::nullopt, 1, std::nullopt, 1},
        StartCase {"FreshStateWithoutContextStartsAtZero", std::nullopt, 0, std::nullopt, 0},
        StartCase {"ZeroJumpAndZeroContextSkipTheStandardOverlap", 0, 0, std::nullopt, 25},
        StartCase {"NegativeJumpIsClampedToZero", -3, 1, std::nullopt, 0},
        StartCase {"JumpPlusContext", 4, 1, std::nullopt, 5},
        StartCase {"OverrideWins", 4, 1, 7, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TdtDecoderTest, FreshStateIsPrimedWithTheBlankOnZeroedTensors)
{
    Harness run;
    // The first predictor run still sees h_in 0, so the decoder clears a fresh state before
    // priming it.
    run.state.hiddenState.data<float>()[0] = 42.0f;
    run.decode();
    ASSERT_FALSE(run.predictor.fedTokens.empty());
    EXPECT_EQ(run.predictor.fedTokens.front(), blank);
    EXPECT_EQ(run.predictor.hiddenSeen.front(), 0.0f);
    // Every blank step reuses the primed output: the joint always saw the blank's output.
    EXPECT_EQ(run.predictor.fedTokens.size(), 1u);
    EXPECT_THAT(run.joint.decoderTokens, ::testing::Each(blank));
}

TEST(TdtDecoderTest, EmitsPlannedTokensWithFramesDurationsAndConfidences)
{
    Harness run;
    // Frame 0: token 5 for 2 frames; frame 2: blank for 3; frame 5: token 6 for 1 frame (bin 1);
    // frame 6: token 7 that stays (bin 0); then blanks.
    run.joint.plan = {emit(5, 2, 0.5f), blankStep(3), emit(6, 1, 0.25f), emit(7, 0, 0.75f)};
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_THAT(hypothesis.ySequence, ElementsAre(5, 6, 7));
    EXPECT_THAT(hypothesis.timestamps, ElementsAre(0, 5, 6));
    EXPECT_THAT(hypothesis.tokenDurations, ElementsAre(2, 1, 0));
    EXPECT_THAT(hypothesis.tokenConfidences, ElementsAre(0.5f, 0.25f, 0.75f));
    // The score sums the kept probabilities: 0.5 + 0.25 + 0.75 = 1.5.
    EXPECT_FLOAT_EQ(hypothesis.score, 1.5f);
    // The joint evaluates frames 0, 0 + 2, 2 + 3 and 5 + 1, then frame 6 again because token 7 has
    // duration 0.
    EXPECT_THAT(std::vector<int>(run.joint.frames.begin(), run.joint.frames.begin() + 5), ElementsAre(0, 2, 5, 6, 6));
    // Blank first (priming), then each emitted token exactly once.
    EXPECT_THAT(run.predictor.fedTokens, ElementsAre(blank, 5, 6, 7));
    // Every predictor run and joint evaluation wrote into the buffers the decoder bound, and every
    // sampled encoder value matched its frame.
    EXPECT_THAT(run.predictor.stateWrittenInPlace, ::testing::Each(true));
    EXPECT_TRUE(run.joint.outputsWrittenInPlace);
    EXPECT_TRUE(run.joint.encoderFramesIntact);
    // The joint saw the prediction output of the token fed last.
    EXPECT_THAT(std::vector<int>(run.joint.decoderTokens.begin(), run.joint.decoderTokens.begin() + 5),
        ElementsAre(blank, 5, 5, 6, 7));
    EXPECT_EQ(hypothesis.lastToken, 7);
    EXPECT_EQ(run.state.lastToken, 7);
}

TEST(TdtDecoderTest, BlankSkippingNeverRerunsThePredictionNetwork)
{
    Harness run;
    // Blanks of 1, 2 and 4 frames take the joint to 0, 1, 3 and 7; the predictor runs only for the
    // priming blank and token 9.
    run.joint.plan = {blankStep(1), blankStep(2), blankStep(4), emit(9, 1)};
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_THAT(hypothesis.ySequence, ElementsAre(9));
    EXPECT_THAT(hypothesis.timestamps, ElementsAre(7));
    EXPECT_THAT(std::vector<int>(run.joint.frames.begin(), run.joint.frames.begin() + 4), ElementsAre(0, 1, 3, 7));
    EXPECT_THAT(run.predictor.fedTokens, ElementsAre(blank, 9));
}

TEST(TdtDecoderTest, BlankWithZeroDurationAdvancesOneFrameAndTheFlushStopsAfterFiveBlanks)
{
    Harness run;
    run.actualAudioFrames = 30;
    // A blank at bin 0 still moves one frame, so the main loop visits all 30 real frames and
    // leaves t at 30; on this 40-frame encoder the first flush frame is min(39, 30) = 30.
    run.joint.fallback = blankStep(0);
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_TRUE(hypothesis.ySequence.empty());
    std::vector<int> expected;
    for (int frame = 0; frame < 30; ++frame)
        expected.push_back(frame);
    // The flush: frames min(n-1, t), last, L-2, then t again (t moved on by one each step).
    for (int frame : {30, 29, 28, 30, 29})
        expected.push_back(frame);
    EXPECT_THAT(run.joint.frames, ElementsAreArray(expected));
    EXPECT_THAT(run.predictor.fedTokens, ElementsAre(blank));
}

TEST(TdtDecoderTest, RepeatedZeroDurationTokenEmitsTwoPerFrame)
{
    Harness run;
    run.isLastChunk = false;
    run.actualAudioFrames = 3;
    // Each evaluation answers token 11 at bin 0; the second of two tokens at one frame is given
    // duration 1, so pairs land on frames 0 and 1 and a single token on frame 2.
    run.joint.fallback = emit(11, 0);
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_THAT(hypothesis.timestamps, ElementsAre(0, 0, 1, 1, 2));
    EXPECT_THAT(hypothesis.tokenDurations, ElementsAre(0, 1, 0, 1, 0));
    // At the last frame the second token's duration reaches past the window: neither kept nor fed.
    EXPECT_THAT(run.joint.frames, ElementsAre(0, 0, 1, 1, 2, 2));
    EXPECT_THAT(run.predictor.fedTokens, ElementsAre(blank, 11, 11, 11, 11, 11));
    // The pointer ends exactly at 3 = actualAudioFrames, so the jump carried to the next window is
    // 0.
    ASSERT_TRUE(run.state.timeJump.has_value());
    EXPECT_EQ(*run.state.timeJump, 0);
}

struct SymbolLimitCase {
    const char* name;
    int maxSymbolsPerStep;
    std::vector<int> timestamps;
    std::vector<int> durations;
};

void PrintTo(const SymbolLimitCase& value, std::ostream* os) { *os << value.name; }

class TdtDecoderSymbolLimitTest : public ::testing::TestWithParam<SymbolLimitCase> {};

TEST_P(TdtDecoderSymbolLimitTest, ForcedAdvanceFollowsTheLimit)
{
    const SymbolLimitCase& c = GetParam();
    Harness run;
    run.isLastChunk = false;
    run.actualAudioFrames = 6;
    // The cap of 8 tokens ends the DefaultLimit and LimitOne runs; every evaluation answers token
    // 11 at bin 0.
    run.config.tdtConfig.maxSymbolsPerStep = c.maxSymbolsPerStep;
    run.config.tdtConfig.maxTokensPerChunk = 8;
    run.joint.fallback = emit(11, 0);
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_EQ(hypothesis.timestamps, c.timestamps);
    EXPECT_EQ(hypothesis.tokenDurations, c.durations);
}

INSTANTIATE_TEST_SUITE_P(Limits, TdtDecoderSymbolLimitTest,
    ::testing::Values(
        // The second zero-duration token at a frame moves on by itself; 10 is never reached.
        SymbolLimitCase {"DefaultLimit", 10, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 0, 1, 0, 1, 0, 1}},
        // Two at a frame reach the limit: the forced advance skips a frame.
        SymbolLimitCase {"LimitTwo", 2, {0, 0, 2, 2, 4, 4, 5}, {0, 1, 0, 1, 0, 1, 0}},
        // Every emission forces an advance; the last frame repeats until the token cap.
        SymbolLimitCase {"LimitOne", 1, {0, 1, 2, 3, 4, 5, 5, 5}, {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TdtDecoderTest, TheTokenAfterTheCapEndsTheMainLoopUnfed)
{
    Harness run;
    // 151 one-frame tokens on a 188-frame window: the default config keeps 150, and the 151st, at
    // frame 150, ends the main loop.
    run.encoder = makeEncoderOutput(188);
    run.encoderSequenceLength = 188;
    run.actualAudioFrames = 188;
    for (int i = 0; i < 151; ++i)
        run.joint.plan.push_back(emit(100 + (i % 50), 1));
    const TdtHypothesis hypothesis = run.decode();
    ASSERT_EQ(hypothesis.ySequence.size(), 150u);
    EXPECT_EQ(hypothesis.timestamps.back(), 149);
    // Blank priming, 150 emissions; the 151st is not fed; the flush saw only blanks.
    EXPECT_EQ(run.predictor.fedTokens.size(), 151u);
    // 151 main-loop evaluations, then 5 flush blanks.
    EXPECT_EQ(run.joint.evaluations, 151 + 5);
    EXPECT_EQ(run.joint.frames[151], 151); // the flush resumes where the pointer stood
}

TEST(TdtDecoderTest, TokensBeforeTheEmissionThresholdAreContextOnly)
{
    Harness run;
    // With offset 90, tokens at local 0, 4 and 8 fall at global 90, 94 and 98, below 100, so they
    // only feed the predictor; token 4 at local 12 is global 102 and is kept, and only its 0.9
    // enters the score.
    run.globalFrameOffset = 90;
    run.emitTokensAfterGlobalFrame = 100;
    run.joint.plan = {emit(1, 4), emit(2, 4), emit(3, 4), emit(4, 1)}; // frames 0, 4, 8, 12
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_THAT(hypothesis.ySequence, ElementsAre(4));
    EXPECT_THAT(hypothesis.timestamps, ElementsAre(102));
    EXPECT_THAT(run.predictor.fedTokens, ElementsAre(blank, 1, 2, 3, 4));
    EXPECT_FLOAT_EQ(hypothesis.score, 0.9f);
}

TEST(TdtDecoderTest, FinalFlushVisitsTheLastFramesAndKeepsUnadjustedDurations)
{
    Harness run;
    run.actualAudioFrames = 10;
    run.globalFrameOffset = 100;
    // Main loop: one blank of 4 frames at 0, 4, 8 leaves t = 12 past L = 10.
    run.joint.plan = {blankStep(4), blankStep(4), blankStep(4),
        // Flush step 0 at min(n-1, 12) = 12: token 21 with bin 0 (kept with 0, advances 1).
        emit(21, 0),
        // Step 1 at last = 9: token 22 bin 2. Step 2 at L-2 = 8: blank.
        emit(22, 2), blankStep(0)};
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_THAT(hypothesis.ySequence, ElementsAre(21, 22));
    // Both flush tokens are stamped at the last real frame, 100 + 9 = 109, whatever frame they
    // were evaluated at.
    EXPECT_THAT(hypothesis.timestamps, ElementsAre(109, 109));
    EXPECT_THAT(hypothesis.tokenDurations, ElementsAre(0, 2));
    EXPECT_THAT(std::vector<int>(run.joint.frames.begin(), run.joint.frames.begin() + 6), ElementsAre(0, 4, 8, 12, 9, 8));
    EXPECT_THAT(run.predictor.fedTokens, ElementsAre(blank, 21, 22));
    // After the last window the cache and the jump are cleared, while lastToken keeps the final
    // token.
    EXPECT_FALSE(run.state.predictorOutput.has_value());
    EXPECT_FALSE(run.state.timeJump.has_value());
    EXPECT_EQ(run.state.lastToken, 22);
}

TEST(TdtDecoderTest, NotLastWindowHasNoFlushAndRecordsTheJump)
{
    Harness run;
    run.isLastChunk = false;
    run.actualAudioFrames = 10;
    run.joint.plan = {blankStep(4), emit(5, 4), blankStep(4)}; // 0, 4 (token to 8), 8 -> 12
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_THAT(hypothesis.ySequence, ElementsAre(5));
    EXPECT_EQ(run.joint.evaluations, 3);
    // The pointer ends at 12 on a 10-frame window, so the carried jump is 12 - 10 = 2.
    EXPECT_EQ(run.state.timeJump, 2);
    // The cache holds the output for the last fed token.
    ASSERT_TRUE(run.state.predictorOutput.has_value());
    // Element 0 of the cached output holds the fed token, here 5.
    EXPECT_EQ(run.state.predictorOutput->data<float>()[0], 5.0f);
}

TEST(TdtDecoderTest, PunctuationAsLastTokenClearsTheCache)
{
    Harness run;
    run.isLastChunk = false;
    run.actualAudioFrames = 6;
    // With 7883 as the last token the cache is left empty, even though this is not the last
    // window.
    run.joint.plan = {emit(7883, 4)};
    run.decode();
    EXPECT_EQ(run.state.lastToken, 7883);
    EXPECT_FALSE(run.state.predictorOutput.has_value());
}

TEST(TdtDecoderTest, ContinuingStateWithoutCacheRunsThePredictorOnItsLastToken)
{
    Harness run;
    run.isLastChunk = false;
    // A carried lastToken without a cached output makes the decoder run the predictor on 33
    // instead of priming with the blank; decoding starts at jump 1 plus context 0.
    run.state.lastToken = 33;
    run.state.timeJump = 1;
    run.contextFrameAdjustment = 0;
    run.joint.plan = {emit(34, 1)};
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_THAT(run.joint.frames.front(), 1);
    EXPECT_THAT(std::vector<int>(run.predictor.fedTokens.begin(), run.predictor.fedTokens.begin() + 2), ElementsAre(33, 34));
    EXPECT_EQ(run.joint.decoderTokens.front(), 33);
    EXPECT_THAT(hypothesis.ySequence, ElementsAre(34));
}

struct ConfidenceCase {
    const char* name;
    float probability;
    float confidence;
};

void PrintTo(const ConfidenceCase& value, std::ostream* os) { *os << value.name; }

class TdtDecoderConfidenceTest : public ::testing::TestWithParam<ConfidenceCase> {};

TEST_P(TdtDecoderConfidenceTest, ProbabilityIsClampedAndNonFiniteIsZero)
{
    Harness run;
    // The single token's probability becomes its confidence: NaN and infinity give 0, other values
    // are clamped to [0, 1], and values inside pass through unchanged.
    run.joint.plan = {emit(5, 1, GetParam().probability)};
    const TdtHypothesis hypothesis = run.decode();
    ASSERT_EQ(hypothesis.tokenConfidences.size(), 1u);
    EXPECT_EQ(hypothesis.tokenConfidences[0], GetParam().confidence);
}

INSTANTIATE_TEST_SUITE_P(Confidences, TdtDecoderConfidenceTest,
    ::testing::Values(ConfidenceCase {"NaN", std::nanf(""), 0.0f}, ConfidenceCase {"Infinite", INFINITY, 0.0f},
        ConfidenceCase {"AboveOne", 1.2f, 1.0f}, ConfidenceCase {"Negative", -0.5f, 0.0f},
        ConfidenceCase {"Inside", 0.375f, 0.375f}),
    [](const auto& info) { return std::string(info.param.name); });

class TdtDecoderLayoutTest : public ::testing::TestWithParam<EncoderLayout> {};

TEST_P(TdtDecoderLayoutTest, EveryEncoderLayoutDecodesIdentically)
{
    Harness run;
    // Every layout must give the same frames and tokens, 0, 0 + 2, 2 + 3, 5 + 4, 9 + 1, on 20 real
    // frames out of 188.
    run.encoder = makeEncoderOutput(188, 1024, GetParam());
    run.encoderSequenceLength = 188;
    run.actualAudioFrames = 20;
    run.joint.plan = {emit(5, 2), blankStep(3), emit(6, 4), emit(7, 1)};
    const TdtHypothesis hypothesis = run.decode();
    EXPECT_TRUE(run.joint.encoderFramesIntact);
    EXPECT_THAT(std::vector<int>(run.joint.frames.begin(), run.joint.frames.begin() + 5), ElementsAre(0, 2, 5, 9, 10));
    EXPECT_THAT(hypothesis.ySequence, ElementsAre(5, 6, 7));
    EXPECT_THAT(hypothesis.timestamps, ElementsAre(0, 5, 9));
}

INSTANTIATE_TEST_SUITE_P(Layouts, TdtDecoderLayoutTest,
    ::testing::Values(EncoderLayout::hiddenThenTime, EncoderLayout::timeThenHidden, EncoderLayout::reversedTime));

TEST(TdtDecoderTest, BothPredictionOutputLayoutsAreAccepted)
{
    for (auto shape : {ScriptedPredictor::DecoderShape::timeThenHidden, ScriptedPredictor::DecoderShape::hiddenThenTime}) {
        Harness run;
        // Either predictor output shape must reach the joint with the fed token in element 0, so
        // the joint sees blank, 5, 6.
        run.predictor.decoderShape = shape;
        run.joint.plan = {emit(5, 1), emit(6, 1)};
        run.decode();
        EXPECT_THAT(std::vector<int>(run.joint.decoderTokens.begin(), run.joint.decoderTokens.begin() + 3),
            ElementsAre(blank, 5, 6));
    }
}

TEST(TdtDecoderTest, V2DecodesWithTheEnglishBlank)
{
    ScriptedPredictor predictor;
    ScriptedJoint joint;
    // V2's blank is 1024, so 8192 is an ordinary token here: it takes frame 0 → 1, then the 1024
    // blank at bin 2 moves from 1 to 3, where token 3 is emitted; priming feeds 1024.
    joint.plan = {emit(8192, 1), JointStep {1024, 0.9f, 2}, emit(3, 1)};
    joint.fallback = JointStep {1024, 0.9f, 1};
    TdtDecoderState state(2);
    TdtDecoderV2 decoder(ASRConfig {});
    EXPECT_EQ(decoder.config().tdtConfig.blankId, 1024);
    const TdtHypothesis hypothesis = decoder.decodeWithTimings(makeEncoderOutput(10), 10, 10, predictor, joint, state,
        0, true, 0);
    EXPECT_THAT(hypothesis.ySequence, ElementsAre(8192, 3));
    EXPECT_EQ(predictor.fedTokens.front(), 1024);
}

// Cancellation.

struct CancelCase {
    const char* name;
    int stopBeforeEvaluation; // -1: before the call
    std::vector<JointStep> plan;
    int expectedEvaluations;
};

void PrintTo(const CancelCase& value, std::ostream* os) { *os << value.name; }

class TdtDecoderCancellationTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(TdtDecoderCancellationTest, StopIsReportedAsOperationAborted)
{
    const CancelCase& c = GetParam();
    Harness run;
    run.actualAudioFrames = 10;
    run.joint.plan = c.plan;
    if (c.stopBeforeEvaluation < 0) {
        run.stop.request_stop();
    } else {
        // The hook requests stop while evaluation n is running, and that evaluation is already
        // counted, so expectedEvaluations counts every evaluation started.
        run.joint.beforeEvaluation = [&run, &c](int number) {
            if (number == c.stopBeforeEvaluation)
                run.stop.request_stop();
        };
    }
    try {
        run.decode();
        FAIL() << "no cancellation";
    } catch (const std::system_error& error) {
        // Cancellation surfaces as a std::system_error carrying asio's operation_aborted, not as
        // an ASRError.
        EXPECT_EQ(error.code(), std::error_code(asio::error::operation_aborted));
    }
    EXPECT_EQ(run.joint.evaluations, c.expectedEvaluations);
}

INSTANTIATE_TEST_SUITE_P(Checks, TdtDecoderCancellationTest,
    ::testing::Values(CancelCase {"BeforeTheFirstIteration", -1, {}, 0},
        // Stopped during evaluation 0 (main loop, blank): the blank-skipping check stops at once.
        CancelCase {"InsideBlankSkipping", 0, {blankStep(1), blankStep(1)}, 1},
        // Stopped during a token's evaluation: the next main-loop iteration stops.
        CancelCase {"AtTheNextMainIteration", 1, {blankStep(1), emit(4, 1), emit(5, 1)}, 2},
        // Main loop: 0, 4, 8 -> 12; stopped during flush step 0: step 1 stops.
        CancelCase {"InsideTheFlush", 3, {blankStep(4), blankStep(4), blankStep(4), blankStep(1)}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Every failure message.

struct FailureCase {
    const char* name;
    std::function<void(Harness&)> arrange;
    std::string message;
};

void PrintTo(const FailureCase& value, std::ostream* os) { *os << value.name; }

class TdtDecoderFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TdtDecoderFailureTest, FailsWithTheFixedMessage)
{
    const FailureCase& c = GetParam();
    Harness run;
    // Every case starts from one planned token 5 and changes a single thing through arrange.
    run.joint.plan = {emit(5, 1)};
    c.arrange(run);
    try {
        run.decode();
        FAIL() << "no failure";
    } catch (const ASRError& error) {
        // Each failure is a processingFailed ASRError whose what() is the payload behind a fixed
        // prefix.
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        EXPECT_EQ(error.payload(), c.message);
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + c.message);
    }
}

ml::Tensor floatTensor(std::vector<std::int64_t> shape) { return ml::Tensor::make(ml::ElementType::float32, std::move(shape)); }

void setOutput(Harness& run, const char* name, ml::Tensor tensor)
{
    // The tamper runs on every joint evaluation and puts the same tensor into the named output
    // each time.
    run.joint.tamper = [name = std::string(name), tensor](ml::NamedTensors& outputs) { outputs[name] = tensor; };
}

void removeOutput(Harness& run, const char* name)
{
    run.joint.tamper = [name = std::string(name)](ml::NamedTensors& outputs) { outputs.erase(name); };
}

void decoderOutput(Harness& run, std::vector<std::int64_t> shape, ml::ElementType type = ml::ElementType::float32)
{
    // From then on every predictor run answers a freshly made tensor of this shape and type as its
    // decoder output.
    run.predictor.customDecoderOutput = [shape, type] { return ml::Tensor::make(type, shape); };
}

// A token-5 decision carrying top-K lists, which the decoder reads only when a language is set.
JointStep withTopK(std::vector<int> ids, std::vector<float> logits)
{
    JointStep step = emit(5, 1);
    step.topKIds = std::move(ids);
    step.topKLogits = std::move(logits);
    return step;
}

// The encoder must be rank 3 with batch 1, an axis 1024 wide, at least one frame and a float type;
// the decoder output likewise needs rank 3, batch 1, a 640-wide axis and a time axis of 1. Bin 5
// lies outside the default duration table. The top-K cases set a language so the lists are read,
// then break their types, their pairing or their lengths.
INSTANTIATE_TEST_SUITE_P(Messages, TdtDecoderFailureTest,
    ::testing::Values(
        FailureCase {"EncoderRank", [](Harness& r) { r.encoder = floatTensor({1, 1024}); },
            "Invalid encoder output shape: [1, 1024]"},
        FailureCase {"EncoderBatch", [](Harness& r) { r.encoder = floatTensor({2, 1024, 40}); },
            "Unsupported batch dimension: 2"},
        FailureCase {"EncoderWidth", [](Harness& r) { r.encoder = floatTensor({1, 100, 50}); },
            "Encoder hidden size mismatch: [1, 100, 50], expected 1024"},
        FailureCase {"EncoderNoFrames", [](Harness& r) { r.encoder = floatTensor({1, 1024, 0}); },
            "Encoder output has no frames"},
        FailureCase {"EncoderType",
            [](Harness& r) { r.encoder = ml::Tensor::make(ml::ElementType::int32, {1, 1024, 40}); },
            "Unsupported encoder output type: 26"},
        FailureCase {"DecoderOutputMissing", [](Harness& r) { r.predictor.omitDecoderOutput = true; },
            "Invalid decoder output"},
        FailureCase {"DecoderRank", [](Harness& r) { decoderOutput(r, {1, 640}); },
            "Invalid decoder projection rank: [1, 640]"},
        FailureCase {"DecoderBatch", [](Harness& r) { decoderOutput(r, {2, 1, 640}); },
            "Unsupported decoder batch dimension: 2"},
        FailureCase {"DecoderType", [](Harness& r) { decoderOutput(r, {1, 1, 640}, ml::ElementType::int32); },
            "Unsupported decoder projection type: 26"},
        FailureCase {"DecoderWidth", [](Harness& r) { decoderOutput(r, {1, 3, 4}); },
            "Decoder projection hidden size mismatch: [1, 3, 4]"},
        FailureCase {"DecoderTimeAxis", [](Harness& r) { decoderOutput(r, {1, 2, 640}); },
            "Decoder projection time axis must be 1: [1, 2, 640]"},
        FailureCase {"TokenMissing", [](Harness& r) { removeOutput(r, "token_id"); },
            "Joint decision output missing token_id"},
        FailureCase {"ProbabilityMissing", [](Harness& r) { removeOutput(r, "token_prob"); },
            "Joint decision output missing token_prob"},
        FailureCase {"DurationMissing", [](Harness& r) { removeOutput(r, "duration"); },
            "Joint decision output missing duration"},
        FailureCase {"TokenOfTwoElements",
            [](Harness& r) { setOutput(r, "token_id", ml::Tensor::make(ml::ElementType::int32, {1, 2})); },
            "Joint decision returned unexpected tensor shapes"},
        FailureCase {"DurationBinOutOfRange", [](Harness& r) { r.joint.plan = {emit(5, 5)}; },
            "Duration bin index out of range: 5"},
        FailureCase {"TopKIdsType",
            [](Harness& r) {
                r.language = Language::english;
                r.joint.plan = {withTopK({5}, {1.0f})};
                setOutput(r, "top_k_ids", floatTensor({1, 1}));
            },
            "Expected Int32 for top_k_ids, got 0"},
        FailureCase {"TopKLogitsType",
            [](Harness& r) {
                r.language = Language::english;
                r.joint.plan = {withTopK({5}, {1.0f})};
                setOutput(r, "top_k_logits", ml::Tensor::make(ml::ElementType::int32, {1, 1}));
            },
            "Expected Float32 for top_k_logits, got 26"},
        FailureCase {"TopKUnpaired",
            [](Harness& r) {
                r.language = Language::english;
                r.joint.plan = {withTopK({5, 6}, {1.0f, 0.5f})};
                removeOutput(r, "top_k_logits");
            },
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        FailureCase {"TopKLengths",
            [](Harness& r) {
                r.language = Language::english;
                r.joint.plan = {withTopK({5, 6, 7}, {1.0f, 0.5f})};
            },
            "Joint decision top-K length mismatch: 3 vs 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TdtDecoderTest, TopKIsNotReadWithoutALanguage)
{
    Harness run;
    run.joint.plan = {withTopK({5, 6, 7}, {1.0f, 0.5f})}; // mismatched, but never read
    EXPECT_THAT(run.decode().ySequence, ElementsAre(5));
}

TEST(TdtDecoderTest, ARuntimeFailureIsPassedOnUnchanged)
{
    Harness run;
    // A ModelError thrown at evaluation 2 must reach the caller as that same ModelError with its
    // message, not wrapped in an ASRError.
    run.joint.beforeEvaluation = [](int number) {
        if (number == 2)
            throw ml::ModelError(ml::ModelError::Kind::runtime, "graph failed");
    };
    try {
        run.decode();
        FAIL() << "no failure";
    } catch (const ml::ModelError& error) {
        EXPECT_STREQ(error.what(), "graph failed");
    }
}

} // namespace
} // namespace audrel::testing
