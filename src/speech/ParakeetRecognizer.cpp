/*
 * Prepares and runs a Parakeet speech engine, either for a named model kept in its default folder
 * or for a folder the user gives. Both prepare and recognize move onto one strand, so the two
 * manager pointers are only set and read there. After preparing, at most one of them is set, and
 * recognition uses whichever is. A named model with no published converted repository falls back
 * to importing the authors' checkpoint.
 */
#include "speech/ParakeetRecognizer.h"

#include <chrono>
#include <cmath>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "audrel/asr/tdt/AsrManager.h"
#include "audrel/asr/tdt/AsrModels.h"
#include "audrel/asr/tdt/decoder/TdtDecoderState.h"
#include "audrel/asr/unified/UnifiedAsrManager.h"
#include "core/DictationState.h"
#include "speech/AuthorsCheckpoint.h"
#include "modelformat/ModelFolderLayout.h"

namespace lirra::speech {

namespace {

namespace fs = std::filesystem;
namespace Unified = audrel::ModelNames::ParakeetUnified;
using audrel::DownloadUtils;

// These are fixed choices for named models; folders the user gives carry their own unified
// precision and configuration.
constexpr auto tdtPrecision = audrel::ParakeetEncoderPrecision::int8;
constexpr auto unifiedPrecision = audrel::UnifiedEncoderPrecision::int8;
constexpr const char* unifiedVariant = "offline";
// This is also the layer count of the TDT decoder state made for each recognition.
constexpr int decoderLayers = 2;

audrel::UnifiedConfig unifiedConfig()
{
    namespace layout = modelformat::unified;
    // The named unified model's configuration: the context frames come from the shared layout, and
    // the rest are fixed here.
    return audrel::UnifiedConfig(layout::leftContextFrames, layout::chunkFrames, layout::rightContextFrames, 16000, 1280,
                                 128, decoderLayers, 640, 1024, 10);
}

audrel::AsrModelVersion tdtVersion(SpeechModel model)
{
    return model == SpeechModel::parakeetV2 ? audrel::AsrModelVersion::v2 : audrel::AsrModelVersion::v3;
}

DownloadUtils::ProgressHandler mapped(SpeechRecognizing::ProgressCallback progress)
{
    // The callback is moved into the handler so that each download event is reported as
    // ModelPreparationProgress.
    return [progress = std::move(progress)](const DownloadUtils::DownloadProgress& sdk) {
        progress(ParakeetRecognizer::preparationProgress(sdk));
    };
}

} // namespace

std::shared_ptr<ParakeetRecognizer> ParakeetRecognizer::make(asio::any_io_executor executor, SpeechModel model)
{
    // Exactly one of model and folder is set, and that choice steers prepareOnStrand.
    return std::make_shared<ParakeetRecognizer>(std::move(executor), model, std::nullopt);
}

std::shared_ptr<ParakeetRecognizer> ParakeetRecognizer::make(asio::any_io_executor executor, ModelFolder folder)
{
    return std::make_shared<ParakeetRecognizer>(std::move(executor), std::nullopt, std::move(folder));
}

ParakeetRecognizer::ParakeetRecognizer(asio::any_io_executor executor, std::optional<SpeechModel> model,
    std::optional<ModelFolder> folder)
    : executor_(executor)
    , strand_(asio::make_strand(executor))
    , model_(model)
    , folder_(std::move(folder))
{
}

ParakeetRecognizer::~ParakeetRecognizer() = default;

fs::path ParakeetRecognizer::modelFolder(SpeechModel model)
{
    switch (model) {
    case SpeechModel::unified:
        return audrel::MLModelConfigurationUtils::defaultModelsDirectory(audrel::Repo::parakeetUnified);
    case SpeechModel::parakeetV2:
        return audrel::MLModelConfigurationUtils::defaultModelsDirectory(audrel::Repo::parakeetV2);
    case SpeechModel::parakeetV3:
        return audrel::MLModelConfigurationUtils::defaultModelsDirectory(audrel::Repo::parakeetV3);
    }
    // Reached only for a value outside the named cases.
    return {};
}

bool ParakeetRecognizer::hasCachedFiles(SpeechModel model)
{
    const fs::path folder = modelFolder(model);
    // TDT models are checked by the library. The unified model is checked by looking for each
    // offline file at the chosen precision.
    if (model != SpeechModel::unified)
        return audrel::AsrModels::modelsExist(folder, tdtVersion(model), tdtPrecision);
    for (const std::string& file : Unified::offlineFiles(unifiedPrecision)) {
        if (!fs::exists(folder / file))
            return false;
    }
    return true;
}

ModelPreparationProgress ParakeetRecognizer::preparationProgress(const DownloadUtils::DownloadProgress& progress)
{
    const DownloadUtils::DownloadPhase& phase = progress.phase;
    switch (phase.kind()) {
    case DownloadUtils::DownloadPhase::Kind::listing:
        return ModelPreparationProgress::downloading(std::nullopt);
    case DownloadUtils::DownloadPhase::Kind::compiling:
        return ModelPreparationProgress::loading();
    case DownloadUtils::DownloadPhase::Kind::downloading:
        break;
    }
    // A downloading phase with no files to fetch is reported as loading.
    if (phase.totalFiles() <= 0)
        return ModelPreparationProgress::loading();
    // A NaN or infinite fraction is reported as an unknown download fraction rather than passed
    // on.
    if (!std::isfinite(progress.fractionCompleted))
        return ModelPreparationProgress::downloading(std::nullopt);
    return ModelPreparationProgress::downloading(progress.downloadFraction());
}

asio::awaitable<void> ParakeetRecognizer::prepare(ProgressCallback progress)
{
    // Holding self keeps the recognizer alive until the strand's coroutine finishes, even if the
    // caller drops its pointer.
    const std::shared_ptr<ParakeetRecognizer> self = shared_from_this();
    co_await asio::co_spawn(strand_, self->prepareOnStrand(std::move(progress)), asio::use_awaitable);
}

asio::awaitable<void> ParakeetRecognizer::prepareOnStrand(ProgressCallback progress)
{
    // Already prepared: a repeated call only reports loading.
    if (manager_ || tdtManager_) {
        progress(ModelPreparationProgress::loading());
        co_return;
    }
    if (folder_) {
        co_await prepareFolder(progress);
        co_return;
    }
    // The first report is loading when the files are cached, and otherwise an unknown download
    // fraction.
    progress(hasCachedFiles(*model_) ? ModelPreparationProgress::loading()
                                     : ModelPreparationProgress::downloading(std::nullopt));
    if (*model_ == SpeechModel::unified)
        co_await prepareUnified(progress);
    else
        co_await prepareTdt(progress);
}

asio::awaitable<void> ParakeetRecognizer::prepareTdt(const ProgressCallback& progress)
{
    const audrel::AsrModelVersion version = tdtVersion(*model_);
    const fs::path folder = modelFolder(*model_);
    bool repositoryMissing = false;
    try {
        co_await audrel::AsrModels::download(folder, false, version, tdtPrecision, mapped(progress));
    } catch (const DownloadUtils::HuggingFaceDownloadError& error) {
        // Only a missing repository falls through to the checkpoint; any other download failure
        // propagates.
        if (error.kind() != DownloadUtils::HuggingFaceDownloadError::Kind::repositoryNotFound)
            throw;
        repositoryMissing = true;
    }
    // No converted repository published: the authors' checkpoint, imported here.
    if (repositoryMissing)
        co_await importAuthorsCheckpoint(*model_, folder, progress);
    // Loads from the same folder whether the files were downloaded or imported.
    audrel::AsrModels models
        = co_await audrel::AsrModels::load(folder, std::nullopt, version, tdtPrecision, std::nullopt, mapped(progress));
    progress(ModelPreparationProgress::loading());
    const std::shared_ptr<audrel::AsrManager> manager = audrel::AsrManager::make(executor_);
    co_await manager->loadModels(std::move(models));
    tdtManager_ = manager;
    progress(ModelPreparationProgress::loading());
}

asio::awaitable<void> ParakeetRecognizer::prepareUnified(const ProgressCallback& progress)
{
    const std::shared_ptr<audrel::UnifiedAsrManager> manager
        = audrel::UnifiedAsrManager::make(executor_, std::nullopt, unifiedConfig(), unifiedPrecision);
    const fs::path folder = modelFolder(SpeechModel::unified);
    // A damaged or missing file of the folder is fetched again once.
    auto open = [manager](fs::path repositoryFolder) { return manager->loadModels(std::move(repositoryFolder)); };
    bool repositoryMissing = false;
    try {
        co_await DownloadUtils::loadRepository(audrel::Repo::parakeetUnified, folder.parent_path(),
            std::string(unifiedVariant), Unified::offlineFiles(unifiedPrecision), mapped(progress), std::move(open));
    } catch (const DownloadUtils::HuggingFaceDownloadError& error) {
        if (error.kind() != DownloadUtils::HuggingFaceDownloadError::Kind::repositoryNotFound)
            throw;
        repositoryMissing = true;
    }
    // No converted repository published: the authors' checkpoint, imported here.
    if (repositoryMissing) {
        co_await importAuthorsCheckpoint(SpeechModel::unified, folder, progress);
        progress(ModelPreparationProgress::loading());
        // After an import, the manager loads the folder directly. On the repository path, loading
        // goes through the open lambda given to loadRepository.
        co_await manager->loadModels(folder);
    }
    // The manager is stored only after loading succeeds, so a failure leaves the recognizer
    // unprepared and a later prepare starts over.
    manager_ = manager;
    progress(ModelPreparationProgress::loading());
}

asio::awaitable<void> ParakeetRecognizer::prepareFolder(const ProgressCallback& progress)
{
    progress(ModelPreparationProgress::loading());
    if (folder_->kind == ModelFolder::Kind::unified) {
        const std::shared_ptr<audrel::UnifiedAsrManager> manager = audrel::UnifiedAsrManager::make(
            executor_, std::nullopt, *folder_->unifiedConfig, folder_->unifiedPrecision);
        co_await manager->loadModels(folder_->path);
        manager_ = manager;
        co_return;
    }
    // A TDT folder uses the fixed int8 precision together with the version that inspect found.
    audrel::AsrModels models = co_await audrel::AsrModels::load(
        folder_->path, std::nullopt, folder_->version, tdtPrecision, std::nullopt, mapped(progress));
    const std::shared_ptr<audrel::AsrManager> manager = audrel::AsrManager::make(executor_);
    co_await manager->loadModels(std::move(models));
    tdtManager_ = manager;
}

asio::awaitable<std::string> ParakeetRecognizer::transcribe(const CapturedAudio& audio)
{
    // recognize() answers short recordings with empty text before it looks for an engine.
    const audrel::ASRResult result = co_await recognize(audio);
    co_return result.text;
}

asio::awaitable<audrel::ASRResult> ParakeetRecognizer::recognize(CapturedAudio audio)
{
    const std::shared_ptr<ParakeetRecognizer> self = shared_from_this();
    co_return co_await asio::co_spawn(strand_, self->recognizeOnStrand(std::move(audio)), asio::use_awaitable);
}

asio::awaitable<audrel::ASRResult> ParakeetRecognizer::recognizeOnStrand(CapturedAudio audio)
{
    // Audio that is too short gets a result holding only its duration, and needs no prepared
    // engine.
    if (audio.samples.size() < shortestSampleCount)
        co_return audrel::ASRResult { .duration = audio.duration() };
    if (manager_) {
        const auto start = std::chrono::steady_clock::now();
        audrel::ASRResult result;
        // The duration is taken here, before the samples are moved out below.
        result.duration = audio.duration();
        result.text = co_await manager_->transcribe(std::move(audio.samples));
        // Wall-clock seconds of the transcription alone, as a double.
        result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        co_return result;
    }
    if (tdtManager_) {
        // A new decoder state for each call, so no decoder context carries over between
        // recordings.
        audrel::TdtDecoderState decoderState(decoderLayers);
        co_return co_await tdtManager_->transcribe(std::move(audio.samples), decoderState, std::nullopt);
    }
    // Neither manager is set, so prepare has not yet finished successfully.
    throw DictationError(DictationError::Reason::notReady);
}

} // namespace lirra::speech
