/*
 * Runs speech recognition: audio buffers or files are converted to float samples, padded to one
 * model window, run through the preprocessor, an optional separate encoder and a version-specific
 * TDT decoder, then assembled into an ASRResult with text, token timings and confidence. Public
 * calls hop onto a strand, so model handles and the vocabulary are touched by one operation at a
 * time. Inputs longer than one window go through ChunkProcessor with a pool of extra managers
 * sharing the same models, and progress is reported through ProgressEmitter sessions. Models must
 * be installed, through the constructor or loadModels, before transcribing; cleanup drops them,
 * and input tensors are borrowed from the shared MLArrayCache.
 */
#include "audrel/asr/tdt/AsrManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/AudioSampleSource.h"
#include "audrel/asr/tdt/ChunkProcessor.h"
#include "audrel/asr/tdt/decoder/TdtDecoderV2.h"
#include "audrel/asr/tdt/decoder/TdtDecoderV3.h"
#include "audrel/ml/PredictionIo.h"
#include "audrel/shared/ASRConstants.h"
#include "audrel/shared/Cancellation.h"
#include "audrel/shared/CancellableOperation.h"
#include "audrel/shared/MLArrayCache.h"
#include "audrel/shared/SignedDecimal.h"

namespace audrel {

namespace {

// Inputs up to this many samples are zero-padded to it and decoded in one pass; longer inputs are
// chunked.
constexpr int windowSamples = ASRConstants::maxModelSamples;
constexpr int frameSamples = ASRConstants::samplesPerEncoderFrame;
constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so processing times are not affected by wall-clock adjustments.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Hands a pooled tensor back on every way out of the inference step.
class PooledTensor {
public:
    // Borrows an array of the requested shape and type from the process-wide pool.
    PooledTensor(std::vector<std::int64_t> shape, ml::ElementType type)
        : tensor_(MLArrayCache::shared().getArray(shape, type))
    {
    }
    ~PooledTensor() { MLArrayCache::shared().returnArray(tensor_); }
    // Copying is deleted, which also suppresses any implicit move, so the borrowed array is
    // returned exactly once, by this object's destructor, even when inference throws.
    PooledTensor(const PooledTensor&) = delete;
    PooledTensor& operator=(const PooledTensor&) = delete;
    const ml::Tensor& tensor() const { return tensor_; }

private:
    ml::Tensor tensor_;
};

// The encoder's declared inputs from the preprocessor's output, any missing ones from the
// preprocessor's own input.
ml::NamedTensors encoderInput(const ml::Model& encoder, const ml::NamedTensors& preprocessorOutput,
    const ml::NamedTensors& preprocessorInput)
{
    // Fast path: when the preprocessor already produced every input the encoder declares, its
    // output is passed through unchanged.
    const auto& names = encoder.inputNames();
    const bool complete = std::all_of(names.begin(), names.end(),
        [&](const std::string& name) { return preprocessorOutput.contains(name); });
    if (complete)
        return preprocessorOutput;
    // Each declared name is taken from the preprocessor output first, then from the preprocessor
    // input. For example, an encoder needing "audio_length" that the preprocessor did not emit
    // gets the "audio_length" tensor built for the preprocessor.
    ml::NamedTensors input;
    for (const std::string& name : names) {
        if (const auto found = preprocessorOutput.find(name); found != preprocessorOutput.end()) {
            input.emplace(name, found->second);
        } else if (const auto fallback = preprocessorInput.find(name); fallback != preprocessorInput.end()) {
            input.emplace(name, fallback->second);
        } else {
            // Builds a comma-separated list of the map's keys, for the error message only.
            const auto joined = [](const ml::NamedTensors& tensors) {
                std::string list;
                for (const auto& [key, value] : tensors)
                    list += (list.empty() ? "" : ", ") + key;
                return list;
            };
            throw ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: "
                + joined(preprocessorOutput) + ", fallback inputs: " + joined(preprocessorInput));
        }
    }
    return input;
}

// Element 0 of "encoder_length" as an integer.
int firstElementAsInteger(const ml::Tensor& tensor)
{
    // Only int32 and float32 are accepted. A float value is truncated toward zero by the cast, and
    // any other element type throws.
    if (tensor.type() == ml::ElementType::int32)
        return *tensor.data<std::int32_t>();
    if (tensor.type() == ml::ElementType::float32)
        return static_cast<int>(*tensor.data<float>());
    throw ASRError::processingFailed("Invalid encoder output length");
}

// TDT_EMISSION_DELAY_FRAMES, 1 when unset, empty or not an integer.
int emissionDelayFrames()
{
    // The variable is read on every call, so a change in the environment applies to the next
    // timing build.
    const char* value = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (value == nullptr)
        return 1;
    return parseSignedDecimal(value).value_or(1);
}

std::string replacingWordBoundaries(std::string text)
{
    const std::string_view boundary = ASRConstants::sentencePieceWordBoundary;
    // The search resumes at at + 1, just past the single space written in place of the marker. For
    // example, "▁hello▁world" becomes " hello world"; the leading space is not trimmed here.
    for (std::size_t at = text.find(boundary); at != std::string::npos; at = text.find(boundary, at + 1))
        text.replace(at, boundary.size(), " ");
    return text;
}

} // namespace

std::shared_ptr<AsrManager> AsrManager::make(asio::any_io_executor executor, ASRConfig config,
    std::optional<AsrModels> models)
{
    // The manager must be owned by a shared_ptr, because the strand hops and worker pools call
    // shared_from_this.
    return std::make_shared<AsrManager>(std::move(executor), std::move(config), std::move(models));
}

AsrManager::AsrManager(asio::any_io_executor executor, ASRConfig config, std::optional<AsrModels> models,
    bool prewarmTensorPool)
    : executor_(executor)
    , strand_(asio::make_strand(executor))
    , logger_("ASR")
    , config_(std::move(config))
    , progressEmitter_(ProgressEmitter::make(executor))
{
    // When models are given here, the manager is usable at once, without loadModels.
    if (models)
        install(std::move(*models));
    // The chunk workers of a long recognition skip this: prewarming adds tensors to the pool
    // on every call, and the first manager has warmed it already.
    if (prewarmTensorPool) {
        // Prewarming is posted to the executor, so the constructor does not wait for the pool to
        // allocate tensors.
        asio::post(executor, [] {
            MLArrayCache::shared().prewarm({{{1, windowSamples}, ml::ElementType::float32},
                {{1}, ml::ElementType::int32},
                {{2, 1, ASRConstants::decoderHiddenSize}, ml::ElementType::float32}});
        });
    }
    // The emitter is a coroutine parameter rather than a lambda capture, so the coroutine frame
    // holds its own copy. A capture would live in the lambda temporary, which is gone once
    // co_spawn returns.
    auto ensureStream = [](std::shared_ptr<ProgressEmitter> emitter) -> asio::awaitable<void> {
        (void)co_await emitter->ensureSession();
    };
    asio::co_spawn(executor, ensureStream(progressEmitter_), asio::detached);
}

template <typename Operation>
auto AsrManager::onStrand(Operation operation)
{
    // Runs the operation on this manager's strand and lets the caller await its result. The
    // captured shared_ptr keeps the manager alive until the operation finishes, even if the caller
    // drops its reference.
    return asio::co_spawn(
        strand_, [self = shared_from_this(), operation = std::move(operation)]() mutable { return operation(*self); },
        asio::use_awaitable);
}

void AsrManager::install(AsrModels models)
{
    // The handles and vocabulary are copied out before models is moved into asrModels_. Moving
    // first would leave these copies reading from a moved-from object.
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
    vocabulary_ = models.vocabulary;
    asrModels_ = std::move(models);
}

asio::awaitable<void> AsrManager::loadModels(AsrModels models)
{
    return onStrand([models = std::move(models)](AsrManager& manager) mutable -> asio::awaitable<void> {
        manager.logger_.info("Loading AsrManager with provided models");
        manager.install(std::move(models));
        manager.logger_.info("AsrManager loaded successfully with provided models");
        co_return;
    });
}

bool AsrManager::available() const
{
    // The decoder and joint models are always needed. Without version information, or with a fused
    // encoder, only the preprocessor is needed besides them, because inference then skips the
    // separate encoder.
    if (!decoderModel_ || !jointModel_)
        return false;
    if (!asrModels_ || hasFusedEncoder(asrModels_->version))
        return preprocessorModel_ != nullptr;
    return preprocessorModel_ && encoderModel_;
}

asio::awaitable<bool> AsrManager::isAvailable()
{
    return onStrand([](AsrManager& manager) -> asio::awaitable<bool> { co_return manager.available(); });
}

asio::awaitable<int> AsrManager::decoderLayerCount()
{
    return onStrand([](AsrManager& manager) -> asio::awaitable<int> {
        // Gives 1 only for tdtCtc110m and 2 otherwise, including when no models are loaded.
        // transcribeLongAudio computes the same value directly.
        co_return manager.asrModels_ && manager.asrModels_->version == AsrModelVersion::tdtCtc110m ? 1 : 2;
    });
}

asio::awaitable<ASRResult> AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
    std::optional<Language> language)
{
    // decoderState is captured by reference, so the caller must keep it alive until the awaited
    // result arrives. runCancellable supplies the stop token.
    auto operation = [self = shared_from_this(), samples = std::move(samples), &decoderState, language](
                         std::stop_token cancellation) mutable {
        return self->transcribeSamples(std::move(samples), decoderState, language, std::move(cancellation));
    };
    return runCancellable<ASRResult>(strand_, std::move(operation));
}

asio::awaitable<ASRResult> AsrManager::transcribe(AudioBuffer buffer, TdtDecoderState& decoderState,
    std::optional<Language> language)
{
    auto operation = [self = shared_from_this(), buffer = std::move(buffer), &decoderState, language](
                         std::stop_token cancellation) mutable {
        return self->transcribeBuffer(std::move(buffer), decoderState, language, std::move(cancellation));
    };
    return runCancellable<ASRResult>(strand_, std::move(operation));
}

asio::awaitable<ASRResult> AsrManager::transcribe(std::filesystem::path file, TdtDecoderState& decoderState,
    std::optional<Language> language)
{
    auto operation = [self = shared_from_this(), file = std::move(file), &decoderState, language](
                         std::stop_token cancellation) {
        return self->transcribeFile(file, decoderState, language, std::move(cancellation));
    };
    return runCancellable<ASRResult>(strand_, std::move(operation));
}

// The conversions run on the strand: the caller's executor is not held up by them.
asio::awaitable<ASRResult> AsrManager::transcribeBuffer(AudioBuffer buffer, TdtDecoderState& decoderState,
    std::optional<Language> language, std::stop_token cancellation)
{
    std::vector<float> samples = audioConverter_.convert(buffer);
    co_return co_await transcribeSamples(std::move(samples), decoderState, language, std::move(cancellation));
}

asio::awaitable<ASRResult> AsrManager::transcribeFile(std::filesystem::path file, TdtDecoderState& decoderState,
    std::optional<Language> language, std::stop_token cancellation)
{
    // A file that cannot be converted throws here, before any model runs or progress session
    // opens.
    std::vector<float> samples = audioConverter_.convertFile(file);
    co_return co_await transcribeSamples(std::move(samples), decoderState, language, std::move(cancellation));
}

asio::awaitable<ASRResult> AsrManager::transcribeSamples(std::vector<float> samples, TdtDecoderState& decoderState,
    std::optional<Language> language, std::stop_token cancellation)
{
    // Only inputs longer than one window, which take the chunked path, open a progress session.
    const bool reportsProgress = samples.size() > static_cast<std::size_t>(windowSamples);
    if (reportsProgress)
        (void)co_await progressEmitter_->ensureSession();
    std::exception_ptr failure;
    ASRResult result;
    try {
        result = co_await transcribeWithState(std::move(samples), decoderState, language, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (reportsProgress) {
        // The session is closed as failed or finished before the error is rethrown, so listeners
        // never see a session left open.
        if (failure)
            co_await progressEmitter_->failSession(failure);
        else
            co_await progressEmitter_->finishSession();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

asio::awaitable<ASRResult> AsrManager::transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
    std::optional<Language> language, std::stop_token cancellation)
{
    if (!available())
        throw ASRError::notInitialized();
    // Too-short input, including empty input, is rejected before timing starts, so it never
    // reaches the models.
    if (samples.size() < static_cast<std::size_t>(ASRConstants::minimumRequiredSamples(config_.sampleRate)))
        throw ASRError::invalidAudioData();
    const Clock::time_point started = Clock::now();
    if (samples.size() > static_cast<std::size_t>(windowSamples))
        co_return co_await transcribeLongAudio(samples, language, std::move(cancellation), started);

    // Whole frames when that fits the window, so that the last frame is not cut short.
    const std::size_t count = samples.size();
    // Rounds the count up to whole encoder frames. With a frame of F samples, a count of 2.5F
    // gives aligned = 3F. The rounded value is used as the audio length only when it still fits
    // the window; otherwise the raw count is kept.
    const std::size_t aligned = (count + frameSamples - 1) / frameSamples * frameSamples;
    int originalLength = static_cast<int>(count);
    if (count < aligned && aligned <= static_cast<std::size_t>(windowSamples))
        originalLength = static_cast<int>(aligned);
    // Pads with zeros to the full window. The models always get a window-sized signal, while
    // originalLength tells them how much of it is real.
    samples.resize(static_cast<std::size_t>(windowSamples), 0.0f);

    // A single pass is treated as the last chunk, at frame offset 0, with no context adjustment.
    const InferenceResult inference = executeMLInferenceWithTimings(samples, originalLength, std::nullopt,
        decoderState, 0, true, 0, language, std::nullopt, std::nullopt, cancellation);
    // Duration is computed from the unpadded count, not the padded window.
    co_return assembleResult(inference.hypothesis, count, secondsSince(started));
}

asio::awaitable<ASRResult> AsrManager::transcribeLongAudio(const std::vector<float>& samples,
    std::optional<Language> language, std::stop_token cancellation, Clock::time_point started)
{
    // samples refers to transcribeWithState's vector, which stays alive because that coroutine is
    // suspended awaiting this one.
    ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(samples), config_, 2.0, frameSamples, 0);
    const bool v3 = asrModels_ && asrModels_->version == AsrModelVersion::v3;
    const int layers = asrModels_ && asrModels_->version == AsrModelVersion::tdtCtc110m ? 1 : 2;
    const std::weak_ptr<AsrManager> weakSelf = weak_from_this();
    const std::shared_ptr<ProgressEmitter> emitter = progressEmitter_;
    // The handler keeps only a weak reference to the manager, so chunk progress does not extend
    // its lifetime, and forwardProgress drops reports once it is gone.
    ChunkProcessor::ProgressHandler progress = [weakSelf, emitter](double value) {
        return forwardProgress(weakSelf, emitter, value);
    };
    const auto chunks = co_await processor.decodeChunks(makeWorkerPool(config_.parallelChunkConcurrency), executor_,
        layers, language, std::move(progress), cancellation, v3);
    const std::vector<TimedToken> merged = processor.mergeAll(chunks, ChunkProcessor::spliceSafeTokenIds(vocabulary_));
    // The merged tokens are split into the hypothesis's parallel vectors, so that assembleResult
    // treats both paths alike.
    TdtHypothesis tokens;
    for (const TimedToken& token : merged) {
        tokens.ySequence.push_back(token.token);
        tokens.timestamps.push_back(token.timestamp);
        tokens.tokenConfidences.push_back(token.confidence);
        tokens.tokenDurations.push_back(token.duration);
    }
    co_return assembleResult(tokens, samples.size(), secondsSince(started));
}

asio::awaitable<void> AsrManager::forwardProgress(std::weak_ptr<AsrManager> manager,
    std::shared_ptr<ProgressEmitter> emitter, double progress)
{
    if (manager.expired())
        co_return;
    // Out-of-range values are clamped before reporting; for example, 1.02 is reported as 1.0.
    co_await emitter->report(std::clamp(progress, 0.0, 1.0));
}

std::vector<std::shared_ptr<ChunkWorker>> AsrManager::makeWorkerPool(int count)
{
    // This manager is always the first worker. Without models, or when fewer than two workers are
    // requested, it is the only one.
    std::vector<std::shared_ptr<ChunkWorker>> pool {shared_from_this()};
    const int size = std::max(1, count);
    if (!asrModels_ || size < 2)
        return pool;
    // For count 4 the pool holds this manager and three new ones. They share its model handles and
    // config and skip prewarming the tensor pool.
    for (int i = 1; i < size; ++i)
        pool.push_back(std::make_shared<AsrManager>(executor_, config_, asrModels_, false));
    // The logger is created once and shared by every pool build.
    static const ObservableLogger chunkLogger("ChunkProcessor");
    chunkLogger.write(lirra::log::Level::debug, "ChunkProcessor using worker pool of size " + std::to_string(size));
    return pool;
}

asio::awaitable<TdtHypothesis> AsrManager::executeChunkInference(ChunkInference inference,
    TdtDecoderState& decoderState)
{
    // Runs on this worker's own strand, so workers in a pool decode in parallel while each stays
    // serial. decoderState must outlive the awaited call.
    return onStrand([inference = std::move(inference), &decoderState](
                        AsrManager& manager) mutable -> asio::awaitable<TdtHypothesis> {
        co_return manager
            .executeMLInferenceWithTimings(inference.samples, inference.originalLength, inference.actualAudioFrames,
                decoderState, inference.contextFrameAdjustment, inference.isLastChunk, inference.globalFrameOffset,
                inference.language, std::nullopt, std::nullopt, inference.cancellation)
            .hypothesis;
    });
}

const ml::PredictionOptions& AsrManager::predictionOptions()
{
    // Default options are created once, on first use, and reused for every prediction.
    if (!predictionOptions_)
        predictionOptions_.emplace();
    return *predictionOptions_;
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(const std::vector<float>& paddedAudio,
    std::optional<int> originalLength, std::optional<int> actualAudioFrames, TdtDecoderState& decoderState,
    int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset, std::optional<Language> language,
    std::optional<int> emitTokensAfterGlobalFrame, std::optional<int> initialTimeIndexOverride,
    const std::stop_token& cancellation)
{
    const auto sampleCount = static_cast<std::int64_t>(paddedAudio.size());
    const PooledTensor audioSignal({1, sampleCount}, ml::ElementType::float32);
    ml::writeElements(paddedAudio.data(), audioSignal.tensor());
    ml::Tensor audioLength = ml::Tensor::make(ml::ElementType::int32, {1});
    *audioLength.data<std::int32_t>() = originalLength.value_or(static_cast<int>(sampleCount));
    const ml::NamedTensors preprocessorInput {{"audio_signal", audioSignal.tensor()}, {"audio_length", audioLength}};

    if (!preprocessorModel_)
        throw ASRError::notInitialized();
    // Cancellation is checked only before each model call; a prediction already running is not
    // interrupted.
    throwIfCancelled(cancellation);
    ml::NamedTensors output = preprocessorModel_->predict(preprocessorInput, predictionOptions());
    // With a fused encoder no separate encoder model is loaded, and the preprocessor's own output
    // must already contain "encoder" and "encoder_length".
    if (encoderModel_) {
        const ml::NamedTensors input = encoderInput(*encoderModel_, output, preprocessorInput);
        throwIfCancelled(cancellation);
        output = encoderModel_->predict(input, predictionOptions());
    }

    const auto encoder = output.find("encoder");
    if (encoder == output.end() || !encoder->second.isValid())
        throw ASRError::processingFailed("Invalid encoder output");
    const auto length = output.find("encoder_length");
    if (length == output.end() || !length->second.isValid() || length->second.count() < 1)
        throw ASRError::processingFailed("Invalid encoder output length");
    const int encoderSequenceLength = firstElementAsInteger(length->second);
    // The frame count bounds decoding to real audio: it is the chunk's value when given, otherwise
    // it is derived from the unpadded length.
    const int frames = actualAudioFrames.value_or(static_cast<int>(
        ASRConstants::calculateEncoderFrames(originalLength.value_or(static_cast<int>(sampleCount)))));

    if (!asrModels_ || !decoderModel_ || !jointModel_)
        throw ASRError::notInitialized();
    TdtHypothesis hypothesis = decode(encoder->second, encoderSequenceLength, frames, decoderState,
        contextFrameAdjustment, isLastChunk, globalFrameOffset, language, emitTokensAfterGlobalFrame,
        initialTimeIndexOverride, cancellation);
    return InferenceResult {std::move(hypothesis), encoderSequenceLength};
}

TdtHypothesis AsrManager::decode(const ml::Tensor& encoderOutput, int encoderSequenceLength, int actualAudioFrames,
    TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
    std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
    std::optional<int> initialTimeIndexOverride, const std::stop_token& cancellation) const
{
    const AsrModelVersion version = asrModels_->version;
    // The decoder works on a copy whose blank id and encoder hidden size match the loaded version,
    // so config_ itself is never changed.
    ASRConfig adapted = config_;
    if (adapted.tdtConfig.blankId != blankId(version))
        adapted.tdtConfig.blankId = blankId(version);
    if (adapted.encoderHiddenSize != encoderHiddenSize(version))
        adapted.encoderHiddenSize = encoderHiddenSize(version);

    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        // These versions decode without script filtering, so a language hint is only logged and
        // dropped.
        if (language) {
            logger_.write(lirra::log::Level::debug,
                "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is "
                    + std::string(caseName(version)) + ".");
        }
        return TdtDecoderV2(adapted).decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames,
            *decoderModel_, *jointModel_, decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset,
            cancellation);
    case AsrModelVersion::v3:
        // Only v3 decoding receives the language hint and the vocabulary, which it needs to filter
        // tokens by script.
        return TdtDecoderV3(adapted).decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames,
            *decoderModel_, *jointModel_, decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset,
            language, &vocabulary_, emitTokensAfterGlobalFrame, initialTimeIndexOverride, cancellation);
    case AsrModelVersion::tdtJa:
        if (language) {
            logger_.write(lirra::log::Level::debug,
                "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
                "Japanese output is always kept.");
        }
        // tdtJa uses the v3 decoder with no language, no vocabulary and no frame overrides, so its
        // output is never filtered.
        return TdtDecoderV3(adapted).decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames,
            *decoderModel_, *jointModel_, decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset,
            std::nullopt, nullptr, std::nullopt, std::nullopt, cancellation);
    }
    // Reached only for a version value outside the cases above.
    throw ASRError::notInitialized();
}

ASRResult AsrManager::assembleResult(const TdtHypothesis& tokens, std::size_t sampleCount, double processingTime) const
{
    ASRResult result;
    result.text = convertTokensToText(tokens.ySequence);
    result.tokenTimings = createTokenTimings(tokens.ySequence, tokens.timestamps, tokens.tokenConfidences,
        tokens.tokenDurations);
    // The text counts as empty when it has no non-whitespace character. That selects the minimum
    // confidence no matter what the token scores are.
    const bool isEmpty = result.text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    result.confidence = calculateConfidence(static_cast<int>(tokens.ySequence.size()), isEmpty, tokens.tokenConfidences);
    result.duration = static_cast<double>(sampleCount) / static_cast<double>(config_.sampleRate);
    result.processingTime = processingTime;
    return result;
}

std::string AsrManager::convertTokensToText(const std::vector<int>& tokenIds) const
{
    std::string text;
    for (int id : tokenIds) {
        // Ids missing from the vocabulary are skipped silently here, though the timings below
        // still list them.
        if (const auto found = vocabulary_.find(id); found != vocabulary_.end())
            text += found->second;
    }
    text = replacingWordBoundaries(std::move(text));
    // Only spaces and tabs are trimmed. For example, the pieces "▁he" and "llo" join to " hello",
    // which is returned as "hello"; text of only spaces and tabs gives "".
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& tokenIds,
    const std::vector<int>& timestamps, const std::vector<float>& confidences,
    const std::vector<int>& tokenDurations) const
{
    // Any length mismatch among ids, timestamps and confidences gives no timings at all, rather
    // than a partial list.
    if (tokenIds.empty() || timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size())
        return {};
    const bool durationsKnown = !tokenDurations.empty();
    // When durations are present but shorter than the ids, the extra tokens are dropped.
    const std::size_t count = durationsKnown ? std::min(tokenIds.size(), tokenDurations.size()) : tokenIds.size();
    struct Entry {
        int id;
        int timestamp;
        float confidence;
        int duration;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({tokenIds[i], timestamps[i], confidences[i], durationsKnown ? tokenDurations[i] : 0});
    // The sort is stable, so tokens with equal timestamps keep their emission order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.timestamp < b.timestamp; });

    const int delay = emissionDelayFrames();
    // Shifts each start back by the emission delay, never below frame 0. With delay 1, timestamp 3
    // starts at 2 × frameSeconds, and timestamp 0 starts at 0.
    const auto startOf = [delay](int timestamp) { return std::max(0, timestamp - delay) * frameSeconds; };
    std::vector<TokenTiming> timings;
    timings.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const double start = startOf(entry.timestamp);
        double end = start + frameSeconds;
        // A known positive duration spans at least one frame. Without one, a token runs until the
        // next token's start, but never less than one frame, and the last token gets exactly one
        // frame.
        if (durationsKnown && entry.duration > 0)
            end = start + std::max(entry.duration * frameSeconds, frameSeconds);
        else if (i + 1 < entries.size())
            end = std::max(startOf(entries[i + 1].timestamp), start + frameSeconds);
        // Guarantees endTime ≥ startTime + 0.001, whatever the frame length is.
        end = std::max(end, start + 0.001);
        const auto found = vocabulary_.find(entry.id);
        // Unknown ids get the placeholder "token_" followed by the id, so every decoded token
        // keeps a timing entry.
        std::string token = found != vocabulary_.end() ? found->second : "token_" + std::to_string(entry.id);
        timings.push_back(TokenTiming {replacingWordBoundaries(std::move(token)), entry.id, start, end, entry.confidence});
    }
    return timings;
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const
{
    // An empty transcript always scores the minimum, even when its tokens have scores.
    if (isEmpty)
        return ASRConstants::minConfidence;
    // Missing or mismatched token scores yield a neutral 0.5, with a warning.
    if (tokenConfidences.empty() || static_cast<int>(tokenConfidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    double sum = 0;
    for (float confidence : tokenConfidences)
        sum += confidence;
    const auto mean = static_cast<float>(sum / static_cast<double>(tokenConfidences.size()));
    // The mean is clamped to the configured bounds; for example, scores 0.9 and 0.7 give 0.8 if
    // that lies inside them.
    return std::clamp(mean, ASRConstants::minConfidence, ASRConstants::maxConfidence);
}

asio::awaitable<std::shared_ptr<ProgressStream>> AsrManager::transcriptionProgressStream()
{
    // Not routed through the strand: it returns whatever the emitter's ensureSession yields.
    return progressEmitter_->ensureSession();
}

asio::awaitable<void> AsrManager::reset()
{
    return onStrand([](AsrManager& manager) -> asio::awaitable<void> {
        // Reset only clears the tensor pool; the models stay loaded. The clear is posted, so it
        // may still be pending when this returns.
        asio::post(manager.executor_, [] { MLArrayCache::shared().clear(); });
        co_return;
    });
}

asio::awaitable<void> AsrManager::cleanup()
{
    return onStrand([](AsrManager& manager) -> asio::awaitable<void> {
        // Once the handles are dropped, available() is false, so any later transcription throws
        // notInitialized until models are loaded again.
        manager.asrModels_.reset();
        manager.preprocessorModel_.reset();
        manager.encoderModel_.reset();
        manager.decoderModel_.reset();
        manager.jointModel_.reset();
        asio::post(manager.executor_, [] { MLArrayCache::shared().clear(); });
        manager.logger_.info("AsrManager resources cleaned up");
        co_return;
    });
}

} // namespace audrel
