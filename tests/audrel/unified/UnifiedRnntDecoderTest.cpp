/*
 * Checks the RNN-T greedy loop that turns encoder frames into token emissions, using stub
 * predictor and joint networks that record every run. For each frame the decoder asks the joint
 * for a decision. A token is emitted at the frame's global index (offset plus local frame), fed to
 * the predictor and tried on the same frame again, at most maxSymbolsPerFrame times. A blank moves
 * on to the next frame. The last token and the h and c states persist across decode calls until
 * reset(). A call that throws, fails or is cancelled leaves them as they were before that call.
 */
#include <gtest/gtest.h>

#include <asio/error.hpp>

#include <climits>
#include <stdexcept>
#include <system_error>

#include "UnifiedDoubles.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/unified/UnifiedRnntDecoder.h"

namespace audrel {
namespace {

using testing::floatTensor;
using testing::floatValues;
using testing::StubJoint;
using testing::StubPredictor;
using Emission = UnifiedRnntDecoder::Emission;
using Decision = StubJoint::Decision;

constexpr int blank = 1024;
constexpr int hidden = 4;

UnifiedConfig smallConfig(int maxSymbolsPerFrame = 10)
{
    // Two decoder layers and a hidden size of 4 make every state tensor [2, 1, 4]. The blank id,
    // 1024, doubles as the initial token.
    return UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, hidden, blank, maxSymbolsPerFrame);
}

// Encoder output [1, 3, frames] whose frame t holds 100 t + d at channel d.
ml::Tensor encoderFrames(int frames)
{
    // Channels are the outer loop, so the contiguous [1, 3, frames] layout puts 100 t + d at index
    // d * frames + t.
    std::vector<float> values;
    for (int d = 0; d < 3; ++d) {
        for (int t = 0; t < frames; ++t)
            values.push_back(static_cast<float>(100 * t + d));
    }
    return floatTensor({1, 3, frames}, values);
}

class UnifiedRnntDecoderTest : public ::testing::Test {
protected:
    UnifiedRnntDecoderTest() : decoder(predictor, joint, smallConfig()) { }

    // The token passed to each predictor run, in call order. This exposes which token the decoder
    // resumed from.
    std::vector<int> fedTokens() const
    {
        std::vector<int> tokens;
        for (const auto& run : predictor->runs())
            tokens.push_back(run.token);
        return tokens;
    }

    std::shared_ptr<StubPredictor> predictor = std::make_shared<StubPredictor>(hidden);
    std::shared_ptr<StubJoint> joint = std::make_shared<StubJoint>(blank);
    UnifiedRnntDecoder decoder;
};

TEST_F(UnifiedRnntDecoderTest, StartsFromBlankWithZeroStates)
{
    EXPECT_EQ(decoder.lastToken(), blank);
    EXPECT_EQ(decoder.hState().shape(), (std::vector<std::int64_t> {2, 1, hidden}));
    EXPECT_EQ(floatValues(decoder.cState()), std::vector<float>(2 * hidden, 0.0f));

    // Even a frame that emits nothing needs one predictor run first, on blank with zero states, to
    // produce the decoder output the joint consumes.
    EXPECT_TRUE(decoder.decode(encoderFrames(1), {0, 1}, 0).empty());

    ASSERT_EQ(predictor->runs().size(), 1u);
    EXPECT_EQ(predictor->runs()[0].token, blank);
    EXPECT_EQ(predictor->runs()[0].hidden, 0.0f);
    EXPECT_EQ(predictor->runs()[0].cell, 0.0f);
    EXPECT_EQ(predictor->runs()[0].targetLength, 1);
}

TEST_F(UnifiedRnntDecoderTest, ABlankFrameEmitsNothingAndLeavesTheStateAlone)
{
    const ml::Tensor hBefore = decoder.hState();

    EXPECT_TRUE(decoder.decode(encoderFrames(3), {0, 3}, 0).empty());

    EXPECT_EQ(joint->calls(), 3) << "one joint call per frame";
    EXPECT_EQ(predictor->calls(), 1) << "only the initial run";
    EXPECT_EQ(decoder.lastToken(), blank);
    // A blank commits no state, so the stored tensor stays the same object rather than an equal
    // copy.
    EXPECT_TRUE(decoder.hState().sharesMemoryWith(hBefore));
    EXPECT_EQ(floatValues(decoder.hState()), std::vector<float>(2 * hidden, 0.0f));
}

TEST_F(UnifiedRnntDecoderTest, EmitsTokensWithGlobalFramesAndCommitsTheStateOfEachEmission)
{
    // Frame 0 emits 7, then blank. Frame 1 is blank. Frame 2 emits 8 and 9, then blank. Frames are
    // offset by 162, giving 162 and 164, and a missing confidence becomes 0.
    joint->script = {{7, 0.9f}, {blank}, {blank}, {8, 0.8f}, {9, std::nullopt}, {blank}};

    const auto emissions = decoder.decode(encoderFrames(3), {0, 3}, 162);

    EXPECT_EQ(emissions, (std::vector<Emission> {{7, 162, 0.9f}, {8, 164, 0.8f}, {9, 164, 0.0f}}));
    EXPECT_EQ(fedTokens(), (std::vector<int> {blank, 7, 8, 9}));
    // The joint sees the current decoder output: the output of the last fed token.
    std::vector<float> decoderTokens;
    std::vector<float> encoderSteps;
    for (const auto& seen : joint->seen()) {
        decoderTokens.push_back(seen.decoderToken);
        encoderSteps.push_back(seen.encoderStep[1]);
    }
    EXPECT_EQ(decoderTokens, (std::vector<float> {blank, 7, 7, 7, 8, 9}));
    // Channel 1 of frame t is 100 t + 1, so each value shows which local frame the joint was
    // evaluating at that call.
    EXPECT_EQ(encoderSteps, (std::vector<float> {1, 1, 101, 201, 201, 201}));
    // Stored: the state from which run(lastToken) gives the next decoder output.
    EXPECT_EQ(decoder.lastToken(), 9);
    // The stub advances the hidden state by 1 per predictor run. Only the runs after 7, 8 and 9
    // count, since the initial blank run starts from zeros.
    EXPECT_EQ(floatValues(decoder.hState()).front(), 3.0f) << "three committed steps of +1";
    EXPECT_EQ(floatValues(decoder.cState()).front(), 6.0f);
}

TEST_F(UnifiedRnntDecoderTest, StopsAFrameAfterMaxSymbolsPerFrame)
{
    // Eleven non-blank decisions: frame 0 stops after ten, and frame 1 takes the eleventh and then
    // a blank. That makes 10 + 2 = 12 joint calls.
    joint->script = std::vector<Decision>(11, Decision {5, 0.5f});
    joint->script.push_back({blank});

    const auto emissions = decoder.decode(encoderFrames(2), {0, 2}, 0);

    ASSERT_EQ(emissions.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(emissions[i].frame, 0) << i;
    EXPECT_EQ(emissions[10].frame, 1) << "the eleventh result belongs to the next frame";
    EXPECT_EQ(joint->calls(), 12);

    UnifiedRnntDecoder none(predictor, joint, smallConfig(0));
    EXPECT_TRUE(none.decode(encoderFrames(2), {0, 2}, 0).empty());
    EXPECT_EQ(joint->calls(), 12) << "with a limit of 0 every frame is skipped";
    // A negative limit is rejected when the decoder is built, not during decoding.
    EXPECT_THROW(UnifiedRnntDecoder(predictor, joint, smallConfig(-1)), std::invalid_argument);
}

TEST_F(UnifiedRnntDecoderTest, KeepsItsStateBetweenCallsUntilReset)
{
    joint->script = {{3, 0.5f}, {blank}, {blank}, {4, 0.5f}, {blank}};
    const ml::Tensor encoded = encoderFrames(2);

    // The first call stores token 3. The second call must run the predictor on 3 again, from the
    // state one step on, to rebuild the decoder output before judging frame 1.
    EXPECT_EQ(decoder.decode(encoded, {0, 1}, 0), (std::vector<Emission> {{3, 0, 0.5f}}));
    EXPECT_EQ(decoder.decode(encoded, {1, 2}, 0), (std::vector<Emission> {}));
    EXPECT_EQ(fedTokens(), (std::vector<int> {blank, 3, 3})) << "the second call resumes from token 3";
    EXPECT_EQ(predictor->runs()[2].hidden, 1.0f);

    decoder.reset();
    EXPECT_EQ(decoder.lastToken(), blank);
    EXPECT_EQ(decoder.decode(encoded, {0, 1}, 0), (std::vector<Emission> {{4, 0, 0.5f}}));
    EXPECT_EQ(predictor->runs()[3].token, blank);
    EXPECT_EQ(predictor->runs()[3].hidden, 0.0f);
    EXPECT_EQ(predictor->runs()[3].cell, 0.0f);
}

TEST_F(UnifiedRnntDecoderTest, AnEmptyRangeRunsThePredictorOnceAndChangesNothing)
{
    joint->script = {{3, 0.5f}, {blank}};
    decoder.decode(encoderFrames(1), {0, 1}, 0);
    const auto lastBefore = decoder.lastToken();
    const auto hBefore = floatValues(decoder.hState());

    // A range with no frames still performs the predictor run that rebuilds the decoder output. It
    // calls the joint zero times and commits nothing.
    EXPECT_TRUE(decoder.decode(encoderFrames(1), {1, 1}, 0).empty());

    EXPECT_EQ(predictor->calls(), 3);
    EXPECT_EQ(joint->calls(), 2);
    EXPECT_EQ(decoder.lastToken(), lastBefore);
    EXPECT_EQ(floatValues(decoder.hState()), hBefore);
}

TEST_F(UnifiedRnntDecoderTest, CopiesEncoderStepsWhateverTheStrides)
{
    // The same [1, 3, 4] values stored time-major: strides [12, 1, 3].
    std::vector<float> timeMajor;
    for (int t = 0; t < 4; ++t) {
        for (int d = 0; d < 3; ++d)
            timeMajor.push_back(static_cast<float>(100 * t + d));
    }
    // Element (0, d, t) sits at offset d + 3 t, so the channels of one time step are adjacent
    // rather than spread frames apart.
    const ml::Tensor transposed = ml::Tensor::wrap(timeMajor.data(), ml::ElementType::float32, {1, 3, 4}, {12, 1, 3});

    for (int t = 0; t < 4; ++t) {
        const ml::Tensor step = UnifiedRnntDecoder::extractEncoderStep(transposed, t);
        EXPECT_EQ(step.shape(), (std::vector<std::int64_t> {1, 3, 1}));
        // The extracted step must match the contiguous tensor's step value for value, whatever
        // strides the source has.
        EXPECT_EQ(floatValues(step), floatValues(UnifiedRnntDecoder::extractEncoderStep(encoderFrames(4), t))) << t;
        EXPECT_EQ(floatValues(step).back(), static_cast<float>(100 * t + 2));
    }
}

TEST_F(UnifiedRnntDecoderTest, ARangeOutsideTheEncoderOutputIsRefused)
{
    EXPECT_THROW(decoder.decode(encoderFrames(2), {0, 3}, 0), std::invalid_argument);
    EXPECT_THROW(decoder.decode(encoderFrames(2), {2, 1}, 0), std::invalid_argument);
    EXPECT_THROW(decoder.decode(floatTensor({1, 6}, std::vector<float>(6)), {0, 1}, 0), std::invalid_argument);
    joint->script = {{3, 0.5f}};
    // The joint emits at local frame 1, and 1 + INT_MAX does not fit an int. The emission is
    // refused, and the token 3 is never committed.
    EXPECT_THROW(decoder.decode(encoderFrames(2), {1, 2}, INT_MAX), std::overflow_error);
    EXPECT_EQ(decoder.lastToken(), blank);
}

struct FailureRow {
    const char* label;
    bool predictorFails;
    const char* omitted;
    std::string message;
};

TEST_F(UnifiedRnntDecoderTest, MissingOutputsFailAndKeepTheStoredState)
{
    const FailureRow rows[] = {
        {"decoder output", true, "decoder", "ASR processing failed: Unified decoder failed"},
        {"hidden state", true, "h_out", "ASR processing failed: Unified decoder failed"},
        {"cell state", true, "c_out", "ASR processing failed: Unified decoder failed"},
        {"token id", false, "token_id", "ASR processing failed: Unified joint decision missing token_id"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.label);
        auto predictorStub = std::make_shared<StubPredictor>(hidden);
        auto jointStub = std::make_shared<StubJoint>(blank);
        // The first decode emits 3 and stores it. In the second decode, the broken network starts
        // omitting the named output from its call after the current count onward.
        jointStub->script = {{3, 0.5f}, {blank}, {4, 0.5f}};
        UnifiedRnntDecoder subject(predictorStub, jointStub, smallConfig());
        subject.decode(encoderFrames(1), {0, 1}, 0);
        const auto hBefore = floatValues(subject.hState());
        // Break the network after the first frame's work, inside the second call.
        auto& broken = row.predictorFails ? static_cast<testing::StubNetwork&>(*predictorStub) : *jointStub;
        const int healthyCalls = broken.calls() + 1;
        broken.beforePrediction = [&broken, healthyCalls, omitted = std::string(row.omitted)](int call) {
            if (call >= healthyCalls)
                broken.omittedOutputs = {omitted};
        };

        try {
            subject.decode(encoderFrames(2), {0, 2}, 0);
            ADD_FAILURE() << "decoded";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(error.description(), row.message);
        }
        // Stored token and h state are still those of the first decode, although the second one
        // had already started emitting 4.
        EXPECT_EQ(subject.lastToken(), 3);
        EXPECT_EQ(floatValues(subject.hState()), hBefore);
    }
}

TEST_F(UnifiedRnntDecoderTest, StopsInsideTheLoopWhenCancelled)
{
    joint->script = std::vector<Decision>(4, Decision {6, 0.5f});
    std::stop_source stop;
    // The stop is requested during the third joint call, which still returns a token. Cancellation
    // is detected before the predictor run that would feed that token.
    joint->beforePrediction = [&stop](int call) {
        if (call == 2)
            stop.request_stop();
    };

    try {
        decoder.decode(encoderFrames(5), {0, 5}, 0, stop.get_token());
        ADD_FAILURE() << "decoded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    EXPECT_EQ(joint->calls(), 3);
    EXPECT_EQ(predictor->calls(), 3) << "the run after the third emission is not started";
    // The two emissions committed within the cancelled call are discarded together with it, so the
    // decoder is back at its initial blank, zero state.
    EXPECT_EQ(decoder.lastToken(), blank);
    EXPECT_EQ(floatValues(decoder.hState()), std::vector<float>(2 * hidden, 0.0f));

    std::stop_source already;
    already.request_stop();
    // With a stop already requested, decode throws before even the initial predictor run.
    EXPECT_THROW(decoder.decode(encoderFrames(1), {0, 1}, 0, already.get_token()), std::system_error);
    EXPECT_EQ(predictor->calls(), 3) << "no network runs once cancelled";
}

} // namespace
} // namespace audrel
