#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "audrel/asr/ASRConfig.h"
#include "audrel/asr/ASRResult.h"
#include "audrel/asr/Language.h"
#include "audrel/asr/TokenTiming.h"
#include "audrel/asr/Vocabulary.h"
#include "audrel/asr/tdt/AsrModels.h"
#include "audrel/asr/tdt/ChunkWorker.h"
#include "audrel/asr/tdt/decoder/TdtDecoderState.h"
#include "audrel/asr/tdt/decoder/TdtHypothesis.h"
#include "audrel/download/ObservableLogger.h"
#include "audrel/download/ProgressEmitter.h"
#include "audrel/shared/AudioConverter.h"

namespace audrel {

// The TDT recognition manager: samples -> preprocessor -> encoder -> TDT decoder -> ASRResult.
// Its operations run one at a time on its own strand and are reentrant at their waits; a
// recognition holds the strand while its networks run. Recordings longer than one window go
// through ChunkProcessor, up to `parallelChunkConcurrency` windows at once on further managers
// that share the opened networks. Cancelling the awaiting coroutine stops a recognition before
// its next prediction or decode step with asio::error::operation_aborted.
class AsrManager : public ChunkWorker, public std::enable_shared_from_this<AsrManager> {
public:
    // The inference step's outcome.
    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };

    // `executor` must not be a strand: chunk windows run on strands of it side by side.
    static std::shared_ptr<AsrManager> make(asio::any_io_executor executor, ASRConfig config = ASRConfig::defaults(),
        std::optional<AsrModels> models = std::nullopt);

    asio::awaitable<void> loadModels(AsrModels models);
    asio::awaitable<bool> isAvailable();
    asio::awaitable<int> decoderLayerCount();

    // 16 kHz mono float32 samples; `decoderState` is read and advanced in place and must outlive
    // the call.
    asio::awaitable<ASRResult> transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
        std::optional<Language> language = std::nullopt);
    // Audio of any rate and channel count, converted to 16 kHz mono first.
    asio::awaitable<ASRResult> transcribe(AudioBuffer buffer, TdtDecoderState& decoderState,
        std::optional<Language> language = std::nullopt);
    // A WAV, FLAC or Ogg file, converted to 16 kHz mono first.
    asio::awaitable<ASRResult> transcribe(std::filesystem::path file, TdtDecoderState& decoderState,
        std::optional<Language> language = std::nullopt);

    asio::awaitable<std::shared_ptr<ProgressStream>> transcriptionProgressStream();
    // Empties the shared tensor pool.
    asio::awaitable<void> reset();
    // Drops the model set and empties the shared tensor pool.
    asio::awaitable<void> cleanup();

    // ChunkWorker: one chunk window through the inference step, on this manager's strand.
    asio::awaitable<TdtHypothesis> executeChunkInference(ChunkInference inference, TdtDecoderState& decoderState) override;

    // The steps of a recognition; they touch the manager's state, so only its own operations
    // (on its strand) and tests of an idle manager call them.
    InferenceResult executeMLInferenceWithTimings(const std::vector<float>& paddedAudio,
        std::optional<int> originalLength, std::optional<int> actualAudioFrames, TdtDecoderState& decoderState,
        int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset, std::optional<Language> language,
        std::optional<int> emitTokensAfterGlobalFrame, std::optional<int> initialTimeIndexOverride,
        const std::stop_token& cancellation);
    std::string convertTokensToText(const std::vector<int>& tokenIds) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
        const std::vector<float>& confidences, const std::vector<int>& tokenDurations) const;
    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;

    const ASRConfig& config() const { return config_; }

    AsrManager(asio::any_io_executor executor, ASRConfig config, std::optional<AsrModels> models,
        bool prewarmTensorPool = true);

private:
    template <typename Operation>
    auto onStrand(Operation operation);

    void install(AsrModels models);
    bool available() const;
    asio::awaitable<ASRResult> transcribeSamples(std::vector<float> samples, TdtDecoderState& decoderState,
        std::optional<Language> language, std::stop_token cancellation);
    asio::awaitable<ASRResult> transcribeBuffer(AudioBuffer buffer, TdtDecoderState& decoderState,
        std::optional<Language> language, std::stop_token cancellation);
    asio::awaitable<ASRResult> transcribeFile(std::filesystem::path file, TdtDecoderState& decoderState,
        std::optional<Language> language, std::stop_token cancellation);
    asio::awaitable<ASRResult> transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
        std::optional<Language> language, std::stop_token cancellation);
    asio::awaitable<ASRResult> transcribeLongAudio(const std::vector<float>& samples,
        std::optional<Language> language, std::stop_token cancellation, std::chrono::steady_clock::time_point started);
    std::vector<std::shared_ptr<ChunkWorker>> makeWorkerPool(int count);
    ASRResult assembleResult(const TdtHypothesis& tokens, std::size_t sampleCount, double processingTime) const;
    TdtHypothesis decode(const ml::Tensor& encoderOutput, int encoderSequenceLength, int actualAudioFrames,
        TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
        std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
        std::optional<int> initialTimeIndexOverride, const std::stop_token& cancellation) const;
    const ml::PredictionOptions& predictionOptions();
    static asio::awaitable<void> forwardProgress(std::weak_ptr<AsrManager> manager,
        std::shared_ptr<ProgressEmitter> emitter, double progress);

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;
    ObservableLogger logger_;
    ASRConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<ml::Model> preprocessorModel_;
    std::shared_ptr<ml::Model> encoderModel_;
    std::shared_ptr<ml::Model> decoderModel_;
    std::shared_ptr<ml::Model> jointModel_;
    std::optional<AsrModels> asrModels_;
    std::shared_ptr<ProgressEmitter> progressEmitter_;
    Vocabulary vocabulary_;
    std::optional<ml::PredictionOptions> predictionOptions_;
};

} // namespace audrel
