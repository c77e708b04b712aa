#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "audrel/asr/ASRResult.h"
#include "audrel/download/DownloadUtils.h"
#include "core/DictationDependencies.h"
#include "core/SpeechModel.h"
#include "speech/ModelFolder.h"

namespace audrel {
class AsrManager;
class UnifiedAsrManager;
} // namespace audrel

namespace lirra::speech {

// The core's speech recognizer for one selected model: the unified engine for "unified", the
// TDT engine for "parakeetV2" and "parakeetV3". Exactly one engine is loaded, after a successful
// prepare; a new selection means a new recognizer. Its members run one at a time on its strand.
class ParakeetRecognizer final : public SpeechRecognizing, public std::enable_shared_from_this<ParakeetRecognizer> {
public:
    static constexpr double minimumDuration = 0.3;
    static constexpr std::size_t shortestSampleCount = 4800; // 0.3 s at 16 kHz

    // `executor` must not be a strand: the TDT engine runs long recordings in parallel on it.
    static std::shared_ptr<ParakeetRecognizer> make(asio::any_io_executor executor, SpeechModel model);
    // A model folder given directly (no download): the engine its files call for, configured
    // from its metadata.json when it is a unified folder.
    static std::shared_ptr<ParakeetRecognizer> make(asio::any_io_executor executor, ModelFolder folder);

    double minimumAudioDuration() const override { return minimumDuration; }
    asio::awaitable<void> prepare(ProgressCallback progress) override;
    asio::awaitable<std::string> transcribe(const CapturedAudio& audio) override;

    // What transcribe() answers, with the timings and confidence the engine gives (the TDT
    // engine gives token timings, the unified one the text alone).
    asio::awaitable<audrel::ASRResult> recognize(CapturedAudio audio);

    // True when the model's files are on disk (their contents are not examined).
    static bool hasCachedFiles(SpeechModel model);
    // The folder a model's files live in.
    static std::filesystem::path modelFolder(SpeechModel model);
    // The downloader's progress in the core's vocabulary.
    static ModelPreparationProgress preparationProgress(const audrel::DownloadUtils::DownloadProgress& progress);

    ParakeetRecognizer(asio::any_io_executor executor, std::optional<SpeechModel> model,
        std::optional<ModelFolder> folder);
    ~ParakeetRecognizer() override;

private:
    asio::awaitable<void> prepareOnStrand(ProgressCallback progress);
    asio::awaitable<void> prepareTdt(const ProgressCallback& progress);
    asio::awaitable<void> prepareUnified(const ProgressCallback& progress);
    asio::awaitable<void> prepareFolder(const ProgressCallback& progress);
    asio::awaitable<audrel::ASRResult> recognizeOnStrand(CapturedAudio audio);

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<audrel::UnifiedAsrManager> manager_;
    std::shared_ptr<audrel::AsrManager> tdtManager_;
    std::optional<SpeechModel> model_;
    std::optional<ModelFolder> folder_;
};

} // namespace lirra::speech
