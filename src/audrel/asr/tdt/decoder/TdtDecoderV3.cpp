/*
 * Greedy TDT decoding of one encoder window. Each step evaluates the joint network at the current
 * frame against the cached prediction-network output and maps the decision's duration bin to a
 * frame advance. Blanks are skipped without rerunning the prediction network. Each kept token is
 * recorded with its global frame and fed to the prediction network. The shared TdtDecoderState
 * carries the hidden and cell tensors, last token, cached prediction and the overshoot past the
 * window end from call to call, so windows must be decoded in order with one state. A last window
 * gets an extra flush over its final frames and clears the carried position.
 */
#include "audrel/asr/tdt/decoder/TdtDecoderV3.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/decoder/EncoderFrameView.h"
#include "audrel/asr/tdt/decoder/ReusableJointInputProvider.h"
#include "audrel/asr/tdt/decoder/TdtDurationMapping.h"
#include "audrel/asr/tdt/decoder/TokenLanguageFilter.h"
#include "audrel/shared/ANEMemoryUtils.h"
#include "audrel/shared/ASRConstants.h"
#include "audrel/shared/AudrelLogger.h"
#include "audrel/shared/Cancellation.h"
#include "audrel/shared/TensorFill.h"

namespace audrel {

namespace {

// The probability clamped to [0, 1]; 0 when it is not finite.
float tokenConfidence(float probability)
{
    // NaN and infinities score 0 instead of being clamped to an end of the range.
    if (!std::isfinite(probability))
        return 0;
    return std::clamp(probability, 0.0f, 1.0f);
}

// The tensors of one decode call, allocated once and refilled in place.
struct CallTensors {
    ml::Tensor targets;      // int32 [1, 1]
    ml::Tensor targetLength; // int32 [1], always 1
    ReusableJointInputProvider provider;
    TdtModelInference::JointOutputBackings jointOutputs;
};

CallTensors allocateCallTensors(std::int64_t encoderWidth)
{
    // targets is rewritten with each token fed to the prediction network. targetLength is set once
    // to 1, since every run feeds exactly one token.
    ml::Tensor targets = ml::Tensor::make(ml::ElementType::int32, {1, 1});
    ml::Tensor targetLength = ml::Tensor::make(ml::ElementType::int32, {1});
    *targetLength.data<std::int32_t>() = 1;
    // The encoder step is sized by the view's hidden width and the decoder step by the fixed
    // predictor width. Both are refilled before joint evaluations.
    ml::Tensor encoderStep = ANEMemoryUtils::createAlignedArray({1, encoderWidth, 1}, ml::ElementType::float32, true);
    ml::Tensor decoderStep = ANEMemoryUtils::createAlignedArray(
        {1, ASRConstants::decoderHiddenSize, 1}, ml::ElementType::float32, true);
    return CallTensors {std::move(targets), std::move(targetLength),
        ReusableJointInputProvider(std::move(encoderStep), std::move(decoderStep)),
        {ml::Tensor::make(ml::ElementType::int32, {1, 1, 1}), ml::Tensor::make(ml::ElementType::float32, {1, 1, 1}),
            ml::Tensor::make(ml::ElementType::int32, {1, 1, 1})}};
}

} // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config) : logger_(makeLogger("TDT")), config_(std::move(config)) {}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const ml::Tensor& encoderOutput, int encoderSequenceLength,
    int actualAudioFrames, const ml::Model& decoderModel, const ml::Model& jointModel, TdtDecoderState& state,
    int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset, std::optional<Language> language,
    const Vocabulary* vocabulary, std::optional<int> emitTokensAfterGlobalFrame,
    std::optional<int> initialTimeIndexOverride, const std::stop_token& cancellation)
{
    const TdtConfig& tdt = config_.tdtConfig;
    const int blank = tdt.blankId;

    // 1. Too short to decode: nothing is run, the state is untouched.
    if (encoderSequenceLength < 2)
        return TdtHypothesis(state);

    // 2. The view checks the output's shape, width and element type.
    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize);

    // Frames past actualAudioFrames are treated as padding. With 188 encoder frames and 150 audio
    // frames, decoding stops before frame 150 and last is 149.
    const int effectiveLength = std::min(encoderSequenceLength, actualAudioFrames);
    const int last = effectiveLength - 1;
    const auto safe = [last](int frame) { return std::min(frame, last); };

    // 3. Start frame.
    int t = 0;
    // The start frame is chosen in priority order: an explicit override first; then
    // contextFrameAdjustment for a state with no carried jump; then standardOverlapFrames when the
    // carried jump and the adjustment are both exactly 0; otherwise the jump plus the adjustment,
    // floored at 0. Example: a jump of 3 with an adjustment of -10 gives max(0, -7) = 0.
    if (initialTimeIndexOverride)
        t = *initialTimeIndexOverride;
    else if (!state.timeJump)
        t = contextFrameAdjustment;
    else if (*state.timeJump == 0 && contextFrameAdjustment == 0)
        t = ASRConstants::standardOverlapFrames;
    else
        t = std::max(0, *state.timeJump + contextFrameAdjustment);

    // 4. Nothing left to decode in this window.
    if (t >= effectiveLength)
        return TdtHypothesis(state);

    // 5. Per-call tensors.
    CallTensors tensors = allocateCallTensors(frames.hiddenSize);
    TdtHypothesis hypothesis(state);

    // One prediction-network run on `token`, the state tensors written in place.
    const auto runPredictor = [&](int token) -> ml::Tensor {
        *tensors.targets.data<std::int32_t>() = token;
        const ml::NamedTensors inputs {{"targets", tensors.targets}, {"target_length", tensors.targetLength},
            {"h_in", state.hiddenState}, {"c_in", state.cellState}};
        const ml::NamedTensors outputs
            = modelInference_.predict(decoderModel, inputs, {{"h_out", state.hiddenState}, {"c_out", state.cellState}});
        state.update(outputs);
        const auto found = outputs.find("decoder");
        // A missing or invalid decoder output throws, so the whole window fails without a partial
        // hypothesis.
        if (found == outputs.end() || !found->second.isValid())
            throw ASRError::processingFailed("Invalid decoder output");
        return found->second;
    };

    // The prediction output for this step: the cached one, else a run on the last token.
    const auto currentPrediction = [&]() -> ml::Tensor {
        if (state.predictorOutput)
            return *state.predictorOutput;
        // Without a cached output, the predictor runs on the last fed token, or on blank when none
        // has been fed yet.
        return runPredictor(state.lastToken.value_or(blank));
    };

    // Top-k alternatives are requested only when a language is set, since only the language hint
    // reads them.
    const bool wantTopK = language.has_value();
    const auto evaluate = [&](int frame) {
        return modelInference_.runJointPrepared(jointModel, frames, frame, tensors.provider, tensors.jointOutputs,
            wantTopK);
    };

    // The language hint, for non-blank main-loop decisions.
    const auto applyLanguageHint = [&](const TdtJointDecision& decision, int& token, float& confidence) {
        if (!language || vocabulary == nullptr || !decision.topKIds || decision.topKIds->empty()
            || !decision.topKLogits)
            return;
        if (token == blank)
            return;
        const Script preferred = script(*language);
        const auto found = vocabulary->find(token);
        // A token is replaced only when its text without the word boundary is non-empty and not
        // made of the preferred script. Boundary-only tokens and tokens already in the preferred
        // script are kept. When filterTopK finds no candidate, the original token stays as well.
        if (found != vocabulary->end() && !TokenLanguageFilter::withoutWordBoundary(found->second).empty()
            && !TokenLanguageFilter::isMadeOfScript(found->second, preferred)) {
            if (const auto choice
                = TokenLanguageFilter::filterTopK(*decision.topKIds, *decision.topKLogits, *vocabulary, preferred)) {
                token = choice->token;
                confidence = tokenConfidence(choice->probability);
            }
        }
        // For a non-English Latin-script language, this second check runs on the token the script
        // filter may already have replaced. An English-blocklisted token is swapped for a top-k
        // alternative when one is found.
        if (preferred == Script::latin && *language != Language::english
            && TokenLanguageFilter::isEnglishBlocklisted(token)) {
            if (const auto choice = TokenLanguageFilter::applyEnglishBlocklist(
                    *decision.topKIds, *decision.topKLogits, *vocabulary, blank)) {
                token = choice->token;
                confidence = tokenConfidence(choice->probability);
            }
        }
    };

    const auto keepToken = [&](int token, int globalFrame, float confidence, int duration) {
        // A token before the threshold is still fed to the predictor and still advances the state
        // by the caller. It is only left out of the hypothesis and its score.
        if (emitTokensAfterGlobalFrame && globalFrame < *emitTokensAfterGlobalFrame)
            return; // decoded as context, not kept
        hypothesis.ySequence.push_back(token);
        hypothesis.timestamps.push_back(globalFrame);
        hypothesis.tokenConfidences.push_back(confidence);
        hypothesis.tokenDurations.push_back(duration);
        hypothesis.score += confidence;
    };

    // 6. Priming a fresh state with the blank.
    if (!state.lastToken && !state.predictorOutput) {
        zeroElements(state.hiddenState);
        zeroElements(state.cellState);
        state.predictorOutput = runPredictor(blank);
    }

    // 7. Main loop.
    int emittedTokens = 0;
    int symbolsAtFrame = 0;
    constexpr int noFrame = std::numeric_limits<int>::min();
    int emissionFrame = noFrame; // frame of the previous emission, while counted
    while (t < effectiveLength) {
        throwIfCancelled(cancellation);

        const ml::Tensor prediction = currentPrediction();
        // The decoder-step input is prepared once per outer iteration. The blank-skipping loop
        // below reuses it, because the prediction does not change until a token is fed.
        TdtModelInference::normalizeDecoderProjection(prediction, tensors.provider.decoderStep());

        TdtJointDecision decision = evaluate(safe(t));
        int token = decision.token;
        float confidence = tokenConfidence(decision.probability);
        int duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        applyLanguageHint(decision, token, confidence);
        // A blank always advances at least one frame, so the loop cannot stall. A non-blank
        // zero-duration token may stay on its frame, but a second one at a frame with a counted
        // emission is pushed one frame on. Example: A then B, both at frame 40 with duration 0. A
        // is counted at 40, and B gets duration 1, so t becomes 41.
        if (token == blank)
            duration = std::max(1, duration);
        else if (duration == 0 && emissionFrame != noFrame && emissionFrame == t && symbolsAtFrame >= 1)
            duration = 1; // a second zero-duration token at one frame moves on

        // current is the frame the decision was made at and becomes the token's timestamp. t moves
        // to the frame of the next decision.
        int current = t;
        t += duration;
        bool active = t < effectiveLength;

        // Blank skipping: the cached prediction output serves every blank step.
        while (token == blank && active) {
            throwIfCancelled(cancellation);
            decision = evaluate(safe(t));
            token = decision.token;
            confidence = tokenConfidence(decision.probability);
            duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            applyLanguageHint(decision, token, confidence);
            if (token == blank)
                duration = std::max(1, duration);
            current = t;
            t += duration;
            active = t < effectiveLength;
        }

        // A token whose duration reaches past the window is neither kept nor fed.
        if (!active || token == blank)
            continue;

        // Going over maxTokensPerChunk ends the main loop without keeping that token. The
        // end-of-window handling still runs, including the flush of a last window.
        if (++emittedTokens > tdt.maxTokensPerChunk)
            break;

        keepToken(token, globalFrameOffset + current, confidence, duration);
        // Caching the prediction now lets the next iteration's currentPrediction reuse it without
        // another network run.
        state.predictorOutput = runPredictor(token);

        // Per-frame limit.
        bool forceAdvance = false;
        // Emissions are counted per frame. A repeat emission at the same frame increments the
        // count and forces one frame on once the count reaches maxSymbolsPerStep. When
        // maxSymbolsPerStep is 1 or less, every emission forces the advance.
        if (emissionFrame != noFrame && current == emissionFrame) {
            ++symbolsAtFrame;
            forceAdvance = symbolsAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep > 1) {
            symbolsAtFrame = 1;
            emissionFrame = current;
        } else {
            forceAdvance = true;
        }
        if (forceAdvance) {
            symbolsAtFrame = 0;
            emissionFrame = noFrame;
            // The forced advance is capped at last, so a step near the end keeps t inside the
            // window.
            t = std::min(last, t + 1);
        }
        state.lastToken = token;
    }

    // 8. Final flush of a last window: the last frames once more with the newest context.
    if (isLastChunk && tdt.maxSymbolsPerStep >= 1) {
        // n is the view's usable frame count, min(time extent, encoderSequenceLength), which may
        // exceed effectiveLength. Candidate frames are clamped to n - 1.
        const int n = static_cast<int>(frames.count);
        int blankRun = 0;
        for (int step = 0; step < tdt.maxSymbolsPerStep; ++step) {
            throwIfCancelled(cancellation);
            const ml::Tensor prediction = currentPrediction();
            TdtModelInference::normalizeDecoderProjection(prediction, tensors.provider.decoderStep());

            // Flush steps cycle through three frames: the current position, the last audio frame
            // and the one before it. Example: with n 188, effectiveLength 150 and t 152, the
            // candidates are 152, 149 and 148.
            const int candidates[3]
                = {std::min(n - 1, t), std::min(n - 1, last), std::min(n - 1, std::max(0, effectiveLength - 2))};
            const TdtJointDecision decision = evaluate(candidates[step % 3]);
            const int token = decision.token;
            const float confidence = tokenConfidence(decision.probability);
            int duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);

            if (token != blank) {
                // A flushed token is timestamped at min(last, t), not at the candidate frame that
                // was evaluated.
                keepToken(token, globalFrameOffset + std::min(last, t), confidence, duration);
                blankRun = 0;
                state.predictorOutput = runPredictor(token);
                state.lastToken = token;
            } else {
                ++blankRun;
            }
            // Whether the token is blank or not, t advances at least one frame, capped at
            // effectiveLength. The flush ends after maxSymbolsPerStep steps or after
            // consecutiveBlankLimit blanks in a row, whichever comes first.
            duration = std::max(1, duration);
            t = std::min(effectiveLength, t + duration);
            if (blankRun >= tdt.consecutiveBlankLimit)
                break;
        }
        state.predictorOutput.reset();
    }

    // 9. State at the end. A non-last window keeps the prediction output of its last fed token,
    // so that a continuing call does not run the network on that token a second time.
    if (isLastChunk) {
        state.timeJump.reset();
        state.predictorOutput.reset();
    } else {
        // The overshoot past this window's end is carried into the next call's start frame.
        // Example: effectiveLength 150 ending at t 153 stores 3. The value is negative when the
        // token limit ended the loop early.
        state.timeJump = t - effectiveLength;
    }
    // After a punctuation token the cached prediction is dropped. The next call then reruns the
    // predictor on that token through currentPrediction, and skips priming because lastToken is
    // set.
    if (state.lastToken && ASRConstants::isPunctuationToken(*state.lastToken))
        state.predictorOutput.reset();
    hypothesis.lastToken = state.lastToken;
    hypothesis.decState = state;
    return hypothesis;
}

} // namespace audrel
