#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "audrel/asr/tdt/TimedToken.h"
#include "audrel/asr/unified/Tokenizer.h"
#include "audrel/asr/unified/UnifiedBatchLayout.h"
#include "audrel/asr/unified/UnifiedConfig.h"
#include "audrel/asr/unified/UnifiedRnntDecoder.h"
#include "audrel/download/ModelNames.h"
#include "audrel/download/ObservableLogger.h"
#include "audrel/ml/Model.h"
#include "audrel/shared/AudioConverter.h"

namespace audrel {

// Turns a whole recording into text with the unified Parakeet model in its offline form:
// windows of almost 15 s overlapping by 2 s, each through preprocessor, encoder and greedy
// RNN-T decoding, merged like the TDT path's long-audio chunks. Its operations run one at a
// time on its own strand; cancelling a transcription (its cancellation slot) ends it with asio's
// operation_aborted before the next network run or decoding step.
class UnifiedAsrManager : public std::enable_shared_from_this<UnifiedAsrManager> {
public:
    // Opens one network file; ml::openModel unless a test substitutes its own.
    using ModelOpener =
        std::function<std::shared_ptr<const ml::Model>(const std::filesystem::path&, const ml::ModelConfiguration&)>;
    using PartialTranscriptCallback = std::function<void(const std::string&)>;

    static constexpr std::string_view displayName = "Parakeet Unified 0.6B (offline 15s batch)";

    // Opens nothing. Without a configuration the encoder gets CPU and Neural Engine (mapped to
    // the runtime's processors) with low-precision GPU accumulation allowed.
    static std::shared_ptr<UnifiedAsrManager> make(asio::any_io_executor executor,
        std::optional<ml::ModelConfiguration> configuration, UnifiedConfig config,
        UnifiedEncoderPrecision encoderPrecision, ModelOpener openModel = {});

    // Opens the four networks and the vocabulary of a repository folder. A failure propagates at
    // once and keeps the networks opened before it; the vocabulary and the decoder come last, so
    // the manager is then not initialized.
    asio::awaitable<void> loadModels(std::filesystem::path folder);
    // Fetches what is missing of the unified repository (variant "offline") into the default
    // models folder, then loads it from there; a damaged or missing file is fetched again once.
    asio::awaitable<void> loadModels();

    // Samples at config.sampleRate, mono. The text, possibly empty.
    asio::awaitable<std::string> transcribe(std::vector<float> samples);
    // Audio of any rate and channel count, converted first.
    asio::awaitable<std::string> transcribe(AudioBuffer buffer);

    // The streaming side: audio is converted, buffered and transcribed at finish().
    asio::awaitable<void> appendAudio(AudioBuffer buffer);
    asio::awaitable<void> processBufferedAudio();
    asio::awaitable<std::string> finish();
    asio::awaitable<std::string> getPartialTranscript();
    asio::awaitable<void> setPartialTranscriptCallback(PartialTranscriptCallback callback);
    asio::awaitable<void> reset();
    asio::awaitable<void> cleanup();

    const UnifiedConfig& config() const { return config_; }
    const UnifiedBatchLayout& layout() const { return layout_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    const ml::ModelConfiguration& mlConfiguration() const { return mlConfiguration_; }

    UnifiedAsrManager(asio::any_io_executor executor, std::optional<ml::ModelConfiguration> configuration,
        UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision, ModelOpener openModel);

private:
    template <typename Operation>
    auto onStrand(Operation operation);

    // A transcription on the strand, stoppable through its token; `self` keeps the manager alive.
    template <typename Work>
    asio::awaitable<std::string> cancellable(Work work);

    asio::awaitable<void> loadDefaultModels();
    std::string finishBuffered(const std::stop_token& cancellation);

    void loadModelsFrom(const std::filesystem::path& folder);
    asio::awaitable<void> openFolder(std::filesystem::path folder);
    ml::ModelConfiguration encoderConfiguration() const;
    std::string transcribeSamples(const std::vector<float>& samples, const std::stop_token& cancellation);
    std::vector<TimedToken> transcribeWindow(const std::vector<float>& samples, std::int64_t chunkStart,
        std::int64_t chunkEnd, const std::stop_token& cancellation);
    void resetState();

    asio::strand<asio::any_io_executor> strand_;
    ObservableLogger logger_;
    std::shared_ptr<const ml::Model> preprocessor_;
    std::shared_ptr<const ml::Model> encoder_;
    std::shared_ptr<const ml::Model> decoder_;
    std::shared_ptr<const ml::Model> jointDecision_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    AudioConverter audioConverter_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision encoderPrecision_;
    UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
    ml::ModelConfiguration mlConfiguration_;
    ModelOpener openModel_;
};

} // namespace audrel
